// End-to-end: signing in from the workspace in headless Chromium against the
// real program and a loopback stand-in for the authentication service.
// - Google sign-in with PKCE: the page hands the authorisation address to
//   the system opener (a recording stand-in for xdg-open), the test plays the
//   browser against the stub, and a second launch of the program delivers the
//   callback link; the page exchanges the code with the verifier it kept, once.
// - Password sign-in in a second browser profile: a wrong password shows the
//   form's words, the right one signs in and rewrites the stored user id.
// The page's https calls (build-setting hosts) are answered by the stub.
//
// usage: node auth_e2e.mjs <quorvane_app> <ui folder> <stub script> <temp base> <artifact folder>
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  installRecordingOpener, launchChromium, makeChecks, makeHome, removeHome, startApp, startStubScript, stopApp, waitFor,
} from './harness.mjs';

const [appBinary, uiDir, stubScript, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'auth-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const USER = { email: 'player@example.com', password: 'correct-horse', id: '5f0c6a52-7d2b-4d0e-9a51-3f1e2d4c5b6a',
  googleId: '9a3e1b7c-2f4d-4c6a-8b1e-0d2f3a4b5c6d' };
const stubLog = path.join(home, 'stub-requests.jsonl');
const opened = path.join(home, 'opened-urls.txt');

const startStub = () => startStubScript(stubScript, ['--log', stubLog, '--user', `${USER.email}:${USER.password}`, '--user-id', USER.id,
  '--google-user-id', USER.googleId]);

