// End-to-end: publishing signed in, in headless Chromium against the real
// program through the test bridge. The page's https calls go to loopback
// stand-ins: the authentication service and the Quorvane publishing service.
// - A password sign-in.
// - A YouTube channel connected from the social accounts page: the service's
//   consent address goes to the system opener (a recording stand-in for
//   xdg-open), the test plays the browser, which is redirected to the
//   application's link, and a second launch of the program hands it over.
// - Two clips of the sample project scheduled from the calendar: the back end
//   renders their masters, hashes them and uploads them to the signed address
//   (the button shows each step), and the service gets one target per clip.
// - Both on the calendar; one cancelled by the service leaves it.
// - The back end's own YouTube path, which the page only listens to: a
//   channel connected through the opener and the loopback listener against
//   the YouTube stand-in, and a rendered master uploaded with its
//   "publishing-progress" events reaching the page.
//
// usage: node publishing_signed_in_e2e.mjs <quorvane_app> <sample installer> <ui folder> <stubs folder> <temp base> <artifact folder>
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  installRecordingOpener, launchChromium, makeChecks, makeHome, openBridgePage, startStubScript, waitFor, withSampleApp,
} from './harness.mjs';

const [appBinary, installer, uiDir, stubsDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'publishing-signed-in-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const USER = { email: 'creator@example.com', password: 'correct-horse', id: '0b8e4c1a-52d3-4f7e-9c6b-2a1d3e4f5a6b' };
const opened = path.join(home, 'opened-urls.txt');
const serviceLog = path.join(home, 'service-requests.jsonl');
const youtubeUploads = path.join(home, 'youtube-uploads');

const startStub = (script, args) => startStubScript(path.join(stubsDir, script), args);

function secondLaunch(link) {
  return new Promise((resolve) => {
    const child = spawn(appBinary, [link], { env, stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
  });
}

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVANE__.invoke(c, a), [cmd, args]);
const serviceState = (service) => fetch(`http://127.0.0.1:${service.port}/state`).then((r) => r.json());
const serviceRequests = () => (existsSync(serviceLog)
  ? readFileSync(serviceLog, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? filesUnder(full) : e.isFile() ? [full] : [];
  });
}

async function calendarTitles(page) {
  return page.$$eval('.calendar-month.shown .calendar-entry strong', (els) => els.map((e) => e.textContent.trim()));
}

async function signedInChecks(app, sampleId, fileBase, { auth, service, youtube }) {
  // Tall enough for a whole month: the grid fills only the slots on screen.
  const context = await launchChromium(uiDir, home, { viewport: { width: 1440, height: 2400 } });
  // The publishing paths to the service stand-in, everything else of https
  // to the authentication stand-in; path and query kept.
  await context.route((url) => url.protocol === 'https:', async (route) => {
    const url = new URL(route.request().url());
    const port = /^\/v1\/quorvane\/(publishing|social-accounts)(\/|$)/.test(url.pathname) ? service.port : auth.port;
    const response = await route.fetch({ url: `http://127.0.0.1:${port}${url.pathname}${url.search}`, maxRedirects: 0 });
    await route.fulfill({ response });
  });
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await page.waitForSelector(`[data-project-id="${sampleId}"]`, { timeout: 30000 });

    // Sign in with a password.
    await page.click('button[aria-label="Sign in to Quorvane"]', { timeout: 30000 });
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { timeout: 10000 });
    await page.fill('input[name="email"]', USER.email);
    await page.fill('input[name="password"]', USER.password);
    await page.click('button[type="submit"]');
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { state: 'detached', timeout: 15000 });
    const userId = await waitFor('the signed-in user id', async () => {
      const id = (await page.evaluate(() => window.__QUORVANE__.invoke('load_config', {})))?.userId;
      return id === USER.id ? id : null;
    });
    check('the password sign-in stores the user id', userId === USER.id);

    // Connect a YouTube channel from the social accounts page.
    await page.click('nav >> button:has-text("Social accounts")');
    await page.waitForSelector('.social-page', { timeout: 20000 });
    await page.click('.platform-card:has(strong:text-is("YouTube")) button:has-text("Connect")', { timeout: 20000 });
    const consentUrl = await waitFor('the opener', () => existsSync(opened) && readFileSync(opened, 'utf8').trim().split('\n')[0]);
    check('the consent address of the service goes to the system opener',
      consentUrl.startsWith(`http://127.0.0.1:${service.port}/consent/`), consentUrl);
    const waiting = await page.waitForSelector('text=Complete YouTube authorization in your browser', { timeout: 10000 })
      .then(() => true, (e) => String(e));
    check('the dialog waits for the browser', waiting === true, String(waiting));
    // The browser's leg: the service redirects to the application's link.
    const consent = await fetch(consentUrl, { redirect: 'manual' });
    const link = consent.headers.get('location') ?? '';
    check('the consent ends in the application link', link.startsWith('quorvane://social-accounts/connected?platform=youtube&connected=1'), link);
    check('a second launch with the link hands it over and ends', await secondLaunch(link) === 0);
    await page.waitForSelector('.connect-dialog, [aria-label="Close account connection"]', { state: 'detached', timeout: 20000 });
    const listed = await page.waitForSelector('section[aria-label="Connected accounts"] >> text=Stub Channel 1', { timeout: 20000 })
      .then(() => true, (e) => String(e));
    check('the connected channel is listed on the social accounts page', listed === true, String(listed));
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-accounts-chromium.png') });

    // Schedule two clips of the sample from the calendar.
    await page.click('nav >> button:has-text("Calendar")');
    await page.waitForSelector('.calendar-month.shown .calendar-grid', { timeout: 20000 });
    await page.click('button[aria-label="Schedule new posts"]');
    await page.waitForSelector('.project-select-dialog', { timeout: 10000 });
    await page.click('.project-select-card >> nth=0');
    await page.waitForSelector('.schedule-dialog-select', { timeout: 60000 });
    const clipButtons = page.locator('.schedule-clip');
    const clipCount = await clipButtons.count();
    check('the sample offers at least two clips', clipCount >= 2, String(clipCount));
    for (let i = 0; i < clipCount; i++) {
      const pressed = (await clipButtons.nth(i).getAttribute('aria-pressed')) === 'true';
      if (pressed !== (i < 2)) await clipButtons.nth(i).click();
    }
    await page.click('button:has-text("Continue to scheduling")');
    await page.waitForSelector('.schedule-dialog-schedule', { timeout: 10000 });
    const ready = await page.waitForFunction(() => {
      const b = document.querySelector('.schedule-toolbar .btn-primary');
      return b && !b.disabled && b.textContent === 'Schedule 2 posts' ? b.textContent : false;
    }, null, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the connected channel is the destination of two posts', ready === 'Schedule 2 posts', ready);
    // The provider's text area counts what it holds against its limit.
    const comment = page.locator('.destination-card label.provider-field:has-text("Pinned comment")');
    const counted = async () => comment.locator('small').textContent();
    const emptyCount = await counted();
    await comment.locator('textarea').fill('gg wp');
    check('the provider text area shows its length against its limit', emptyCount === '0/500' && await counted() === '5/500',
      `${emptyCount} then ${await counted()}`);
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-schedule-dialog-chromium.png') });

    // With every feed left out, the inspector offers the account menu again.
    await page.click('.schedule-toolbar button[aria-haspopup="menu"]');
    await page.click('[role="menuitemcheckbox"][aria-label^="Remove "]');
    await page.keyboard.press('Escape');
    const noFeeds = await page.waitForSelector('.schedule-inspector .empty-state:has-text("No feeds selected")', { timeout: 10000 })
      .then(() => true, () => false);
    check('with no feed selected the inspector says so', noFeeds);
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-schedule-no-feeds-chromium.png') });
    await page.click('.schedule-inspector button:has-text("Choose account")');
    const offered = await page.waitForSelector('[role="menu"] [role="menuitemcheckbox"][aria-label^="Add "]', { timeout: 10000 })
      .then(() => true, () => false);
    check('"Choose account" opens the account menu', offered);
    if (offered) {
      await page.click('[role="menu"] [role="menuitemcheckbox"][aria-label^="Add "]');
      await page.keyboard.press('Escape');
    }
    const again = await page.waitForFunction(() => document.querySelector('.schedule-toolbar .btn-primary')?.textContent === 'Schedule 2 posts',
      null, { timeout: 10000 }).then(() => true, () => false);
    check('the account chosen again carries both posts', again);

    // Every text the button shows while the plan is sent.
    await page.evaluate(() => {
      window.__steps = [];
      const button = document.querySelector('.schedule-toolbar .btn-primary');
      const note = () => { const t = button.textContent; if (window.__steps.at(-1) !== t) window.__steps.push(t); };
      new MutationObserver(note).observe(button, { childList: true, characterData: true, subtree: true });
    });
    await page.click('.schedule-toolbar .btn-primary');
    // Closed when sent; a failure stays in the dialog with the button back.
    const closed = await page.waitForFunction(() => {
      const dialog = document.querySelector('.schedule-dialog');
      if (!dialog) return true;
      return dialog.querySelector('.schedule-toolbar .btn-primary')?.textContent.startsWith('Schedule ') ? dialog.textContent : false;
    }, null, { timeout: 300000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the plan is sent and the dialog closes', closed === true, String(closed));
    if (closed !== true) throw new Error(`scheduling failed: ${closed}`);
    const steps = await page.evaluate(() => window.__steps);
    check('the button shows the preparation, each upload and the schedules in turn',
      ['Checking final clips 1/2', 'Checking final clips 2/2', 'Uploading final clips to Quorvane Cloud 1/2',
        'Uploading final clips to Quorvane Cloud 2/2', 'Creating cloud schedules 1/2', 'Creating cloud schedules 2/2']
        .every((s) => steps.includes(s)), JSON.stringify(steps));

    // What the service holds: each master uploaded once, whole, as hashed.
    const held = await serviceState(service);
    const uploads = Object.values(held.uploads);
    check('two masters were uploaded to the signed address',
      uploads.length === 2 && uploads.every((u) => u.received && u.received.size === u.sizeBytes && u.received.sha256 === u.contentHash
        && u.received.contentType === 'video/mp4'), JSON.stringify(uploads));
    const masterPaths = filesUnder(home).filter((p) => p.includes(`${path.sep}rendered-clips${path.sep}`) && p.endsWith('.mp4'));
    const digests = masterPaths.map((p) => createHash('sha256').update(readFileSync(p)).digest('hex'));
    check('the uploaded bytes are the rendered masters', uploads.every((u) => digests.includes(u.received?.sha256)),
      JSON.stringify({ masterPaths, digests }));
    check('two targets were created, one per clip, scheduled on the channel',
      held.targets.length === 2 && new Set(held.targets.map((t) => t.sourceClipId)).size === 2
        && held.targets.every((t) => t.socialAccountId === 'acct-1' && t.sourceProjectId && t.scheduledAt && t.mediaObjectKey),
      JSON.stringify(held.targets));
    const bearer = serviceRequests().filter((r) => r.path.startsWith('/v1/quorvane/'))
      .every((r) => r.headers.some(([k, v]) => k.toLowerCase() === 'authorization' && /^Bearer \S+$/.test(v)));
    check('every service call carried the session token', bearer);

    // Both on the calendar. The posts fall on the next two days, always in
    // this month's six-week grid, which shows the days around the month too.
    const titles = held.targets.map((t) => t.title);
    const showing = (want) => waitFor(`the calendar to show ${JSON.stringify(want)}`, async () => {
      const t = await calendarTitles(page);
      return JSON.stringify([...t].sort()) === JSON.stringify([...want].sort()) ? t : null;
    }).catch(async () => calendarTitles(page));
    await page.click('button[aria-label="Refresh publishing calendar"]');
    const shown = await showing(titles);
    check('both scheduled posts show on the calendar', JSON.stringify([...shown].sort()) === JSON.stringify([...titles].sort()),
      JSON.stringify({ titles, shown }));
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-calendar-chromium.png') });

    // The service cancels the first; after a refresh only the other shows.
    const cancelled = await fetch(`http://127.0.0.1:${service.port}/targets/${held.targets[0].id}/cancel`, { method: 'POST' });
    check('the service cancels one post', cancelled.status === 200);
    await page.click('button[aria-label="Refresh publishing calendar"]');
    const left = await showing([titles[1]]);
    check('the cancelled post leaves the calendar', JSON.stringify(left) === JSON.stringify([titles[1]]), JSON.stringify(left));
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-calendar-cancelled-chromium.png') });

    // The back end's own YouTube upload of a rendered master, which the page
    // only listens to ("publishing-progress"): a channel connected with the
    // consent address through the opener and the browser's return to the
    // loopback listener, then the upload to the YouTube stand-in.
    await page.evaluate(() => {
      window.__progress = [];
      const shell = window.__QUORVANE__;
      const handler = shell.registerCallback((m) => window.__progress.push(m.payload));
      return shell.invoke('plugin:event|listen', { event: 'publishing-progress', target: { kind: 'Any' }, handler });
    });
    const local = await invoke(page, 'add_publishing_tasks', { paths: [masterPaths[0]], platform: 'youtube' });
    const settings = (await invoke(page, 'load_publishing_state', {})).settings;
    await invoke(page, 'save_publishing_settings', { settings: { ...settings, youtubeClientId: 'desktop-client' } });
    await invoke(page, 'start_youtube_oauth', { clientId: 'desktop-client', clientSecret: '' });
    const googleConsent = new URL(await waitFor('the YouTube consent address', () => {
      const lines = readFileSync(opened, 'utf8').trim().split('\n');
      return lines.length > 1 && lines.at(-1);
    }));
    check('the YouTube consent address goes to the system opener', googleConsent.origin === `http://127.0.0.1:${youtube.port}`
      && googleConsent.searchParams.get('code_challenge_method') === 'S256', googleConsent.href);
    // Google's consent page answers with a redirect to the loopback listener.
    const back = new URL(googleConsent.searchParams.get('redirect_uri'));
    back.search = new URLSearchParams({ code: 'consent-code', state: googleConsent.searchParams.get('state') }).toString();
    const landed = await fetch(back);
    check('the loopback listener takes the browser back', landed.status === 200, String(landed.status));
    const channels = await waitFor('the connected channel', async () => {
      const state = await invoke(page, 'load_publishing_state', {});
      return state.youtubeAccounts.length ? state : null;
    });
    check('the YouTube channel is connected as the default', channels.youtubeAccounts[0].channelId === 'UC-stub-channel'
      && channels.settings.youtubeDefaultChannelId === 'UC-stub-channel', JSON.stringify(channels));
    const published = await invoke(page, 'publish_youtube_tasks', {
      localPublishIds: [local[0].localPublishId], serverUrl: `http://127.0.0.1:${youtube.port}`, accessToken: 'session-token' });
    check('the upload ends published on the channel', published?.[0]?.status === 'published'
      && published[0].selectedChannelId === 'UC-stub-channel', JSON.stringify(published));
    const progress = await waitFor('the progress events', () => page.evaluate(() => {
      const p = window.__progress;
      return p.some((e) => e.message === 'Upload complete') ? p : null;
    }), 10000).catch(() => page.evaluate(() => window.__progress));
    const fractions = progress.filter((e) => e.message === 'Uploading to YouTube').map((e) => e.totalProgress);
    check('the page gets the upload progress, rising, then its end',
      fractions.length >= 1 && fractions.every((f, i) => i === 0 || f >= fractions[i - 1]) && progress.at(-1).message === 'Upload complete'
        && progress.every((e) => e.localPublishId === local[0].localPublishId), JSON.stringify(progress));
    const uploaded = readdirSync(youtubeUploads).map((f) => createHash('sha256').update(readFileSync(path.join(youtubeUploads, f))).digest('hex'));
    check('YouTube received the rendered master', JSON.stringify(uploaded) === JSON.stringify([digests[0]]),
      JSON.stringify(uploaded));
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

let auth;
let service;
let youtube;
try {
  installRecordingOpener(home, env, opened);
  auth = await startStub('auth_service_stub.py', ['--user', `${USER.email}:${USER.password}`, '--user-id', USER.id]);
  service = await startStub('publishing_service_stub.py', ['--log', serviceLog, '--log-body-max', '4096']);
  mkdirSync(youtubeUploads);
  youtube = await startStub('youtube_stub.py', ['--upload-dir', youtubeUploads]);
  const google = `http://127.0.0.1:${youtube.port}`;
  Object.assign(env, { QUORVANE_GOOGLE_AUTH_URL: `${google}/o/oauth2/v2/auth`, QUORVANE_GOOGLE_TOKEN_URL: `${google}/token`,
    QUORVANE_YOUTUBE_API_ORIGIN: google });
  await withSampleApp({ appBinary, installer, home, env, check },
    (app, sampleId, fileBase) => signedInChecks(app, sampleId, fileBase, { auth, service, youtube }));
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  auth?.child.kill();
  service?.child.kill();
  youtube?.child.kill();
}
finish();
