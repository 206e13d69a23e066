// The renderer's caption layers under Node.js: every caption template and
// preset, drawn over its whole item on the full composition, leaves nothing
// outside the box its layer sends to ffmpeg; items share a layer only when
// close in time, over their frames alone; frames without a caption are
// transparent; the pixels go out with straight (not premultiplied) alpha.
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = process.argv[2];
const lib = (name) => import(pathToFileURL(path.join(runtime, 'scripts/lib', name)).href);
const { createCanvas } = await import(pathToFileURL(path.join(runtime, 'node_modules/@napi-rs/canvas/index.js')).href);
const { CAPTION_TEMPLATES } = await lib('captionCatalog.mjs');
const { captionItems } = await lib('captionMotion.mjs');
const { captionDrawer, captionLayers } = await lib('captions.mjs');
const { buildAss } = await lib('ass.mjs');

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
// Every 4th frame of the item drawn alone on the full composition stays
// inside the box of its layer, which runs over the item's frames and shows it.
function insideItsLayer(items, what) {
  const layers = captionLayers(items, W, H, FPS, 60);
  assert.equal(layers.length, 1, what);
  const [layer] = layers;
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
  // The layer runs over the item's frames, and shows it.
  assert.deepEqual([layer.from, layer.to], [item.startFrame, item.startFrame + item.durationFrames], what);
  const mid = layer.frame(item.startFrame + 20);
  assert.equal(mid.length, layer.width * layer.height * 4);
  assert.ok(mid.some((v) => v !== 0), what);
  assert.ok(layer.x % 2 === 0 && layer.y % 2 === 0 && layer.width % 2 === 0 && layer.height % 2 === 0, what);
}

for (const template of CAPTION_TEMPLATES) {
  for (const presetId of Object.keys(template.presets)) {
    for (const [position, emoji] of [[{}, undefined], [{ positionX: 8, positionY: 92 }, '🔥']]) {
      const spec = { captions: [{ id: 't', templateId: template.id, presetId, overrides: position,
        items: [{ text: 'nice shot right there', startMs: 100, endMs: 1300, emoji, words: words(100, ['nice', 'shot', 'right', 'there']) }] }] };
      insideItsLayer(captionItems(spec, FPS), `${template.id}/${presetId} ${JSON.stringify(position)}`);
    }
  }
}
assert.ok(checked > 400, `only ${checked} frames drawn`);

// The intro title is drawn on the caption layer, fading in and out, and is
// then not burnt in as well; a reference burn without the layer keeps it.
const introSpec = { elements: [{ id: 'i', type: 'intro_title', enabled: true, text: 'TEAM WIPE IN THREE SECONDS FLAT\nGG', startMs: 0, endMs: 2000,
  position: { y: 0.12 }, style: { fontFamily: 'Impact', fontSize: 96, uppercase: true, depth: '3d' } }], segments: [] };
const introItems = captionItems(introSpec, FPS);
insideItsLayer(introItems, 'introSpec title');
const [introLayer] = captionLayers(introItems, W, H, FPS, 60);
assert.ok(introLayer.frame(0).every((v) => v === 0), 'the introSpec title fades in from nothing');
assert.equal(buildAss(introSpec, W, H, () => true, { captions: false }), null);
assert.match(buildAss(introSpec, W, H), /TEAM WIPE/);

// Items a second or less apart share a layer (transparent between them);
// one further off, or past the clip's end, does not; a full-frame template
// far from the others leaves their boxes small.
const item = (id, startMs, templateId = 'zivudorarizo-popular') => ({ id, templateId, items: [{ text: 'gg wp', startMs, endMs: startMs + 500 }] });
const spaced = captionLayers(captionItems({ captions: [item('a', 0), item('b', 1400), item('c', 4000, 'signal-glitch'), item('d', 9000)] }, FPS),
  W, H, FPS, 150);
assert.deepEqual(spaced.map((l) => [l.from, l.to]), [[0, 57], [120, 135]]);
assert.ok(spaced[0].frame(20).every((v) => v === 0));
assert.ok(spaced[0].frame(50).some((v) => v !== 0));
assert.deepEqual([spaced[1].width, spaced[1].height], [W, H]);
assert.ok(spaced[0].height < H / 3);

// The inactive words of the comic karaoke are white at 62 %: sent as white
// with alpha 158, not as grey (colour times alpha).
const [karaoke] = captionLayers(captionItems({ captions: [{ id: 'k', presetId: 'popular-01-hook-bubble',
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
