// The shipped renderer with everything a typical clip carries (captions, an
// overlay effect, a transition, music and a logo) against the single ffmpeg
// command that crops, scales and burns the same subtitles from the same
// source segment, run in pairs in the same run, taking turns going first. Targets: the median ratio of
// the pairs at most 2.0, and the renderer at least real time.
// Usage: node bench/clip_render/render_overlays_bench.mjs <build folder> [pairs]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [buildArg, pairsArg] = process.argv.slice(2);
if (!buildArg) {
  console.error('usage: render_overlays_bench.mjs <build folder> [pairs]');
  process.exit(2);
}
const runtime = path.resolve(buildArg, 'share/quorvane/renderer-runtime');
const pairs = Number(pairsArg ?? 3);
const work = mkdtempSync(path.join(tmpdir(), 'render-overlays-bench-'));
const { buildAss } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/ass.mjs')).href);

function run(program, args, cwd = work) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync(program, args, { cwd, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program} failed: ${r.stderr.trim().split('\n').pop()}`);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

try {
  run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1920x1080:r=30:d=40', '-f', 'lavfi', '-i',
    'sine=f=300:d=40', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '60', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'src.mp4']);
  run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'aevalsrc=0.4*sin(2*PI*220*t):s=48000:d=8', 'music.wav']);
  run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0xF43F5E:s=240x120', '-frames:v', '1', 'logo.png']);

  const items = Array.from({ length: 30 }, (_, k) => {
    const start = k * 1000 + 100;
    const words = ['nice', 'shot', 'right', 'there'].map((text, i) => ({ text, startMs: start + i * 250, endMs: start + i * 250 + 220 }));
    return { id: `c${k}`, text: 'nice shot right there', startMs: start, endMs: start + 1000, enabled: true, words };
  });
  const palette = { primary: '#22D3EE', secondary: '#1E293B', accent: '#FACC15', danger: '#FB1749' };
  const reframe = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };
  const segment = (id, from, to) => ({ id, type: 'combat_payoff', sourceMediaId: 'main', sourceStartMs: from, sourceEndMs: to,
    targetDurationMs: to - from, intensity: 1, title: '', subtitle: '', palette, markers: [], reframe,
    effects: id === 'a' ? [{ id: 'flash', type: 'flash_white', startMs: 4000, durationMs: 600 }] : [] });
  const spec = {
    format: '9:16', fps: 30, brand: { segmentHeaderEnabled: false, hudEnabled: false },
    sourceMedia: [{ id: 'main', type: 'video', width: 1920, height: 1080 }],
    segments: [segment('a', 5000, 20000), segment('b', 20000, 35000)],
    transitions: [{ id: 't', type: 'impact_flash_fade', afterSegmentId: 'a', durationMs: 500 }],
    captions: [{ id: 'main-captions', enabled: true, presetId: 'popular-01-hook-bubble', items }],
    music: { id: 'm', src: path.join(work, 'music.wav'), volume: 0.4, ducking: { enabled: true, duckTo: 0.15 } },
    elements: [{ id: 'logo', type: 'logo', enabled: true, startMs: 0, endMs: 30000, position: { x: 0.74, y: 0.04 },
      size: { width: 0.2, height: 0.06 }, media: { src: path.join(work, 'logo.png'), fit: 'contain', opacity: 0.9 } }],
  };
  writeFileSync(path.join(work, 'spec.json'), JSON.stringify(spec));
  // The reference burns the same subtitle document with the same faces.
  const ass = buildAss({ ...spec, segments: spec.segments.map((s) => ({ ...s, outputMs: s.targetDurationMs })) }, 1080, 1920);
  writeFileSync(path.join(work, 'ref.ass'), ass);
  symlinkSync(path.join(runtime, 'fonts'), path.join(work, 'fonts'));

  const ratios = [];
  const ours = [];
  for (let k = 0; k < pairs; k++) {
    const renderer = () => run(path.join(runtime, 'bin/node-linux-x64'), [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', 'spec.json',
      '--source', `main=${path.join(work, 'src.mp4')}`, '--output', 'ours.mp4']);
    const plain = () => run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-ss', '5', '-t', '30', '-i', 'src.mp4',
      '-vf', 'crop=608:1080:656:0,scale=1080:1920,subtitles=filename=ref.ass:fontsdir=fonts', '-c:v', 'libx264', '-preset', 'veryfast',
      '-crf', '20', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '160k', '-movflags', '+faststart', 'ref.mp4']);
    // The two take turns going first.
    let a, b;
    if (k % 2 === 0) { a = renderer(); b = plain(); } else { b = plain(); a = renderer(); }
    ratios.push(a / b);
    ours.push(a);
    console.log(`pair ${k + 1}: renderer ${a.toFixed(2)} s, plain ffmpeg ${b.toFixed(2)} s, ratio ${(a / b).toFixed(2)}`);
  }
  const median = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  console.log(`median ratio ${median(ratios).toFixed(2)} (target <= 2.0); renderer ${(30 / median(ours)).toFixed(2)}x real time (target >= 1)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
