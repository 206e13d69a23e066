// The overlay drawings of scene.mjs in this browser, with the browser's
// canvas installed as the editor's preview installs it and the render's
// faces: window.__overlay.run() shows them on the page and answers their
// widths and looks, the reference's, the checks and each drawing as a PNG
// data URL.
import { setCanvasFactory, createCanvas } from './lib/canvasFactory.mjs';
import { captionItems } from './lib/captionMotion.mjs';
import { captionDrawer } from './lib/captionDrawing.mjs';
import { drawEffect, effectContext } from './lib/effects/draw.mjs';
import { compareLooks, drawScenes, lookOf } from './scene.mjs';

setCanvasFactory((w, h) => {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  return canvas;
});

const FACES = [['Anton', 'anton-latin-400-normal.woff2', '400'], ['Inter Variable', 'inter-latin-wght-normal.woff2', '100 900']];

async function run() {
  for (const [family, file, weight] of FACES) document.fonts.add(await new FontFace(family, `url(./fonts/${file})`, { weight }).load());
  const reference = await (await fetch('./reference.json')).json();
  const started = performance.now();
  const { widths, scenes } = drawScenes({ captionItems, captionDrawer, drawEffect, effectContext, createCanvas });
  const drawMs = performance.now() - started;
  const looks = {};
  const pngs = {};
  for (const [name, canvas] of Object.entries(scenes)) {
    looks[name] = lookOf(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height));
    pngs[name] = canvas.toDataURL('image/png');
    document.body.append(canvas);
  }
  const shown = { widths, looks };
  return { checks: compareLooks(shown, reference), widths, reference: reference.widths, drawMs, pngs };
}

window.__overlay = { run };
document.body.dataset.fixture = 'ready';
