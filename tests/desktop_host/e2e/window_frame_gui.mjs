// The main window's own title bar in the real WebKitGTK window under a window
// manager (openbox) on a private Xvfb display, driven with XTest (xdotool):
// the toolbar's drag region moves the window, a double click on it maximises
// and restores, and the window buttons minimise, maximise/restore (their icon
// showing which) and close; the clip editor's header moves the editor window.
// Where to press comes from the same page laid out by headless Chromium
// through the test bridge at the window's size; where the window is comes
// from the X server.
//
// usage: node window_frame_gui.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import {
  dismissFirstRun, launchChromium, LOOKS_SAME, makeChecks, makeHome, readScreen, removeHome, saveScreen, startOnManagedDisplay,
  stopApp, waitFor,
} from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { home, env } = makeHome(tempArg, 'window-frame-gui-');
const fbDir = path.join(home, 'fb');

function xdo(display, ...args) {
  return spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display } }).stdout.trim();
}

// A window's place and size by its title (the main window's by default),
// none while it is not shown.
function geometry(display, title = '^Quorvane$') {
  const id = xdo(display, 'search', '--onlyvisible', '--name', title).split('\n')[0];
  if (!id) return null;
  const shell = Object.fromEntries(xdo(display, 'getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

// The pixels of a box given from the window's right edge (the toolbar's right
// group keeps its distance from it whatever the window's width).
function pixelsFromRight(win, box) {
  const screen = readScreen(fbDir);
  const out = [];
  const left = win.x + win.width - box.fromRight;
  for (let y = win.y + box.y; y < win.y + box.y + box.height; y++) {
    for (let x = left; x < left + box.width; x++) out.push(screen.rgbAt(x, y));
  }
  return out.join(',');
}

let display;
let wm;
let app;
let context;
try {
  let sampleId;
  ({ display, wm, app, sampleId } = await startOnManagedDisplay({ appBinary, installer, env, fbDir }));
  const start = await waitFor('the main window', () => geometry(display.name), 60000);
  context = await launchChromium(uiDir, home, { firstRun: true, viewport: { width: start.width, height: start.height } });
  const page = await context.newPage();
  await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
  const maximised = () => page.evaluate(() => window.__QUORVANE__.invoke('plugin:window|is_maximized', {}));
  const click = async (selector, win) => {
    const box = await page.locator(selector).boundingBox();
    xdo(display.name, 'mousemove', String(Math.round(win.x + box.x + box.width / 2)), String(Math.round(win.y + box.y + box.height / 2)),
      'click', '1');
  };

  // The first-run dialog is modal: it goes first, in the window and in Chromium.
  const firstRun = await dismissFirstRun({ page, display: display.name, fbDir, win: start });
  check('the window shows the first-run dialog as Chromium does and closes it',
    firstRun.dialog < LOOKS_SAME && firstRun.closed, JSON.stringify(firstRun));

  const buttons = await Promise.all(['Minimize', 'Maximize', 'Close'].map((name) =>
    page.locator(`.window-toolbar button[aria-label="${name}"]`).boundingBox({ timeout: 10000 }).catch(() => null)));
  check('the toolbar carries the minimise, maximise and close buttons', buttons.every(Boolean), JSON.stringify(buttons));
  // A free point of the toolbar: between its left group and the right one.
  const left = await page.locator('.window-toolbar .toolbar-left').boundingBox();
  const right = await page.locator('.window-toolbar .toolbar-right').boundingBox();
  const grip = { x: Math.round((left.x + left.width + right.x) / 2), y: Math.round(left.y + left.height / 2) };
  await sleep(1000);

  // A drag on the toolbar moves the window with the pointer.
  const before = geometry(display.name);
  xdo(display.name, 'mousemove', String(before.x + grip.x), String(before.y + grip.y));
  xdo(display.name, 'mousedown', '1');
  for (let step = 1; step <= 10; step++) {
    xdo(display.name, 'mousemove', String(before.x + grip.x + step * 12), String(before.y + grip.y + step * 6));
    await sleep(30);
  }
  xdo(display.name, 'mouseup', '1');
  const moved = await waitFor('the window to move', () => {
    const g = geometry(display.name);
    return g && (g.x !== before.x || g.y !== before.y) ? g : null;
  }, 10000).catch(() => geometry(display.name));
  check('dragging the toolbar moves the window by the pointer\'s way',
    Math.abs(moved.x - before.x - 120) <= 4 && Math.abs(moved.y - before.y - 60) <= 4, `${JSON.stringify(before)} -> ${JSON.stringify(moved)}`);

  // The maximise button's icon, from the window's right edge.
  const maxBox = buttons[1] && { fromRight: Math.round(start.width - buttons[1].x), y: Math.round(buttons[1].y),
    width: Math.round(buttons[1].width), height: Math.round(buttons[1].height) };
  const normalIcon = maxBox ? pixelsFromRight(moved, maxBox) : '';

  // A double click on the toolbar maximises; another restores.
  const doubleClick = (win) => {
    xdo(display.name, 'mousemove', String(win.x + grip.x), String(win.y + grip.y), 'click', '--repeat', '2', '--delay', '80', '1');
  };
  doubleClick(moved);
  const big = await waitFor('the window maximised', async () => {
    const g = geometry(display.name);
    return g && g.width >= 1590 && (await maximised()) === true ? g : null;
  }, 10000).catch(() => geometry(display.name));
  check('a double click on the toolbar maximises the window', big.width >= 1590 && big.height >= 950, JSON.stringify(big));
  await sleep(1000);
  saveScreen(fbDir, path.join(artifacts, 'window-frame-maximised.png'));
  const maxIcon = maxBox ? pixelsFromRight(big, maxBox) : '';
  check('the maximise button then shows the restore icon', maxBox && maxIcon !== normalIcon);
  doubleClick(big);
  const back = await waitFor('the window restored', async () => {
    const g = geometry(display.name);
    return g && g.width < 1590 && (await maximised()) === false ? g : null;
  }, 10000).catch(() => geometry(display.name));
  check('another double click restores its size', back.width === before.width && back.height === before.height, JSON.stringify(back));

  // The maximise button maximises and, showing "Restore", restores.
  await sleep(500);
  await click('.window-toolbar button[aria-label="Maximize"]', back);
  const byButton = await waitFor('maximised by the button', async () => ((await maximised()) === true ? geometry(display.name) : null), 10000)
    .catch(() => null);
  check('the maximise button maximises the window', byButton !== null && byButton.width >= 1590, JSON.stringify(byButton));
  if (byButton) {
    await sleep(1000);
    const rightEdge = byButton.x + byButton.width;
    xdo(display.name, 'mousemove', String(rightEdge - maxBox.fromRight + Math.round(maxBox.width / 2)),
      String(byButton.y + maxBox.y + Math.round(maxBox.height / 2)), 'click', '1');
    const restored = await waitFor('restored by the button', async () => ((await maximised()) === false ? geometry(display.name) : null), 10000)
      .catch(() => null);
    check('the same button, now "Restore", restores it', restored !== null && restored.width === before.width, JSON.stringify(restored));
  }

  // Minimise takes the window off the screen; the page can bring it back.
  await sleep(500);
  const shown = geometry(display.name);
  await click('.window-toolbar button[aria-label="Minimize"]', shown);
  const gone = await waitFor('the window minimised', () => geometry(display.name) === null, 10000).catch(() => false);
  check('the minimise button takes the window off the screen', gone === true);
  await page.evaluate(() => window.__QUORVANE__.invoke('plugin:window|unminimize', {}));
  const again = await waitFor('the window shown again', () => geometry(display.name), 10000).catch(() => null);
  check('and it comes back when un-minimised', again !== null);

  // The editor's header is its window's drag region too.
  await page.click(`[data-project-id="${sampleId}"] .card-open`);
  await page.click('.clip-card >> nth=0 >> button[aria-label="Edit video"]', { timeout: 30000 });
  const editorAt = await waitFor('the editor window', () => geometry(display.name, 'Quorvane Editor$'), 60000);
  const clipId = await page.$eval('.clip-card', (c) => c.dataset.clipId);
  const label = `editor-${sampleId}-${clipId}`.replace(/[^A-Za-z0-9_:/-]/g, '-');
  const editorPage = await context.newPage();
  await editorPage.setViewportSize({ width: editorAt.width, height: editorAt.height });
  const query = new URLSearchParams({ 'editor-task': sampleId, 'editor-title': 'Sample clip', 'editor-clip': clipId });
  await editorPage.goto(`${app.origin}/?${query}#qv-bridge-token=${app.token}&qv-window=${encodeURIComponent(label)}`);
  const title = await editorPage.locator('.editor-title').boundingBox({ timeout: 60000 });
  // The editor's page is up once its timeline's scene buttons (this green) are drawn.
  const sceneGreen = () => {
    const screen = readScreen(fbDir);
    let n = 0;
    for (let y = editorAt.y; y < editorAt.y + editorAt.height; y += 2) {
      for (let x = editorAt.x; x < editorAt.x + editorAt.width; x += 2) n += screen.rgbAt(x, y) === 0xdcfce7 ? 1 : 0;
    }
    return n > 200;
  };
  await waitFor('the editor page on the screen', sceneGreen, 60000);
  await sleep(500);
  const from = { x: editorAt.x + Math.round(title.x + title.width / 2), y: editorAt.y + Math.round(title.y + title.height / 2) };
  xdo(display.name, 'mousemove', String(from.x), String(from.y));
  xdo(display.name, 'mousedown', '1');
  for (let step = 1; step <= 10; step++) {
    xdo(display.name, 'mousemove', String(from.x - step * 8), String(from.y + step * 5));
    await sleep(30);
  }
  xdo(display.name, 'mouseup', '1');
  const editorMoved = await waitFor('the editor to move', () => {
    const g = geometry(display.name, 'Quorvane Editor$');
    return g && (g.x !== editorAt.x || g.y !== editorAt.y) ? g : null;
  }, 10000).catch(() => geometry(display.name, 'Quorvane Editor$'));
  check('dragging the editor\'s header moves the editor window',
    Math.abs(editorMoved.x - editorAt.x + 80) <= 4 && Math.abs(editorMoved.y - editorAt.y - 50) <= 4,
    `${JSON.stringify(editorAt)} -> ${JSON.stringify(editorMoved)}`);
  await page.evaluate((l) => window.__QUORVANE__.invoke('plugin:window|close', { label: l }), label);
  await editorPage.close();
  await waitFor('the editor window closed', () => geometry(display.name, 'Quorvane Editor$') === null, 10000).catch(() => {});

  // Close asks the window to close: without a tray the program quits.
  if (again) {
    await sleep(500);
    const exited = new Promise((resolve) => app.child.once('exit', (code) => resolve(code)));
    await click('.window-toolbar button[aria-label="Close"]', again);
    const code = await Promise.race([exited, sleep(20000).then(() => 'still running')]);
    check('the close button ends the program', code === 0, String(code));
  }
} catch (e) {
  check('run', false, e.stack ?? String(e));
  if (display) saveScreen(fbDir, path.join(artifacts, 'window-frame-failed.png'));
} finally {
  await context?.close().catch(() => {});
  await stopApp(app);
  wm?.kill('SIGTERM');
  display?.child.kill('SIGTERM');
  removeHome(home);
}
finish();
