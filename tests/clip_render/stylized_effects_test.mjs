// The stylized overlay effects' drawings on the 2D canvas: hostile parameters
// (unreadable colours, counts and radii out of range, one-frame items) never
// fail a render or paint a colour left over on the canvas (nor do unreadable
// colours in the light effects'), and the phases the
// editor shows hold: the flame wipe's black around its flames and the pixel
// dissolve's full cover at the start and nothing left at the end.
//
// usage: node stylized_effects_test.mjs <renderer-runtime folder>
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = process.argv[2];
const lib = (file) => import(pathToFileURL(path.join(runtime, 'scripts/lib', file)).href);
const { createCanvas } = await import(pathToFileURL(path.join(runtime, 'node_modules/@napi-rs/canvas/index.js')).href);
await lib('canvasFonts.mjs');
const { DRAW } = await lib('effects/stylized.mjs');
const { DRAW: LIGHT } = await lib('effects/flash.mjs');

const [W, H] = [270, 480];
const canvas = createCanvas(W, H);
const g = canvas.getContext('2d');

// One frame of `type` on a cleared canvas whose fill and stroke are left red,
// as a previous drawing would leave them; returns the RGBA pixels.
function frame(type, { t = 10, d = 60, color = '#22D3EE', accent = '#FB1749', p = {}, item = {}, draw = DRAW[type] } = {}) {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, W, H);
  g.fillStyle = '#FF0000';
  g.strokeStyle = '#FF0000';
  g.save();
  draw(g, { item: { effectType: type, label: '', strength: 3, params: p, ...item }, t, d, fps: 30, w: W, h: H, color, accent, power: 0.9, p });
  g.restore();
  return g.getImageData(0, 0, W, H).data;
}

const reds = (px) => {
  let n = 0;
  for (let i = 0; i < px.length; i += 4) if (px[i] > 200 && px[i + 1] < 40 && px[i + 2] < 40 && px[i + 3] > 200) n++;
  return n;
};
const alphaShare = (px, test) => {
  let n = 0;
  for (let i = 3; i < px.length; i += 4) if (test(px[i])) n++;
  return n / (px.length / 4);
};

const TYPES = ['signal_break', 'loot_shine_reveal', 'shockwave_distort', 'manga_speed_tunnel', 'anime_flame_wipe', 'comic_halftone',
  'light_leak_transition', 'pixel_dissolve_reveal', 'thermal_killcam', 'crt_signal_break', 'three_rank_card'];
assert.deepEqual(Object.keys(DRAW).sort(), [...TYPES].sort());

const HOSTILE = [
  { name: 'unreadable colours', color: 'not a colour', accent: 'rgb(1,2)', p: { backgroundColor: '#GGG', leakColorA: 'nope', leakColorB: '#12' } },
  { name: 'counts and radii out of range', p: { barCount: -4, lineCount: 0, particleCount: 1e9 / 1e9, blockCount: 0, innerRadius: 2, outerRadius: 0.1,
    motionSpeed: -3, scanlineOpacity: 7, waitFrames: 0, burstFrames: 0, emberFrames: 0, focusX: -1, focusY: 3 } },
  { name: 'a one-frame item', d: 1, t: 0 },
  { name: 'frames past the item', d: 20, t: 45 },
  { name: 'long texts', p: { label: 'A VERY LONG LABEL THAT WRAPS OVER THE CARD '.repeat(4), title: 'X'.repeat(80), statValue: '' } },
];
for (const type of TYPES) {
  for (const c of HOSTILE) {
    for (const t of c.t !== undefined ? [c.t] : [0, 3, 12, 40, 59]) {
      const px = frame(type, { ...c, t });
      assert.equal(reds(px), 0, `${type}, ${c.name}, frame ${t}: paints the canvas's leftover colour`);
    }
  }
}

for (const type of Object.keys(LIGHT)) {
  const px = frame(type, { ...HOSTILE[0], draw: LIGHT[type] });
  assert.equal(reds(px), 0, `${type}, unreadable colours: paints the canvas's leftover colour`);
}

// The flame wipe: black before and after its flames, the flames' sheets between.
const flame = (t) => frame('anime_flame_wipe', { t, d: 120, color: '#FF247F', accent: '#FBFF3D' });
for (const t of [0, 25, 104, 119]) {
  const px = flame(t);
  assert.ok(px[0] === 0 && px[1] === 0 && px[2] === 0 && px[3] === 255 && alphaShare(px, (a) => a === 255) === 1, `flame wipe frame ${t} is black`);
}
assert.ok(alphaShare(flame(50), (a) => a === 255) === 1, 'the flames cover the picture at their peak');
assert.ok(alphaShare(flame(100), (a) => a < 255) === 1, 'the flames fade out before the closing black');

// The pixel dissolve: every block up at its first frame, none at its last.
assert.equal(alphaShare(frame('pixel_dissolve_reveal', { t: 0, d: 40 }), (a) => a === 255), 1);
assert.equal(alphaShare(frame('pixel_dissolve_reveal', { t: 39, d: 40 }), (a) => a > 0), 0);

console.log(`ok   ${TYPES.length} stylized effects draw through hostile parameters and keep their phases`);
