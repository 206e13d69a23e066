// The renderer's own process lets go of the caption frames it has written
// to ffmpeg: the canvas hands their pixels over in memory the JavaScript
// engine does not count, so uncollected they would pile up by a frame's
// size each frame. 240 full-frame caption frames (8 MB each, 2 GB in all)
// are drawn; the Node process's resident memory, sampled from /proc while
// it runs, must stay within 95 MB of what it held before drawing (the
// layer's own two canvases of that size, the frames in flight and those
// written since the last collection; left to the engine it grows by 120).
// usage: node frame_memory_test.mjs <renderer runtime folder>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const runtime = path.resolve(process.argv[2]);
const work = mkdtempSync(path.join(tmpdir(), 'frame-memory-'));
const rss = (pid) => {
  try {
    return Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * 4096;
  } catch {
    return 0;
  }
};
const hasChildren = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim() !== '';
  } catch {
    return false;
  }
};

try {
  const made = spawnSync(path.join(runtime, 'bin/ffmpeg'), ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc2=s=320x240:r=30:d=8', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', 'src.mp4'], { cwd: work });
  assert.equal(made.status, 0, String(made.stderr));
  // The glitch template draws its scanlines over the whole frame, so its layer is the composition's size.
  const items = Array.from({ length: 8 }, (_, k) => ({ id: `c${k}`, text: 'signal lost', startMs: k * 1000, endMs: k * 1000 + 1000, enabled: true }));
  writeFileSync(path.join(work, 'spec.json'), JSON.stringify({
    format: '9:16', fps: 30, brand: { segmentHeaderEnabled: false, hudEnabled: false },
    sourceMedia: [{ id: 'main', type: 'video', width: 320, height: 240 }],
    segments: [{ id: 'a', sourceMediaId: 'main', sourceStartMs: 0, sourceEndMs: 8000, targetDurationMs: 8000,
      reframe: { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 } }],
    captions: [{ id: 'glitch', enabled: true, styleId: 'glitch_text_caption', items }],
  }));
  const { before, peak } = await new Promise((resolve, reject) => {
    const child = spawn(path.join(runtime, 'bin/node-linux-x64'), [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', 'spec.json',
      '--source', 'main=src.mp4', '--output', 'out.mp4'], { cwd: work, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    // By its first child (ffprobe) the process holds its modules and fonts; the frames come later.
    let start = 0;
    let top = 0;
    const timer = setInterval(() => {
      const now = rss(child.pid);
      if (!start && hasChildren(child.pid)) start = now;
      top = Math.max(top, now);
    }, 10);
    child.on('error', reject);
    child.on('exit', (code) => {
      clearInterval(timer);
      if (code === 0) resolve({ before: start, peak: top });
      else reject(new Error(`render failed: ${err.trim()}`));
    });
  });
  const mb = (v) => `${(v / 1e6).toFixed(0)} MB`;
  console.log(`renderer process: ${mb(before)} before drawing, peak ${mb(peak)}`);
  assert.ok(before > 0, 'the render started ffmpeg');
  assert.ok(peak - before < 95e6, `the renderer process grew by ${mb(peak - before)} while drawing`);
  console.log('frame memory: ok');
} finally {
  rmSync(work, { recursive: true, force: true });
}
