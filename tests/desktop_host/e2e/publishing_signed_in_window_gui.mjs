// Publishing signed in, in the real WebKitGTK window on a private Xvfb
// display, driven with XTest (xdotool): a password typed into the window
// signs in, the window's Connect connects a YouTube channel (the consent
// address through the system opener, the browser's leg played by the test, the
// application link handed over by a second launch), the window's schedule
// dialog sends two clips of the sample project (rendered, uploaded to the
// signed address, one target each), the window's calendar counts both (its
// scrolled view of their days kept as an artifact), and one cancelled by the
// service leaves the count. Where to click comes from the same
// page laid out by headless Chromium through the test bridge at the window's
// size; side effects come from the window only. The window's screens are kept
// as artifacts.
//
// The page calls the authentication and Quorvane service hosts of its build
// over https: the script runs itself in private namespaces where both hosts
// resolve to 127.0.0.1 and one stand-in answers for both on port 443 with a
// certificate from a test CA that a private copy of the trust file accepts.
//
// usage: node publishing_signed_in_window_gui.mjs <quorvane_app> <sample installer> <ui folder> <stubs folder> <temp base> <artifact folder>
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import {
  dismissFirstRun, encodePng, inPrivateNamespaces, installRecordingOpener, launchChromium, makeChecks, makeHome, privateNetwork, readScreen,
  removeHome, startApp, startStubScript, stopApp, waitFor, windowGeometry,
} from './harness.mjs';

const [appBinary, installer, uiDir, stubsDir, tempArg, artifactArg] = process.argv.slice(2);
const { display, fbDir } = await inPrivateNamespaces(import.meta.url, tempArg, 'publishing-window-fb-');

