// The renderer's effect layer streams under Node.js: items gathered into as
// few streams as keep their stacking, spans merged, and the frames drawn
// into a stream (screened light over black, normal layers with straight
// alpha, nothing where no item is seen).
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = process.argv[2];
const lib = (name) => import(pathToFileURL(path.join(runtime, 'scripts/lib', name)).href);
const { layerStreams } = await lib('plan.mjs');
const { effectStreamFrames } = await lib('effects/index.mjs');

const item = (effectType, from, to) => ({ item: { id: `${effectType}@${from}`, effectType, startFrame: from, durationFrames: to - from, params: {} }, from, to });
const shape = (streams) => streams.map((s) => [s.blend, s.items.map((e) => e.item.id), s.spans]);

// Same blending, apart or overlapping: one stream, spans merged where they touch.
assert.deepEqual(shape(layerStreams([item('flash_white', 0, 10), item('white_flash_bloom', 5, 20), item('impact_zoom_blur', 40, 50)])),
  [['screen', ['flash_white@0', 'white_flash_bloom@5', 'impact_zoom_blur@40'], [[0, 20], [40, 50]]]]);
// A light effect over an opaque one seen at the same time stays above it, in a stream of its own on top; the
// ones after it join that stream.
assert.deepEqual(shape(layerStreams([item('flash_white', 0, 10), item('kill_caption', 5, 30), item('white_flash_bloom', 20, 25),
  item('impact_zoom_blur', 60, 70), item('replay_badge', 80, 90)])), [
  ['screen', ['flash_white@0'], [[0, 10]]],
  ['normal', ['kill_caption@5', 'replay_badge@80'], [[5, 30], [80, 90]]],
  ['screen', ['white_flash_bloom@20', 'impact_zoom_blur@60'], [[20, 25], [60, 70]]],
]);
assert.deepEqual(layerStreams([]), []);

// Frames: 8 x 6, a flash of 9 frames seen from its first frame on.
const [w, h, fps] = [8, 6, 30];
const flash = item('flash_white', 2, 11);
const frames = (stream) => [...effectStreamFrames(stream, { w, h, fps })];
const screen = frames({ blend: 'screen', items: [flash], spans: [[2, 11]] });
assert.equal(screen.length, 9);
assert.ok(screen[0].every((v) => v === 0), 'nothing is seen at opacity 0');
for (const f of screen.slice(1)) {
  assert.equal(f.length, w * h * 4);
  for (let i = 3; i < f.length; i += 4) assert.equal(f[i], 255, 'a screen frame is opaque (light over black)');
}
// At the peak the centre is white at the flash's opacity (0.92 x power for strength 4).
const centre = (f) => ((Math.floor(0.44 * h) * w + w / 2) * 4);
const peak = 0.92 * (0.72 + (0.28 * 4) / 5);
assert.ok(Math.abs(screen[3][centre(screen[3])] - 255 * peak) <= 3, `centre ${screen[3][centre(screen[3])]}`);
// The same item as a normal layer: straight alpha at the opacity, the colour unscaled.
const normal = frames({ blend: 'normal', items: [flash], spans: [[2, 11]] });
const px = normal[3].subarray(centre(normal[3]), centre(normal[3]) + 4);
assert.ok(px[0] >= 250 && Math.abs(px[3] - 255 * peak) <= 3, `normal centre ${[...px]}`);
// Two flashes seen together screen into one frame brighter than either.
const twice = frames({ blend: 'screen', items: [flash, item('flash_white', 2, 11)], spans: [[2, 11]] });
assert.ok(twice[3][centre(twice[3])] > screen[3][centre(screen[3])]);
console.log('layer streams: ok');
