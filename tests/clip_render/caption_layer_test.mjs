// The renderer's caption layer under Node.js: every caption template and
// preset, drawn over its whole item on the full composition, leaves nothing
// outside the box the layer sends to ffmpeg; frames without a caption are
// transparent; the pixels go out with straight (not premultiplied) alpha.
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = process.argv[2];
const lib = (name) => import(pathToFileURL(path.join(runtime, 'scripts/lib', name)).href);
const { createCanvas } = await import(pathToFileURL(path.join(runtime, 'node_modules/@napi-rs/canvas/index.js')).href);
const { CAPTION_TEMPLATES } = await lib('captionCatalog.mjs');
const { captionItems } = await lib('captionMotion.mjs');
const { captionDrawer, captionLayer } = await lib('captions.mjs');

const [W, H, FPS] = [1080, 1920, 30];
const words = (startMs, list) => list.map((text, k) => ({ text, startMs: startMs + k * 240, endMs: startMs + (k + 1) * 240 }));

// Rows and columns of a full-size frame that hold any drawn pixel.
function drawnBox(rgba) {
  // One pixel a word: alpha in the top byte (little-endian).
  const px = new Uint32Array(rgba.buffer, rgba.byteOffset, W * H);
  let [top, bottom, left, right] = [H, -1, W, -1];
  for (let y = 0; y < H; y++) {
    const row = y * W;
    for (let x = 0; x < W; x++) {
      if (px[row + x] >>> 24 === 0) continue;
      [top, bottom, left, right] = [Math.min(top, y), Math.max(bottom, y), Math.min(left, x), Math.max(right, x)];
    }
  }
  return { top, bottom, left, right };
}

const full = createCanvas(W, H);
const g = full.getContext('2d');
let checked = 0;
for (const template of CAPTION_TEMPLATES) {
  for (const presetId of Object.keys(template.presets)) {
    for (const [position, emoji] of [[{}, undefined], [{ positionX: 8, positionY: 92 }, '🔥']]) {
      const spec = { captions: [{ id: 't', templateId: template.id, presetId, overrides: position,
        items: [{ text: 'nice shot right there', startMs: 100, endMs: 1300, emoji, words: words(100, ['nice', 'shot', 'right', 'there']) }] }] };
      const items = captionItems(spec, FPS);
      const layer = captionLayer(items, W, H, FPS, 60);
      const what = `${template.id}/${presetId} ${JSON.stringify(position)}`;
      assert.ok(layer, what);
      const drawer = captionDrawer(W, H, FPS);
      const item = items[0];
      for (let f = 0; f < item.durationFrames; f += 4) {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.clearRect(0, 0, W, H);
        drawer.draw(g, item, f);
        const box = drawnBox(g.getImageData(0, 0, W, H).data);
        if (box.bottom < 0) continue;
        assert.ok(box.top >= layer.y && box.bottom < layer.y + layer.height && box.left >= layer.x && box.right < layer.x + layer.width,
          `${what} frame ${f}: drawn ${JSON.stringify(box)} outside ${JSON.stringify({ x: layer.x, y: layer.y, w: layer.width, h: layer.height })}`);
        checked += 1;
      }
      // Before and after the item nothing shows; during it something does.
      for (const n of [0, item.startFrame + item.durationFrames, 59]) assert.ok(layer.frame(n).every((v) => v === 0), `${what} frame ${n}`);
      const mid = layer.frame(item.startFrame + 20);
      assert.equal(mid.length, layer.width * layer.height * 4);
      assert.ok(mid.some((v) => v !== 0), what);
      assert.ok(layer.x % 2 === 0 && layer.y % 2 === 0 && layer.width % 2 === 0 && layer.height % 2 === 0, what);
    }
  }
}
assert.ok(checked > 400, `only ${checked} frames drawn`);

// The inactive words of the comic karaoke are white at 62 %: sent as white
// with alpha 158, not as grey (colour times alpha).
const karaoke = captionLayer(captionItems({ captions: [{ id: 'k', presetId: 'popular-01-hook-bubble',
  items: [{ text: 'one two', startMs: 0, endMs: 2000, words: [{ text: 'one', startMs: 0, endMs: 1000 }, { text: 'two', startMs: 1000, endMs: 2000 }] }] }] }, FPS),
W, H, FPS, 60);
const px = karaoke.frame(45);
let seen = 0;
for (let i = 0; i < px.length; i += 4) {
  if (px[i + 3] < 150 || px[i + 3] > 166) continue;
  if (px[i] > 245 && px[i + 1] > 245 && px[i + 2] > 245) seen += 1;
}
assert.ok(seen > 200, `white at 62 % found at ${seen} pixels`);
console.log(`caption layer: ${checked} frames inside their boxes`);
