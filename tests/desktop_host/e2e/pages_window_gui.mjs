// The settings page and the sign-in page in the real WebKitGTK window on a
// private Xvfb display, driven through the UI with XTest (xdotool): clicks and
// typed keys reach the window as a user's would. The screen is read from the
// X server's frame buffer, not from the program. Where to click comes from the
// same page laid out by headless Chromium through the test bridge at the
// window's size, and each WebKitGTK screen is judged against that page's
// Chromium rendering in the same state.
// - Settings: a clip folder chosen and saved in the window is what
//   `load_config` answers afterwards.
// - Sign-in: a wrong password typed into the window reaches the stand-in of
//   the authentication service over https, and the form shows its error.
//
// The page calls the authentication host of its build settings over https.
// The script runs itself in private user, network and mount namespaces, where
// that host resolves to 127.0.0.1 (a private /etc/hosts), the stand-in answers
// on port 443 with a certificate from a test CA, and the CA is added to a
// private copy of the system trust file; nothing outside the namespaces changes.
//
// usage: node pages_window_gui.mjs <quorvane_app> <ui folder> <stub folder> <temp base> <artifact folder>
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import {
  cellShare, dismissFirstRun, inPrivateNamespaces, launchChromium, LOOKS_SAME, makeChecks, makeHome, poll, privateNetwork,
  readScreen, removeHome, startApp, stopApp, waitForWindowLook, windowGeometry, windowPng,
} from './harness.mjs';

const [appBinary, uiDir, stubDir, tempArg, artifactArg] = process.argv.slice(2);

const { display: privateDisplay, fbDir: privateFb } = await inPrivateNamespaces(import.meta.url, tempArg, 'pages-gui-fb-');

const { home, env } = makeHome(tempArg, 'pages-gui-');
const clipFolder = path.join(home, 'clips');
mkdirSync(clipFolder);
writeFileSync(path.join(home, 'dialog-answers.jsonl'), `${JSON.stringify(clipFolder)}\n`);
env.QUORVANE_TEST_DIALOG_ANSWERS = path.join(home, 'dialog-answers.jsonl');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const USER = { email: 'player@example.com', password: 'correct-horse' };
const WRONG_PASSWORD_TEXT = 'Email or password is incorrect. Check your details or create an account.';

