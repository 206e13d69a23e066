// The shipped renderer with everything a typical clip carries (captions, an
// overlay effect, a transition, music and a logo) against the single ffmpeg
// command that crops, scales and burns the same subtitles from the same
// source segment, run in pairs in the same run, taking turns going first.
// Each side writes a fresh file (the previous output is removed first).
// Each side's process tree is sampled from /proc in the same way while it
// runs: the peak over the samples of its processes' resident memory (RSS)
// summed at each sample, the same peak of their proportional share (PSS,
// where the processes' shared library pages count once), and their CPU time.
// Targets: the median of the pairs' wall-time ratios at most 1.5, of their
// peak-memory ratios at most 1.3, and the renderer at least real time.
// Usage: node bench/clip_render/render_overlays_bench.mjs <build folder> [pairs]
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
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

const PAGE = 4096;
const TICK = 100;
const readOr = (file, fallback) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
};
// The process `pid` and its descendants, started from any of their threads.
function tree(pid) {
  const all = [pid];
  for (let k = 0; k < all.length; k++) {
    let threads = [];
    try {
      threads = readdirSync(`/proc/${all[k]}/task`);
    } catch {}
    for (const t of threads) {
      const kids = readOr(`/proc/${all[k]}/task/${t}/children`, '').trim();
      if (kids) all.push(...kids.split(/\s+/).map(Number));
    }
  }
  return all;
}
const pss = (pid) => Number(/^Pss:\s+(\d+) kB/m.exec(readOr(`/proc/${pid}/smaps_rollup`, ''))?.[1] ?? 0) * 1024;

// Runs a program that writes `output` (removed first), sampling its process
// tree every 20 ms: wall seconds, the peaks of the summed RSS and PSS (bytes)
// and the CPU seconds each process was last seen with, summed.
function measured(program, args, output, cwd = work) {
  rmSync(path.join(cwd, output), { force: true });
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(program, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    let peak = 0;
    let peakPss = 0;
    const cpu = new Map();
    const sample = () => {
      let rss = 0;
      let shares = 0;
      for (const pid of tree(child.pid)) {
        const statm = readOr(`/proc/${pid}/statm`, '').split(' ');
        if (statm.length > 1) rss += Number(statm[1]) * PAGE;
        shares += pss(pid);
        const stat = readOr(`/proc/${pid}/stat`, '');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.length > 13) cpu.set(pid, (Number(fields[11]) + Number(fields[12])) / TICK);
      }
      peak = Math.max(peak, rss);
      peakPss = Math.max(peakPss, shares);
    };
    const timer = setInterval(sample, 20);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code !== 0) reject(new Error(`${program} failed: ${err.trim().split('\n').pop()}`));
      else resolve({ wall: Number(process.hrtime.bigint() - t0) / 1e9, peak, pss: peakPss, cpu: [...cpu.values()].reduce((a, b) => a + b, 0) });
    });
  });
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

  const ratios = { wall: [], peak: [], pss: [], cpu: [] };
  const ours = [];
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${spawnSync('nproc', { encoding: 'utf8' }).stdout.trim()} processors`);
  for (let k = 0; k < pairs; k++) {
    const renderer = () => measured(path.join(runtime, 'bin/node-linux-x64'), [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', 'spec.json',
      '--source', `main=${path.join(work, 'src.mp4')}`, '--output', 'ours.mp4'], 'ours.mp4');
    const plain = () => measured('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-ss', '5', '-t', '30', '-i', 'src.mp4',
      '-vf', 'crop=608:1080:656:0,scale=1080:1920,subtitles=filename=ref.ass:fontsdir=fonts', '-c:v', 'libx264', '-preset', 'veryfast',
      '-crf', '20', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '160k', '-movflags', '+faststart', 'ref.mp4'], 'ref.mp4');
    // The two take turns going first.
    let a, b;
    if (k % 2 === 0) { a = await renderer(); b = await plain(); } else { b = await plain(); a = await renderer(); }
    for (const key of Object.keys(ratios)) ratios[key].push(a[key] / b[key]);
    ours.push(a.wall);
    const mb = (v) => `${(v / 1e6).toFixed(0)} MB`;
    console.log(`pair ${k + 1}: renderer ${a.wall.toFixed(2)} s, ${a.cpu.toFixed(1)} s CPU, RSS ${mb(a.peak)}, PSS ${mb(a.pss)}; `
      + `plain ffmpeg ${b.wall.toFixed(2)} s, ${b.cpu.toFixed(1)} s CPU, RSS ${mb(b.peak)}, PSS ${mb(b.pss)}; `
      + `ratios wall ${(a.wall / b.wall).toFixed(2)}, CPU ${(a.cpu / b.cpu).toFixed(2)}, RSS ${(a.peak / b.peak).toFixed(2)}, `
      + `PSS ${(a.pss / b.pss).toFixed(2)}; load ${loadavg()[0].toFixed(1)}`);
  }
  const median = (v) => {
    const s = [...v].sort((x, y) => x - y);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  console.log(`median ratios: wall ${median(ratios.wall).toFixed(2)} (target <= 1.5), peak memory of the process tree `
    + `by RSS ${median(ratios.peak).toFixed(2)} (target <= 1.3), by PSS ${median(ratios.pss).toFixed(2)}, CPU ${median(ratios.cpu).toFixed(2)}; `
    + `renderer ${(30 / median(ours)).toFixed(2)}x real time (target >= 1); load average now ${loadavg()[0].toFixed(1)}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
