// The intro-title box in the real WebKitGTK editor window on a private Xvfb
// display, typed into with XTest (xdotool): thirty characters at 60 per
// second, a click elsewhere at once and Ctrl+S. WebKitGTK sends a click past
// keys still queued, so a page that is slow per key loses the last ones;
// the saved edit project must hold them all. Element places come from the
// same editor page laid out in Chromium at the window's size.
//
// usage: node editor_typing_window_gui.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, poll, sampleClipForEditor, startDisplay, windowPng, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'editor-typing-gui-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TYPED = 'Clutch elimination at the end!';

let display;
const fbDir = path.join(home, 'fb');
function xdotool(...args) {
  const out = spawnSync('xdotool', args, { encoding: 'utf8', env: { ...process.env, DISPLAY: display.name }, timeout: 60000 });
  if (out.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${out.stderr}`);
  return out.stdout;
}
function editorWindow() {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', 'Quorvane Editor$').trim().split('\n')[0];
  const shell = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: async () => {
    display = await startDisplay(fbDir);
    env.DISPLAY = display.name;
  },
}, async (app, sampleId) => {
  const context = await launchChromium(uiDir, home);
  try {
    const main = await context.newPage();
    await main.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const { clipId, label } = await sampleClipForEditor(main, sampleId);
    await main.click('.clip-card >> nth=0 >> button[aria-label="Edit video"]');
    const win = editorWindow();

    // The same editor in Chromium at the window's size: where each element lies.
    const twin = await context.newPage();
    await twin.setViewportSize({ width: win.width, height: win.height });
    const query = new URLSearchParams({ 'editor-task': sampleId, 'editor-title': 'Sample clip', 'editor-clip': clipId });
    await twin.goto(`${app.origin}/?${query}#qv-bridge-token=${app.token}&qv-window=${encodeURIComponent(label)}`);
    await twin.waitForSelector('.editor-page .timeline-ruler', { timeout: 60000 });
    // Give the window's page the time to draw the same editor.
    await sleep(3000);
    const at = async (selector) => {
      const box = await twin.locator(selector).first().boundingBox();
      return [String(Math.round(win.x + box.x + box.width / 2)), String(Math.round(win.y + box.y + box.height / 2))];
    };
    const clickBoth = async (selector) => {
      xdotool('mousemove', ...(await at(selector)), 'click', '1');
      await twin.click(selector);
      await sleep(800);
    };
    await clickBoth('.rail-button:has-text("Elements")');
    await clickBoth('.element-row:has-text("Intro title")');
    const box = '[aria-label="Intro title text"]';
    await twin.waitForSelector(box, { timeout: 10000 });
    const elsewhere = await at('[aria-label="Element detail"] h2');

    xdotool('mousemove', ...(await at(box)), 'click', '1');
    await sleep(800);
    xdotool('key', 'ctrl+a', 'BackSpace');
    await sleep(800);
    xdotool('type', '--delay', '16', TYPED);
    xdotool('mousemove', ...elsewhere, 'click', '1');
    xdotool('key', 'ctrl+s');

    const saved = await poll(async () => {
      const stored = await main.evaluate(([localId, clip]) => window.__QUORVANE__.invoke('load_edit_project', { localId, clipId: clip }),
        [sampleId, clipId]);
      return (stored?.editProject?.spec?.elements ?? []).find((e) => e?.type === 'intro_title')?.text ?? null;
    }, (text) => text === TYPED, 30000);
    writeFileSync(path.join(artifacts, 'editor-typing-webkit.png'), windowPng(fbDir, win));
    check('typed fast into the window and clicked away at once, the saved project holds every character', saved === TYPED,
      JSON.stringify(saved));
  } finally {
    await context.close();
  }
});
display?.child.kill('SIGTERM');
finish();