function stubRequests() {
  if (!existsSync(stubLog)) return [];
  return readFileSync(stubLog, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function sessionLog() {
  const dir = path.join(home, 'data', 'Quorvane', 'logs');
  return readdirSync(dir).filter((f) => f.startsWith('client-')).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('');
}

// Every https request of the page goes to the stub, path and query kept.
async function openPage(app, stubPort, profileHome) {
  mkdirSync(profileHome, { recursive: true });
  const context = await launchChromium(uiDir, profileHome, { firstRun: true });
  await context.route((url) => url.protocol === 'https:', async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch({ url: `http://127.0.0.1:${stubPort}${url.pathname}${url.search}`, maxRedirects: 0 });
    await route.fulfill({ response });
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
  return { context, page, pageErrors };
}

const storedUserId = (page) => page.evaluate(() => window.__QUORVANE__.invoke('load_config', {})).then((c) => c?.userId);

async function showSignIn(page) {
  await page.click('button[aria-label="Sign in to Quorvane"]', { timeout: 30000 });
  await page.waitForSelector('[aria-label="Quorvane sign in"]', { timeout: 10000 });
}

function secondLaunch(link) {
  return new Promise((resolve) => {
    const child = spawn(appBinary, [link], { env, stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
  });
}

async function pkceSignIn(app, stubPort) {
  const { context, page, pageErrors } = await openPage(app, stubPort, path.join(home, 'browser-a'));
  try {
    check('first start opens the local workspace as anonymous', await waitFor('a config', () => storedUserId(page)) === 'anonymous');
    // First run: choosing Tarnel Cloud while signed out asks for a sign-in.
    await page.waitForSelector('.onboarding-dialog', { timeout: 30000 });
    await page.screenshot({ path: path.join(artifacts, 'auth-onboarding-dialog-chromium.png') });
    await page.click('[role="radio"]:has-text("Tarnel Cloud")');
    check('the primary action asks for a sign-in', (await page.textContent('.onboarding-dialog .btn-primary')) === 'Sign in to continue');
    await page.click('.onboarding-dialog .btn-primary');
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { timeout: 10000 });
    const onboarding = await page.evaluate(() => JSON.parse(localStorage.getItem('quorvane.onboarding.v2')));
    check('onboarding is active with the cloud choice', onboarding?.status === 'active' && onboarding?.computeChoice === 'tarnelcloud',
      JSON.stringify(onboarding));
    await page.screenshot({ path: path.join(artifacts, 'auth-sign-in-page-chromium.png') });
    await page.click('button:has-text("Continue with Google")');
    const authorizeUrl = await waitFor('the opener', () => existsSync(opened) && readFileSync(opened, 'utf8').trim().split('\n')[0]);
    const authorize = new URL(authorizeUrl);
    check('the system browser gets the authorisation address with a PKCE challenge',
      authorize.pathname === '/auth/v1/authorize' && authorize.searchParams.get('provider') === 'google'
        && authorize.searchParams.get('code_challenge_method') === 's256' && Boolean(authorize.searchParams.get('code_challenge')),
      authorizeUrl);
    check('the page waits for the browser', (await page.textContent('.google-button')) === 'Opening Google...');

    // The browser's leg: the service redirects to the sign-in redirect page,
    // which hands the code to the application as a deep link.
    const answer = await fetch(`http://127.0.0.1:${stubPort}${authorize.pathname}${authorize.search}`, { redirect: 'manual' });
    const code = new URL(answer.headers.get('location')).searchParams.get('code');
    const link = `quorvane://auth/callback?code=${code}`;
    check('a second launch with the link hands it over and ends', await secondLaunch(link) === 0);
    const userId = await waitFor('the signed-in user id', async () => {
      const id = await storedUserId(page);
      return id === USER.googleId ? id : null;
    });
    check('the sign-in completes and the configuration takes the user id', userId === USER.googleId);
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { state: 'detached', timeout: 10000 });
    check('after the sign-in the settings view opens, as the cloud choice asked',
      await page.waitForSelector('.settings-page, h1:has-text("Settings")', { timeout: 10000 }).then(() => true, () => false));
    await page.screenshot({ path: path.join(artifacts, 'auth-pkce-signed-in-chromium.png') });

    // The same link again (a double click in the browser): not exchanged twice.
    check('a repeated link is handed over too', await secondLaunch(link) === 0);
    await waitFor('the repeat to be logged', () => sessionLog().includes('deep link auth callback ignored: already handled'));
    const grants = stubRequests().filter((r) => r.target.includes('grant_type=pkce'));
    check('the code was exchanged once, with the verifier the page kept', grants.length === 1
      && JSON.parse(grants[0].body).auth_code === code && JSON.parse(grants[0].body).code_verifier.length >= 43,
    JSON.stringify(grants.map((g) => g.body)));
    const logText = sessionLog();
    check('the session log shows the link with its code redacted, never the code',
      logText.includes('quorvane://auth/callback?code=%3Credacted%3E') && !logText.includes(code));
    check('the session log masks the e-mail', logText.includes('complete auth finished email=pl***@example.com')
      && !logText.includes(USER.email));
    check('no uncaught page error (PKCE)', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

async function passwordSignIn(app, stubPort) {
  const { context, page, pageErrors } = await openPage(app, stubPort, path.join(home, 'browser-b'));
  try {
    // First run in this profile: "Choose later" installs the sample project
    // and the coach points at its card; dismissing it shows the checklist.
    await page.click('[role="radio"]:has-text("Choose later")', { timeout: 30000 });
    await page.click('.onboarding-dialog .btn-primary');
    const coach = await page.waitForSelector('text=Sample Project ready', { timeout: 60000 }).then(() => true, (e) => String(e));
    check('choosing later installs the sample and the coach points at it', coach === true, coach);
    check('the sample card is listed', await page.$('[data-onboarding-target="sample-project"]') !== null);
    await page.click('button[aria-label="Dismiss guide"]');
    const items = await page.waitForSelector('[aria-label="Getting started"]', { timeout: 10000 })
      .then(() => page.$$eval('.checklist-action', (els) => els.map((e) => e.textContent)), (e) => String(e));
    check('the checklist offers the next steps', JSON.stringify(items) === '["Open","Start","Choose"]', JSON.stringify(items));
    await page.screenshot({ path: path.join(artifacts, 'auth-getting-started-chromium.png') });
    // A new window has no handled-callback mark: the back end's current link
    // is tried once more, and its spent code ends in the callback notice.
    const notice = await page.waitForSelector('text=Sign-in callback failed', { timeout: 20000 }).then(() => true, () => false);
    check('a spent sign-in link at start-up ends in the callback notice, not a session', notice);
    await showSignIn(page);
    // Creating an account: a registered address is refused before any sign-up;
    // a new one gets the verification note and the per-address cooldown.
    await page.click('button:has-text("Create an account")');
    await page.fill('input[name="email"]', USER.email);
    await page.fill('input[name="password"]', 'another-secret');
    await page.click('button[type="submit"]');
    const registered = await page.waitForSelector('.form-error', { timeout: 10000 }).then((e) => e.textContent(), (e) => String(e));
    check('a registered address is told to sign in instead', registered === 'This email is already registered. Sign in instead.', registered);
    check('no sign-up was sent for it', !stubRequests().some((r) => r.path === '/auth/v1/signup'));
    await page.fill('input[name="email"]', 'newcomer@example.com');
    await page.click('button[type="submit"]');
    const note = await page.waitForSelector('.sign-in-form [role="status"]', { timeout: 10000 }).then((e) => e.textContent(), (e) => String(e));
    check('a new address gets the verification note',
      note === 'Check your email and open the verification link to finish creating your account.', note);
    const cooling = await page.textContent('button[type="submit"]');
    check('the submit button counts down from five minutes', /^Try again in (5:00|4:5\d)$/.test(cooling), cooling);
    await page.fill('input[name="email"]', 'someone-else@example.com');
    check('another address is not blocked', (await page.textContent('button[type="submit"]')) === 'Create account');
    await page.screenshot({ path: path.join(artifacts, 'auth-signup-cooldown-chromium.png') });
    await page.click('button:has-text("Sign in"):not([type="submit"])');
    await page.fill('input[name="email"]', USER.email);
    await page.fill('input[name="password"]', 'wrong');
    await page.click('button[type="submit"]');
    const shown = await page.waitForSelector('.form-error', { timeout: 10000 }).then((e) => e.textContent(), (e) => String(e));
    check('a wrong password shows the form\'s words', shown === 'Email or password is incorrect. Check your details or create an account.', shown);
    await page.screenshot({ path: path.join(artifacts, 'auth-password-wrong-chromium.png') });
    await page.fill('input[name="password"]', USER.password);
    await page.click('button[type="submit"]');
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { state: 'detached', timeout: 15000 });
    // Another account than the one stored: the configuration follows the session.
    check('password sign-in rewrites the stored user id', await storedUserId(page) === USER.id);
    const passwordGrants = stubRequests().filter((r) => r.target.includes('grant_type=password'));
    check('two password grants reached the service', passwordGrants.length === 2);
    check('the spent code was refused by the service', stubRequests().filter((r) => r.target.includes('grant_type=pkce')).length === 2);
    check('the account view opens after the sign-in asked for it',
      await page.waitForSelector('button.account-button[aria-current="page"]', { timeout: 10000 }).then(() => true, () => false));
    const name = await page.waitForSelector('[data-testid="account-name"]', { timeout: 10000 })
      .then((e) => e.textContent(), (e) => String(e));
    check('the account panel reads the profile with the session\'s token', name === 'Stub Creator', name);
    await page.screenshot({ path: path.join(artifacts, 'auth-password-signed-in-chromium.png') });
    check('no uncaught page error (password)', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

let app;
let stub;
try {
  installRecordingOpener(home, env, opened);
  stub = await startStub();
  app = await startApp(appBinary, env);
  await pkceSignIn(app, stub.port);
  await passwordSignIn(app, stub.port);
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await stopApp(app);
  stub?.child.kill();
  removeHome(home);
}
finish();
