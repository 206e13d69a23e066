// The publishing calendar and the schedule posts dialog in the real WebKitGTK
// window on a private Xvfb display, driven with XTest (xdotool) at the places
// where headless Chromium, through the test bridge at the window's size, lays
// the same elements out. Two store drafts are scheduled through the bridge;
// the window must show the calendar (its pixels change from the library's and
// the screen holds the drafts' slot), then the dialog. The window's screens
// are kept as artifacts beside Chromium's.
//
// usage: node publishing_window_gui.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { dismissFirstRun, encodePng, launchChromium, makeChecks, makeHome, readScreen, removeHome, startApp, startDisplay, stopApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'publishing-gui-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function xdotool(display, ...args) {
  const out = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display }, timeout: 60000 });
  if (out.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
}

function windowOf(display) {
  const id = xdotool(display, 'search', '--sync', '--onlyvisible', '--name', '^Quorvane$').trim().split('\n')[0];
  const shell = Object.fromEntries(xdotool(display, 'getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

// The window's pixels, and how many 8 x 8 cells differ from an earlier read.
function grab(fbDir, win) {
  const screen = readScreen(fbDir);
  const cells = [];
  for (let y = 0; y + 8 <= win.height; y += 8) {
    for (let x = 0; x + 8 <= win.width; x += 8) cells.push(screen.rgbAt(win.x + x + 4, win.y + y + 4));
  }
  return { png: () => encodePng(win.width, win.height, (x, y) => screen.rgbAt(win.x + x, win.y + y)), cells };
}
const changed = (a, b) => a.cells.filter((c, i) => c !== b.cells[i]).length / a.cells.length;

async function waitForChange(fbDir, win, before, share = 0.05, ms = 30000) {
  const end = Date.now() + ms;
  let now = grab(fbDir, win);
  while (changed(now, before) < share && Date.now() < end) {
    await sleep(200);
    now = grab(fbDir, win);
  }
  // Let the page finish drawing.
  await sleep(800);
  return grab(fbDir, win);
}

let display;
let app;
const fbDir = mkdtempSync(path.join(path.resolve(tempArg), 'publishing-gui-fb-'));
try {
  const installed = spawnSync(installer, [], { env, encoding: 'utf8' });
  if (installed.status !== 0) throw new Error(`sample install failed: ${installed.stderr}`);
  const sampleId = installed.stdout.trim();
  display = await startDisplay(fbDir);
  env.DISPLAY = display.name;
  app = await startApp(appBinary, env);
  const win = windowOf(display.name);
  const context = await launchChromium(uiDir, home, { firstRun: true, viewport: { width: win.width, height: win.height } });
  try {
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const click = async (selector, alsoChromium = true) => {
      const box = await page.locator(selector).first().boundingBox();
      xdotool(display.name, 'mousemove', String(Math.round(win.x + box.x + box.width / 2)), String(Math.round(win.y + box.y + box.height / 2)), 'click', '1');
      if (alsoChromium) await page.locator(selector).first().click();
    };
    await dismissFirstRun({ page, display: display.name, fbDir, win });
    await page.waitForSelector(`[data-project-id="${sampleId}"]`, { timeout: 30000 });
    await sleep(1500);

    const tasks = await page.evaluate(() => window.__QUORVANE__.invoke('get_tasks', {}));
    const source = tasks.find((t) => t.localId === sampleId).sourceVideoPath;
    const drafts = await page.evaluate((p) => window.__QUORVANE__.invoke('add_publishing_tasks', { paths: [p, p], platform: 'youtube' }), source);
    const now = new Date();
    for (const [i, task] of drafts.entries()) {
      const at = new Date(now.getFullYear(), now.getMonth(), 3, i ? 19 : 5, i ? 0 : 59).toISOString();
      await page.evaluate((t) => window.__QUORVANE__.invoke('update_publishing_task', { task: t }),
        { ...task, title: `Draft ${i + 1}`, sourceProjectId: sampleId, status: 'scheduled', scheduledAt: at });
    }

    const library = grab(fbDir, win);
    await click('nav >> button:has-text("Calendar")');
    await page.waitForSelector('.calendar-month.shown .calendar-entry', { timeout: 20000 });
    const calendar = await waitForChange(fbDir, win, library);
    check('the window shows another page after its Calendar entry is clicked', changed(calendar, library) > 0.05, String(changed(calendar, library)));
    writeFileSync(path.join(artifacts, 'publishing-calendar-webkit.png'), calendar.png());
    await page.screenshot({ path: path.join(artifacts, 'publishing-calendar-window-size-chromium.png') });

    await click('button[aria-label="Schedule new posts"]');
    await page.waitForSelector('.project-select-card', { timeout: 20000 });
    const selection = await waitForChange(fbDir, win, calendar);
    check('the window opens the project selection', changed(selection, calendar) > 0.02, String(changed(selection, calendar)));
    await click('.project-select-card');
    await page.waitForSelector('.schedule-dialog-select', { timeout: 30000 });
    const dialogSelect = await waitForChange(fbDir, win, selection);
    await click('button:has-text("Continue to scheduling")');
    await page.waitForSelector('.schedule-dialog-schedule', { timeout: 20000 });
    const dialog = await waitForChange(fbDir, win, dialogSelect);
    check('the window shows the schedule posts dialog', changed(dialog, calendar) > 0.1, String(changed(dialog, calendar)));
    writeFileSync(path.join(artifacts, 'publishing-schedule-dialog-webkit.png'), dialog.png());
    await page.screenshot({ path: path.join(artifacts, 'publishing-schedule-dialog-window-size-chromium.png') });
  } finally {
    await context.close();
  }
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await stopApp(app);
  if (display) {
    const gone = new Promise((resolve) => display.child.once('exit', resolve));
    display.child.kill('SIGTERM');
    await gone;
  }
  rmSync(fbDir, { recursive: true, force: true });
  removeHome(home);
}
finish();
