// The clip's sound lines up with its picture: the picture and the sound are
// encoded apart and joined, so a source whose tone bursts start on the same
// frames as its white flashes is rendered as two cut scenes, and in the clip
// each burst must start within 5 ms of its flash (AAC's own start-up delay
// alone would put it 21 ms late).
// usage: node sound_sync_test.mjs <renderer runtime folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const runtime = path.resolve(process.argv[2]);
const ffmpeg = path.join(runtime, 'bin/ffmpeg');
const work = mkdtempSync(path.join(tmpdir(), 'sound-sync-'));
const ffmpegOut = (args, encoding) => {
  const r = spawnSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', ...args], { cwd: work, encoding, maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, String(r.stderr));
  return r.stdout;
};

try {
  // Flashes and 1 kHz bursts at 1.0-1.2 s and 2.4-2.6 s of the source.
  const on = (t) => `(between(${t},1,1.199)+between(${t},2.4,2.599))`;
  ffmpegOut(['-y', '-f', 'lavfi', '-i', `color=c=black:s=320x240:r=30:d=3.2,geq=lum='16+219*${on('T')}':cb=128:cr=128`,
    '-f', 'lavfi', '-i', `aevalsrc='0.5*sin(2*PI*1000*t)*${on('t')}':s=48000:d=3.2`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '9', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'src.mp4']);
  const reframe = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };
  const scene = (id, from, to) => ({ id, sourceMediaId: 'main', sourceStartMs: from, sourceEndMs: to, targetDurationMs: to - from, reframe });
  writeFileSync(path.join(work, 'spec.json'), JSON.stringify({ format: '1:1', fps: 30, brand: { segmentHeaderEnabled: false, hudEnabled: false },
    sourceMedia: [{ id: 'main', type: 'video', width: 320, height: 240 }], segments: [scene('a', 500, 1500), scene('b', 2000, 3000)] }));
  const r = spawnSync(path.join(runtime, 'bin/node-linux-x64'), [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', 'spec.json',
    '--source', 'main=src.mp4', '--output', 'clip.mp4'], { cwd: work, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);

  // The clip's flashes: frames much brighter than the dark scene around them.
  const luma = ffmpegOut(['-i', 'clip.mp4', '-map', '0:v', '-vf', 'scale=8:8,format=gray', '-f', 'rawvideo', '-']);
  const frames = [];
  for (let k = 0; k < luma.length / 64; k++) frames.push(luma.subarray(k * 64, k * 64 + 64).reduce((a, b) => a + b, 0) / 64);
  assert.equal(frames.length, 60);
  const flashStarts = frames.flatMap((v, k) => (v > 60 && !(frames[k - 1] > 60) ? [k] : []));
  assert.deepEqual(flashStarts, [15, 42]);

  // The clip's bursts, as a player decodes them (the file's start-up delay skipped).
  const pcm = ffmpegOut(['-i', 'clip.mp4', '-map', '0:a', '-ac', '1', '-ar', '48000', '-f', 'f32le', '-']);
  const samples = new Float32Array(pcm.buffer, pcm.byteOffset, pcm.byteLength / 4);
  const burstStart = (fromS) => {
    for (let k = Math.round(fromS * 48000); k < samples.length; k++) if (Math.abs(samples[k]) > 0.25) return k / 48000;
    return NaN;
  };
  for (const [flash, searchFrom] of [[15, 0.1], [42, 1.1]]) {
    const at = burstStart(searchFrom);
    assert.ok(Math.abs(at - flash / 30) < 0.005, `the burst with the flash of frame ${flash} (${(flash / 30).toFixed(3)} s) starts at ${at.toFixed(4)} s`);
  }
  console.log('sound sync: ok');
} finally {
  rmSync(work, { recursive: true, force: true });
}
