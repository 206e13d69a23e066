// The renderer's door check of a video spec against the declared shape: the
// spec the analysis writes passes, an unknown or mistyped member anywhere is
// refused with one line naming it, before anything is rendered.
// usage: node spec_shape_test.mjs <renderer runtime folder> <analysis video-spec.json>
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = path.resolve(process.argv[2]);
const { SpecError, checkSpec } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/plan.mjs')).href);
const { shapeFault } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/specShape.mjs')).href);

const analysed = JSON.parse(readFileSync(process.argv[3], 'utf8'));
assert.equal(shapeFault(analysed, 'VideoSpec'), null);
const sources = new Map(analysed.sourceMedia.map((m) => [m.id, '/v/a.mp4']));
assert.equal(checkSpec(analysed, sources).length, analysed.segments.length);

const segment = { id: 's', sourceStartMs: 0, sourceEndMs: 1000, targetDurationMs: 1000 };
for (const [spec, line] of [
  [{ fsp: 30 }, '`fsp`: unknown member'],
  [{ segments: [segment, { ...segment, efects: [] }] }, '`segments[1].efects`: unknown member'],
  [{ fps: '30' }, '`fps`: invalid type: string "30", expected a number'],
  [{ segments: [{ ...segment, effects: [{ startMs: true }] }] }, '`segments[0].effects[0].startMs`: invalid type: boolean `true`, expected a number'],
  [{ brand: { colors: null } }, '`brand.colors`: invalid type: null, expected struct BrandColors'],
  [{ captions: [{ items: [{ words: [{ confidence: 'high' }] }] }] },
    '`captions[0].items[0].words[0].confidence`: invalid type: string "high", expected a number or null'],
  // Open objects take anything.
  [{ segments: [{ ...segment, effects: [{ params: { any: [1, { x: null }] } }] }] }, null],
]) {
  assert.equal(shapeFault(spec, 'VideoSpec'), line, JSON.stringify(spec));
}

// At the door: one line, a SpecError (bad input), before the segments are looked at.
assert.throws(() => checkSpec({ segments: [{ ...segment, sourceStartMs: '0' }] }, sources), (e) => e instanceof SpecError &&
  e.message === 'bad video spec: `segments[0].sourceStartMs`: invalid type: string "0", expected a number; correct or remove that member');
console.log('spec shape: ok');