function run(cmd, args, options = {}) {
  const out = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  if (out.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${out.error?.message ?? out.stderr}`);
  return out.stdout;
}

// The authentication host the page was built to call.
function authHost() {
  const fromEnv = process.env.VITE_QUORVANE_AUTH_URL;
  const line = readFileSync(path.join(uiDir, '.env'), 'utf8').split('\n').find((l) => l.startsWith('VITE_QUORVANE_AUTH_URL='));
  return new URL(fromEnv ?? line.slice('VITE_QUORVANE_AUTH_URL='.length).trim()).hostname;
}

function startAuthStub(tls, log) {
  const child = spawn('python3', [path.join(stubDir, 'auth_service_stub.py'), '--port', '443', '--tls-cert', tls.cert,
    '--tls-key', tls.key, '--log', log, '--user', `${USER.email}:${USER.password}`], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (/^PORT 443$/.test(line)) resolve(child);
    });
    child.on('exit', (code) => reject(new Error(`auth stub ended with ${code}`)));
  });
}

// Pixels of the focus ring's blue in a box of the window (page coordinates);
// the fields' own borders are grey.
function focusRingPixels(screen, win, box) {
  let n = 0;
  for (let y = Math.floor(box.y) - 4; y < box.y + box.height + 4; y++) {
    for (let x = Math.floor(box.x) - 4; x < box.x + box.width + 4; x++) {
      const rgb = screen.rgbAt(win.x + x, win.y + y);
      const r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
      n += b - r > 60 && b - g > 20 ? 1 : 0;
    }
  }
  return n;
}

const xdotool = (display, ...args) => run('xdotool', args, { env: { ...process.env, DISPLAY: display } });

async function pageChecks(app, display, fbDir, win, stubLog) {
  const context = await launchChromium(uiDir, home, { firstRun: true, ignoreHTTPSErrors: true,
    viewport: { width: win.width, height: win.height } });
  try {
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const whole = { x: 0, y: 0, width: win.width, height: win.height };
    const share = async (expected, box = whole, slack = 0) => cellShare(page, windowPng(fbDir, win), expected, box, slack);
    const waitForLook = (box = whole) => waitForWindowLook(page, fbDir, win, box);
    // Checks that later steps rely on end the run when they fail, keeping
    // both renderings for a look.
    const must = async (name, ok, detail) => {
      if (check(name, ok, detail)) return;
      writeFileSync(path.join(artifacts, 'pages-gui-failed-webkit.png'), windowPng(fbDir, win));
      await page.screenshot({ path: path.join(artifacts, 'pages-gui-failed-chromium.png') });
      throw new Error(`cannot go on: ${name}`);
    };
    // A click in the window at the centre of where Chromium lays the element out.
    const click = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      xdotool(display, 'mousemove', String(Math.round(win.x + box.x + box.width / 2)),
        String(Math.round(win.y + box.y + box.height / 2)), 'click', '1');
    };
    // The same click in the window and in Chromium, which keeps the map in step.
    const clickBoth = async (selector) => {
      await click(selector);
      await page.click(selector);
    };

    const firstRun = await dismissFirstRun({ page, display, fbDir, win });
    await must('the window lays out the first-run dialog as Chromium does', firstRun.dialog < LOOKS_SAME, `${firstRun.dialog}`);
    const library = await waitForLook();

    // Settings: a clip folder chosen in the window (the host's folder dialog
    // answered by the test) and saved there is what the back end keeps.
    await clickBoth('.nav-entry:has-text("Settings")');
    await page.waitForSelector('.settings-page [data-testid="storage-path"]');
    const settings = await waitForLook();
    const stillLibrary = await share(library.look);
    await must('clicking Settings in the window shows the settings page',
      settings.share < LOOKS_SAME && stillLibrary >= LOOKS_SAME,
      `${settings.share} against the settings page, ${stillLibrary} against the library`);
    writeFileSync(path.join(artifacts, 'settings-page-webkit.png'), windowPng(fbDir, win));
    const storedFolder = async () => (await page.evaluate(() => window.__QUORVANE__.invoke('load_config', {})))?.clipStorageLocation;
    const before = await storedFolder();
    await click('.settings-page button:text-is("Change")');
    // The window's "Save changes" turns from disabled (as Chromium, with no
    // change, still shows it) to enabled once it holds the change.
    const saveBox = await page.locator('button:has-text("Save changes")').boundingBox();
    await poll(() => share(settings.look, saveBox), (s) => s >= LOOKS_SAME);
    await click('button:has-text("Save changes")');
    const saved = await poll(storedFolder, (folder) => folder === clipFolder);
    // Saved, the window's save bar reads "Settings are up to date." again, as
    // Chromium's (never changed) does.
    const saveBar = await page.locator('.save-bar').boundingBox();
    const barAfter = await poll(() => share(settings.look, saveBar), (s) => s < LOOKS_SAME);
    check('a clip folder chosen and saved in the window is stored', before !== clipFolder && saved === clipFolder
      && barAfter < LOOKS_SAME, `${before} -> ${saved}, save bar ${barAfter}`);
    writeFileSync(path.join(artifacts, 'settings-saved-webkit.png'), windowPng(fbDir, win));

    // Sign-in: the page itself, then a wrong password typed into the window.
    await clickBoth('button[aria-label="Sign in to Quorvane"]');
    await page.waitForSelector('.sign-in-column input[name="password"]', { timeout: 10000 });
    // The showcase beside the form changes slides by itself: the form column is compared.
    const column = await page.locator('.sign-in-column').boundingBox();
    const signIn = await waitForLook(column);
    const stillSettings = await share(settings.look, column);
    await must('the sign-in button in the window shows the sign-in page', signIn.share < LOOKS_SAME && stillSettings >= LOOKS_SAME,
      `${signIn.share} against the sign-in page, ${stillSettings} against the settings page`);
    writeFileSync(path.join(artifacts, 'sign-in-page-webkit.png'), windowPng(fbDir, win));

    // Chromium first, for the place and look of the error.
    await page.fill('input[name="email"]', USER.email);
    await page.fill('input[name="password"]', 'wrong');
    await page.click('button[type="submit"]');
    const shown = await page.waitForSelector('.form-error', { timeout: 15000 }).then((e) => e.textContent(), (e) => String(e));
    const errorBox = await page.locator('.form-error').boundingBox();
    const errorLook = await page.screenshot();
    const errorBefore = await share(errorLook, errorBox, 8);

    // The web view takes key presses in order, but a click may overtake keys
    // still queued: one click, then keys only (Tab moves to the password).
    const emailBox = await page.locator('input[name="email"]').boundingBox();
    await click('input[name="email"]');
    const ring = await poll(() => focusRingPixels(readScreen(fbDir), win, emailBox), (n) => n > 50);
    await must('the clicked e-mail field takes the focus in the window', ring > 50, `${ring}`);
    xdotool(display, 'type', '--delay', '15', USER.email);
    xdotool(display, 'key', 'Tab');
    xdotool(display, 'type', '--delay', '15', 'wrong');
    xdotool(display, 'key', 'Return');
    const fromWindow = () => stubRequests(stubLog).find((r) => r.method === 'POST' && r.query === 'grant_type=password'
      && !/Chrome/.test(r.headers.find(([k]) => k.toLowerCase() === 'user-agent')?.[1] ?? ''));
    const grant = await poll(fromWindow, Boolean);
    const body = grant ? JSON.parse(grant.body) : {};
    check('the typed wrong password reaches the authentication stand-in over https',
      body.email === USER.email && body.password === 'wrong', JSON.stringify(grant));
    const errorAfter = await poll(() => share(errorLook, errorBox, 8), (s) => s < LOOKS_SAME);
    check('the window shows the form\'s error text for it', shown === WRONG_PASSWORD_TEXT && errorBefore >= LOOKS_SAME
      && errorAfter < LOOKS_SAME, `${shown}: ${errorBefore} -> ${errorAfter}`);
    writeFileSync(path.join(artifacts, 'sign-in-wrong-password-webkit.png'), windowPng(fbDir, win));
  } finally {
    await context.close();
  }
}

function stubRequests(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

async function main() {
  const tls = privateNetwork(home, [authHost()]);
  const stubLog = path.join(home, 'auth-requests.jsonl');
  const stub = await startAuthStub(tls, stubLog);
  const display = privateDisplay;
  env.DISPLAY = display;
  let app;
  try {
    app = await startApp(appBinary, env);
    await pageChecks(app, display, privateFb, windowGeometry(display), stubLog);
  } finally {
    await stopApp(app);
    stub.kill();
  }
}

try {
  await main();
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  removeHome(home);
}
finish();
