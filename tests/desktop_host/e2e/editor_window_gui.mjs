// The real editor window in WebKitGTK on a private Xvfb display: the
// workspace (driven through the test bridge) opens a clip's editor from the
// library, the program creates window "editor-…", the editor page draws its
// timeline on the screen (read from the X server's frame buffer, not from the
// program), and closing the window takes it off the screen.
//
// usage: node editor_window_gui.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, readScreen, sampleClipForEditor, saveScreen, startDisplay, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'editor-gui-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function countColour(fbDir, rgb) {
  const screen = readScreen(fbDir);
  let n = 0;
  for (let y = 0; y < screen.height; y++) for (let x = 0; x < screen.width; x++) n += screen.rgbAt(x, y) === rgb ? 1 : 0;
  return n;
}

// The timeline's scene buttons are this green; nothing else on screen is.
const SCENE_GREEN = 0xdcfce7;

let display;
const fbDir = path.join(home, 'fb');
await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: async () => {
    display = await startDisplay(fbDir);
    env.DISPLAY = display.name;
  },
}, async (app, sampleId) => {
  const context = await launchChromium(uiDir, home);
  try {
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const { label } = await sampleClipForEditor(page, sampleId);
    const before = countColour(fbDir, SCENE_GREEN);
    await page.click('.clip-card >> nth=0 >> button[aria-label="Edit video"]');

    const windows = () => page.evaluate(() => window.__QUORVANE__.invoke('plugin:window|get_all_windows', {}));
    let labels = [];
    for (let i = 0; i < 100 && !labels.includes(label); i++) {
      labels = await windows();
      if (!labels.includes(label)) await sleep(100);
    }
    check('the library opens a window labelled for the clip', labels.includes(label), JSON.stringify(labels));

    let drawn = 0;
    for (let i = 0; i < 600 && drawn < 2000; i++) {
      drawn = countColour(fbDir, SCENE_GREEN);
      if (drawn < 2000) await sleep(100);
    }
    check('the editor page draws its timeline in the WebKitGTK window', before === 0 && drawn >= 2000, `${before} -> ${drawn}`);
    saveScreen(fbDir, path.join(artifacts, 'editor-window-webkit.png'));

    // A second open brings the same window forward instead of making another.
    await page.click('.clip-card >> nth=0 >> button[aria-label="Edit video"]');
    await sleep(500);
    check('opening it again reuses the window', (await windows()).filter((l) => l === label).length === 1);

    await page.evaluate((l) => window.__QUORVANE__.invoke('plugin:window|close', { label: l }), label);
    for (let i = 0; i < 100 && (await windows()).includes(label); i++) await sleep(100);
    check('closing the editor window removes it', !(await windows()).includes(label));
    let left = drawn;
    for (let i = 0; i < 100 && left > 0; i++) {
      left = countColour(fbDir, SCENE_GREEN);
      if (left > 0) await sleep(100);
    }
    check('and takes it off the screen', left === 0, `${left}`);
  } finally {
    await context.close();
  }
});
display?.child.kill('SIGTERM');
finish();
