// A screened light effect late in a clip costs the render no more memory
// than the same effect early on: the frames before it are not decoded ahead
// and held while the effect's first frame waits for its picture (two scenes
// joined by a transition, the late flash in the second). Both renders run
// here, one after the other; the process tree's resident memory is sampled
// from /proc while each runs and the peaks are compared.
// usage: node effect_memory_test.mjs <renderer runtime folder>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const runtime = path.resolve(process.argv[2]);
const work = mkdtempSync(path.join(tmpdir(), 'effect-memory-'));

const readOr = (file) => {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};
function treeRss(pid) {
  let rss = 0;
  for (const all = [pid], k = { i: 0 }; k.i < all.length; k.i++) {
    const p = all[k.i];
    const statm = readOr(`/proc/${p}/statm`).split(' ');
    if (statm.length > 1) rss += Number(statm[1]) * 4096;
    const children = readOr(`/proc/${p}/task/${p}/children`).trim();
    if (children) all.push(...children.split(/\s+/).map(Number));
  }
  return rss;
}

// Renders two scenes of 12 s with the flash in scene `at` from `startMs`
// of it; the peak of the tree's RSS.
function render(name, at, startMs) {
  const scene = (id, from) => ({ id, sourceMediaId: 'main', sourceStartMs: from, sourceEndMs: from + 12000, targetDurationMs: 12000,
    reframe: { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 },
    effects: id === at ? [{ id: 'f', type: 'flash_white', startMs, durationMs: 400 }] : [] });
  const spec = {
    format: '1:1', fps: 20, brand: { segmentHeaderEnabled: false, hudEnabled: false },
    sourceMedia: [{ id: 'main', type: 'video', width: 1280, height: 720 }],
    segments: [scene('a', 0), scene('b', 12000)],
    transitions: [{ id: 't', type: 'impact_flash_fade', afterSegmentId: 'a', durationMs: 500 }],
  };
  writeFileSync(path.join(work, `${name}.json`), JSON.stringify(spec));
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', `${name}.json`,
      '--source', 'main=src.mp4', '--output', `${name}.mp4`], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    let peak = 0;
    child.stderr.on('data', (d) => (err += d));
    const timer = setInterval(() => (peak = Math.max(peak, treeRss(child.pid))), 20);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code === 0) resolve(peak);
      else reject(new Error(`render ${name} failed: ${err.trim()}`));
    });
  });
}

try {
  const made = spawnSync(path.join(runtime, 'bin/ffmpeg'), ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=s=1280x720:r=20:d=24', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '20', '-pix_fmt', 'yuv420p', 'src.mp4'], { cwd: work });
  assert.equal(made.status, 0, String(made.stderr));
  // 23 s in, at 20 frames a second: 440 frames of 1080 x 1080 (1.7 MB each) after the early flash.
  const early = await render('early', 'a', 1000);
  const late = await render('late', 'b', 11000);
  const mb = (v) => `${(v / 1e6).toFixed(0)} MB`;
  console.log(`peak memory: flash at 1 s ${mb(early)}, at 23 s ${mb(late)}, ratio ${(late / early).toFixed(2)}`);
  assert.ok(late < early * 1.25, `the late flash held ${mb(late - early)} more than the early one`);
  console.log('effect memory: ok');
} finally {
  rmSync(work, { recursive: true, force: true });
}