const { home, env } = makeHome(tempArg, 'publishing-window-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const USER = { email: 'creator@example.com', password: 'correct-horse', id: '0b8e4c1a-52d3-4f7e-9c6b-2a1d3e4f5a6b' };
const opened = path.join(home, 'opened-urls.txt');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A host the page was built to call: the build setting, else the code's default.
function builtHost(name, fallbackFile) {
  if (process.env[name]) return new URL(process.env[name]).hostname;
  const line = readFileSync(path.join(uiDir, '.env'), 'utf8').split('\n').find((l) => l.startsWith(`${name}=`));
  if (line) return new URL(line.slice(name.length + 1).trim()).hostname;
  const fallback = new RegExp(`${name} \\?\\? '([^']+)'`).exec(readFileSync(path.join(uiDir, fallbackFile), 'utf8'));
  return new URL(fallback[1]).hostname;
}

// The stand-in over https as the test's own client (the test CA trusted).
function serviceCall(tls, url, method = 'GET') {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca: readFileSync(tls.ca) }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

function xdotool(...args) {
  const out = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display }, timeout: 60000 });
  if (out.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${out.stderr}`);
}

// Colours of the window's 8 x 8 cell centres, and the cells of a box of it.
function grab(win) {
  const screen = readScreen(fbDir);
  const cells = [];
  for (let y = 0; y + 8 <= win.height; y += 8) {
    for (let x = 0; x + 8 <= win.width; x += 8) cells.push(screen.rgbAt(win.x + x + 4, win.y + y + 4));
  }
  return cells;
}
function cellsIn(whole, win, box) {
  if (!box) return whole;
  const cols = Math.floor(win.width / 8);
  const cells = [];
  for (let y = Math.max(0, Math.floor(box.y / 8)); y < Math.min(Math.floor(win.height / 8), (box.y + box.height) / 8); y++) {
    for (let x = Math.max(0, Math.floor(box.x / 8)); x < Math.min(cols, (box.x + box.width) / 8); x++) cells.push(whole[y * cols + x]);
  }
  return cells;
}
// The share of cells that differ between two reads.
const changed = (a, b) => (a.length ? a.filter((c, i) => c !== b[i]).length / a.length : 0);
const windowPng = (win) => {
  const screen = readScreen(fbDir);
  return encodePng(win.width, win.height, (x, y) => screen.rgbAt(win.x + x, win.y + y));
};

// Waits until the window (or a box of it) differs from the whole-window read
// `before` by `share`, lets it settle, and answers the new whole read.
async function waitForChange(win, before, box, share = 0.02, ms = 60000) {
  const end = Date.now() + ms;
  const was = cellsIn(before, win, box);
  let now = grab(win);
  while (changed(cellsIn(now, win, box), was) < share && Date.now() < end) {
    await sleep(200);
    now = grab(win);
  }
  await sleep(800);
  return grab(win);
}

function secondLaunch(link) {
  return new Promise((resolve) => {
    const child = spawn(appBinary, [link], { env, stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
  });
}

async function windowChecks(app, win, sampleId, tls, serviceHost) {
  const context = await launchChromium(uiDir, home, { firstRun: true, ignoreHTTPSErrors: true,
    viewport: { width: win.width, height: win.height } });
  try {
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const boxOf = async (target) => (typeof target === 'string' ? page.locator(target).first() : target).boundingBox();
    // A click in the window at the centre of where Chromium lays the element out.
    const click = async (target) => {
      const box = await boxOf(target);
      xdotool('mousemove', String(Math.round(win.x + box.x + box.width / 2)), String(Math.round(win.y + box.y + box.height / 2)), 'click', '1');
    };
    // The same click in the window and in Chromium, which keeps the map in step.
    const clickBoth = async (target) => {
      await click(target);
      await (typeof target === 'string' ? page.locator(target).first() : target).click();
    };
    const must = async (name, ok, detail) => {
      if (check(name, ok, detail)) return;
      writeFileSync(path.join(artifacts, 'publishing-window-failed-webkit.png'), windowPng(win));
      await page.screenshot({ path: path.join(artifacts, 'publishing-window-failed-chromium.png') });
      throw new Error(`cannot go on: ${name}`);
    };
    const state = async () => JSON.parse((await serviceCall(tls, `https://${serviceHost}/state`)).body);
    const userId = async () => (await page.evaluate(() => window.__QUORVANE__.invoke('load_config', {})))?.userId;

    await dismissFirstRun({ page, display, fbDir, win });
    await page.waitForSelector(`[data-project-id="${sampleId}"]`, { timeout: 30000 });
    let before = grab(win);

    // Sign in by typing into the window. A click may overtake keys still
    // queued: one click, then keys only (Tab moves to the password).
    await clickBoth('button[aria-label="Sign in to Quorvane"]');
    await page.waitForSelector('input[name="password"]', { timeout: 10000 });
    before = await waitForChange(win, before);
    await click('input[name="email"]');
    await sleep(800);
    xdotool('type', '--delay', '15', USER.email);
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '15', USER.password);
    xdotool('key', 'Return');
    const signedIn = await waitFor('the window\'s sign-in', async () => (await userId()) === USER.id, 30000).catch(() => false);
    await must('a password typed into the window signs in', signedIn === true, String(await userId()));
    // Chromium signs in too, so its pages are laid out as the window's.
    await page.fill('input[name="email"]', USER.email);
    await page.fill('input[name="password"]', USER.password);
    await page.click('button[type="submit"]');
    await page.waitForSelector('[aria-label="Quorvane sign in"]', { state: 'detached', timeout: 15000 });
    await sleep(1500);

    // Connect a channel from the window's social accounts page.
    before = grab(win);
    await clickBoth('nav >> button:has-text("Social accounts")');
    await page.waitForSelector('.social-page', { timeout: 20000 });
    const connectButton = '.platform-card:has(strong:text-is("YouTube")) button:has-text("Connect")';
    await page.waitForSelector(connectButton, { timeout: 20000 });
    const social = await waitForChange(win, before);
    await click(connectButton);
    const consentUrl = await waitFor('the opener', () => existsSync(opened) && readFileSync(opened, 'utf8').trim().split('\n')[0]);
    await must('the window\'s Connect sends the service\'s consent address to the system opener',
      consentUrl.startsWith(`https://${serviceHost}/consent/`), consentUrl);
    const consent = await serviceCall(tls, consentUrl);
    const link = consent.headers.location ?? '';
    check('the consent ends in the application link', link.startsWith('quorvane://social-accounts/connected?platform=youtube&connected=1'), link);
    check('a second launch with the link hands it over and ends', await secondLaunch(link) === 0);
    // Chromium reads the accounts again for where the window lists the channel.
    await page.click('nav >> button:has-text("Calendar")');
    await page.click('nav >> button:has-text("Social accounts")');
    const listed = page.locator('section[aria-label="Connected accounts"] >> text=Stub Channel 1');
    await listed.waitFor({ timeout: 20000 });
    // The window lists it where Chromium does, over what was there before.
    const row = await listed.boundingBox();
    const rowShown = changed(cellsIn(await waitForChange(win, social, row, 0.05, 30000), win, row), cellsIn(social, win, row));
    check('the window lists the connected channel', rowShown > 0.05, String(rowShown));
    writeFileSync(path.join(artifacts, 'publishing-signed-in-accounts-webkit.png'), windowPng(win));
    check('the service holds the connected channel', (await state()).accounts.length === 1);

    // Two clips scheduled from the window's calendar.
    before = grab(win);
    await clickBoth('nav >> button:has-text("Calendar")');
    await page.waitForSelector('.calendar-month.shown .calendar-grid', { timeout: 20000 });
    const emptyCalendar = await waitForChange(win, before);
    await clickBoth('button[aria-label="Schedule new posts"]');
    await page.waitForSelector('.project-select-card', { timeout: 20000 });
    before = await waitForChange(win, emptyCalendar);
    await clickBoth('.project-select-card >> nth=0');
    await page.waitForSelector('.schedule-dialog-select', { timeout: 60000 });
    before = await waitForChange(win, before);
    const clipButtons = page.locator('.schedule-clip');
    const clipCount = await clipButtons.count();
    await must('the sample offers at least two clips', clipCount >= 2, String(clipCount));
    for (let i = 0; i < clipCount; i++) {
      const pressed = (await clipButtons.nth(i).getAttribute('aria-pressed')) === 'true';
      if (pressed !== (i < 2)) {
        await clickBoth(clipButtons.nth(i));
        await sleep(500);
      }
    }
    before = grab(win);
    await clickBoth('button:has-text("Continue to scheduling")');
    await page.waitForSelector('.schedule-dialog-schedule', { timeout: 10000 });
    const ready = await page.waitForFunction(() => {
      const b = document.querySelector('.schedule-toolbar .btn-primary');
      return b && !b.disabled && b.textContent === 'Schedule 2 posts' ? b.textContent : false;
    }, null, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
    await must('the connected channel is the destination of two posts', ready === 'Schedule 2 posts', ready);
    const dialog = await waitForChange(win, before);
    check('the window shows the schedule dialog', changed(dialog, emptyCalendar) > 0.1, String(changed(dialog, emptyCalendar)));
    writeFileSync(path.join(artifacts, 'publishing-signed-in-schedule-dialog-webkit.png'), windowPng(win));
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-schedule-dialog-window-size-chromium.png') });

    // Sent from the window only: the back end renders, hashes and uploads
    // each master, and the service gets one target per clip.
    await click('.schedule-toolbar .btn-primary');
    const held = await waitFor('two targets at the service', async () => {
      const s = await state();
      return s.targets.length === 2 && Object.values(s.uploads).every((u) => u.received) ? s : null;
    }, 300000).catch(state);
    const uploads = Object.values(held.uploads);
    await must('the window\'s schedule uploads two masters whole and creates a target per clip',
      held.targets.length === 2 && new Set(held.targets.map((t) => t.sourceClipId)).size === 2
        && uploads.length === 2 && uploads.every((u) => u.received?.size === u.sizeBytes && u.received.sha256 === u.contentHash),
      JSON.stringify(held));

    // Both on the window's calendar, where Chromium lays them out.
    await page.click('button[aria-label="Close schedule posts"]');
    await page.waitForSelector('.schedule-dialog', { state: 'detached', timeout: 10000 });
    const refresh = 'button[aria-label="Refresh publishing calendar"]';
    // The month's header counts the posts in view and by state; the days
    // draw their posts only once scrolled to, where the two engines' wheel
    // steps differ, so the window's header is what is compared.
    const header = await page.locator('.calendar-page h1').boundingBox().then(async (title) => {
      const tabs = await page.locator('button:has-text("Scheduled")').first().boundingBox();
      return { x: title.x, y: title.y, width: tabs.x + tabs.width - title.x, height: tabs.y + tabs.height - title.y };
    });
    const counted = (n) => waitFor(`${n} scheduled posts`, async () => {
      const text = await page.locator('.calendar-page button:has-text("Scheduled")').first().textContent();
      return text.replace(/\s+/g, '') === `Scheduled${n}`;
    }, 30000).catch(() => false);
    // The window scrolled down to the posts' days for a look (kept, not
    // compared), then back up.
    const scrolledLook = async (file) => {
      const grid = await page.locator('.calendar-month.shown .calendar-grid').boundingBox();
      xdotool('mousemove', String(Math.round(win.x + grid.x + grid.width / 2)), String(win.y + Math.round(win.height / 2)));
      xdotool('click', '--repeat', '6', '--delay', '50', '5');
      await sleep(1500);
      writeFileSync(path.join(artifacts, file), windowPng(win));
      xdotool('click', '--repeat', '12', '--delay', '50', '4');
      await sleep(1000);
    };
    await sleep(1500);
    await clickBoth(refresh);
    await must('Chromium counts two scheduled posts', await counted(2), '');
    const twoPosts = await waitForChange(win, emptyCalendar, header, 0.001, 30000);
    const drawn = changed(cellsIn(twoPosts, win, header), cellsIn(emptyCalendar, win, header));
    check('the window\'s calendar counts the two scheduled posts', drawn > 0, String(drawn));
    writeFileSync(path.join(artifacts, 'publishing-signed-in-calendar-webkit.png'), windowPng(win));
    await page.screenshot({ path: path.join(artifacts, 'publishing-signed-in-calendar-window-size-chromium.png') });

    await scrolledLook('publishing-signed-in-calendar-scrolled-webkit.png');
    const back = await waitFor('the window scrolled back', () => changed(cellsIn(grab(win), win, header), cellsIn(twoPosts, win, header)) === 0, 30000)
      .catch(() => false);
    await must('the window scrolls back to the month\'s header', back === true, '');

    // The service cancels one post; after a refresh the window counts one.
    const cancelled = await serviceCall(tls, `https://${serviceHost}/targets/${held.targets[0].id}/cancel`, 'POST');
    check('the service cancels one post', cancelled.status === 200, String(cancelled.status));
    await clickBoth(refresh);
    await must('Chromium counts one scheduled post', await counted(1), '');
    const onePost = await waitForChange(win, twoPosts, header, 0.001, 30000);
    const fewer = changed(cellsIn(onePost, win, header), cellsIn(twoPosts, win, header));
    check('the window\'s calendar counts one post after the cancellation', fewer > 0, String(fewer));
    await scrolledLook('publishing-signed-in-calendar-cancelled-scrolled-webkit.png');
  } finally {
    await context.close();
  }
}

let stub;
let app;
try {
  const authHost = builtHost('VITE_QUORVANE_AUTH_URL', 'src/auth/client.ts');
  const serviceHost = builtHost('VITE_QUORVANE_SERVICE_URL', 'src/workspace/serviceUrls.ts');
  const tls = privateNetwork(home, [...new Set([authHost, serviceHost])]);
  stub = await startStubScript(path.join(stubsDir, 'quorvane_hosts_stub.py'), ['--port', '443', '--tls-cert', tls.cert,
    '--tls-key', tls.key, '--public-base', `https://${serviceHost}`, '--user', `${USER.email}:${USER.password}`, '--user-id', USER.id]);
  installRecordingOpener(home, env, opened);
  const installed = spawnSync(installer, [], { env, encoding: 'utf8' });
  if (installed.status !== 0) throw new Error(`sample install failed: ${installed.stderr}`);
  env.DISPLAY = display;
  app = await startApp(appBinary, env);
  await windowChecks(app, windowGeometry(display), installed.stdout.trim(), tls, serviceHost);
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await stopApp(app);
  stub?.child.kill();
  removeHome(home);
}
finish();
