// The clip editor's timeline compiler on a large spec: 40 scenes (each with
// markers, three effects and a sound), 400 caption items of 8 timed words,
// transitions after every scene, music with ducking. Compiles it repeatedly
// after a warm-up and prints the median and 95th percentile per compile with
// their ratio to the 2 ms target, plus a small spec's time for comparison.
//
// usage: node timeline_compile_bench.mjs <ui folder with node_modules> [runs]
import { createRequire } from 'node:module';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

const [uiArg, runsArg] = process.argv.slice(2);
const uiDir = path.resolve(uiArg ?? 'quorvane_app/ui');
const runs = Number(runsArg ?? 500);
const TARGET_MS = 2;

// Bundle the TypeScript model in memory with the UI's own esbuild.
const require = createRequire(path.join(uiDir, 'package.json'));
const esbuild = require('esbuild');
const bundled = await esbuild.build({
  entryPoints: [path.join(uiDir, 'src/editor/model/index.ts')], bundle: true, format: 'esm', platform: 'node', write: false,
});
const model = await import(`data:text/javascript;base64,${Buffer.from(bundled.outputFiles[0].text).toString('base64')}`);

function bigSpec() {
  const spec = model.demoSpec();
  const palette = spec.segments[0].palette;
  const effects = ['flash_white', 'kill_caption', 'speed_lines'];
  spec.segments = Array.from({ length: 40 }, (_, s) => ({
    id: `scene-${s}`, type: 'combat_payoff', sourceMediaId: spec.sourceMedia[0].id, sourceStartMs: s * 2500, sourceEndMs: s * 2500 + 2400,
    targetDurationMs: 2400 + (s % 3) * 35, intensity: 1 + (s % 5), title: `Scene ${s}`, subtitle: '', palette,
    markers: [{ id: `m${s}a`, type: 'hook', atMs: 100, label: 'hook' }, { id: `m${s}b`, type: 'kill', atMs: 1700, label: 'KILL' }],
    effects: effects.map((type, e) => ({ id: `fx-${s}-${e}`, type, startMs: e * 500, durationMs: 600, priority: e, params: { strength: 3 } })),
  }));
  spec.transitions = spec.segments.map((s, i) => ({ id: `t${i}`, type: 'hud_wipe_cut', afterSegmentId: s.id, durationMs: 500 }));
  spec.soundEffects = spec.segments.map((s, i) => ({ id: `sfx${i}`, type: 'hit', segmentId: s.id, offsetMs: 1700, durationMs: 400, src: 'hit.wav', volume: 0.8 }));
  spec.captions = [{
    id: 'main', language: 'en', enabled: true, templateId: 'zivudorarizo-popular', templateVersion: '1.0.0', presetId: 'popular-01-hook-bubble',
    overrides: { entryLeadFrames: 2 },
    items: Array.from({ length: 400 }, (_, c) => {
      const startMs = c * 240;
      return {
        id: `cap-${c}`, text: 'one two three four five six seven eight', startMs, endMs: startMs + 240, timestampMs: startMs, confidence: 0.9,
        emphasis: c % 7 === 0, enabled: true, overrides: c % 10 === 0 ? { fontSize: 90 } : {},
        words: Array.from({ length: 8 }, (_, w) => ({ text: `w${w}`, startMs: startMs + w * 30, endMs: startMs + w * 30 + 30, confidence: 0.9 })),
      };
    }),
  }];
  return spec;
}

function measure(spec) {
  for (let i = 0; i < 50; i += 1) model.compileTimeline(spec);
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const t0 = performance.now();
    model.compileTimeline(spec);
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)] };
}

const big = bigSpec();
const timeline = model.compileTimeline(big);
const counts = timeline.tracks.map((t) => `${t.id} ${t.items.length}`).join(', ');
const large = measure(big);
const small = measure(model.demoSpec());
console.log(`spec: 40 scenes, 400 captions x 8 words -> ${timeline.durationFrames} frames (${counts})`);
console.log(`compile, large spec: median ${large.median.toFixed(3)} ms, p95 ${large.p95.toFixed(3)} ms over ${runs} runs`);
console.log(`target ${TARGET_MS} ms: median ratio ${(large.median / TARGET_MS).toFixed(3)}, p95 ratio ${(large.p95 / TARGET_MS).toFixed(3)}`);
console.log(`compile, demo spec (4 scenes, 11 captions): median ${small.median.toFixed(3)} ms; large/demo ${(large.median / small.median).toFixed(1)}x`);
process.exitCode = large.median < TARGET_MS ? 0 : 1;
