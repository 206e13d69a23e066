// Scenes that follow on in one source are read through one ffmpeg input,
// and the render's picture is the one separate inputs give: two scenes
// joined by a transition are rendered once from one file and once with the
// second scene's source named through a link (another path, so its own
// input), and the decoded frames must be the same.
// usage: node scene_inputs_test.mjs <renderer runtime folder>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = path.resolve(process.argv[2]);
const { buildCommand, checkSpec } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/plan.mjs')).href);

const reframe = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };
const scene = (id, media, from, to) => ({ id, sourceMediaId: media, sourceStartMs: from, sourceEndMs: to, targetDurationMs: to - from, reframe });
const specOf = (segments) => ({ format: '1:1', fps: 20, brand: { segmentHeaderEnabled: false, hudEnabled: false },
  sourceMedia: [{ id: 'main', type: 'video', width: 320, height: 240 }], segments,
  transitions: [{ id: 't', type: 'impact_flash_fade', afterSegmentId: segments[0].id, durationMs: 300 }] });
const inputsOf = (spec, sources) => {
  const segments = checkSpec(spec, sources);
  const probes = new Map([...new Set(segments.map((s) => s.source))].map((f) => [f, { width: 320, height: 240, hasAudio: true }]));
  const { args } = buildCommand({ spec, segments, probes, width: 1080, height: 1080, assFile: null, processors: 8 });
  return args.flatMap((a, k) => (a === '-i' ? [args[k + 1]] : []));
};

// Which scenes share an input: only neighbours that follow on in the same file.
const two = new Map([['main', '/v/a.mp4'], ['other', '/v/b.mp4']]);
for (const [segments, inputs] of [
  [[scene('a', 'main', 0, 2000), scene('b', 'main', 2000, 4000), scene('c', 'main', 4000, 5000)], ['file:/v/a.mp4']],
  [[scene('a', 'main', 0, 2000), scene('b', 'main', 2500, 4000)], ['file:/v/a.mp4', 'file:/v/a.mp4']],
  [[scene('a', 'main', 2000, 4000), scene('b', 'main', 0, 2000)], ['file:/v/a.mp4', 'file:/v/a.mp4']],
  [[scene('a', 'main', 0, 2000), scene('b', 'other', 2000, 4000), scene('c', 'main', 4000, 5000)], ['file:/v/a.mp4', 'file:/v/b.mp4', 'file:/v/a.mp4']],
]) {
  assert.deepEqual(inputsOf(specOf(segments), two), inputs, segments.map((s) => `${s.sourceMediaId} ${s.sourceStartMs}-${s.sourceEndMs}`).join(', '));
}

const work = mkdtempSync(path.join(tmpdir(), 'scene-inputs-'));
const ffmpeg = path.join(runtime, 'bin/ffmpeg');
try {
  // An odd frame rate, so the second scene's first frame lies between the grid's times.
  const made = spawnSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=320x240:r=29.97:d=4', '-f', 'lavfi',
    '-i', 'sine=f=300:d=4', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '7', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', 'src.mp4'], { cwd: work });
  assert.equal(made.status, 0, String(made.stderr));
  symlinkSync(path.join(work, 'src.mp4'), path.join(work, 'link.mp4'));
  const frames = (name, second) => {
    writeFileSync(path.join(work, `${name}.json`), JSON.stringify(specOf([scene('a', 'main', 300, 1750), scene('b', second, 1750, 3400)])));
    const r = spawnSync(path.join(runtime, 'bin/node-linux-x64'), [path.join(runtime, 'scripts/render-local-video-spec.mjs'), '--spec', `${name}.json`,
      '--source', 'main=src.mp4', '--source', 'link=link.mp4', '--output', `${name}.mp4`], { cwd: work, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const md5 = spawnSync(ffmpeg, ['-hide_banner', '-loglevel', 'error', '-i', `${name}.mp4`, '-map', '0:v', '-f', 'framemd5', '-'], { cwd: work, encoding: 'utf8' });
    assert.equal(md5.status, 0, md5.stderr);
    return md5.stdout.split('\n').filter((l) => l && !l.startsWith('#'));
  };
  const shared = frames('shared', 'main');
  const apart = frames('apart', 'link');
  assert.equal(shared.length, 62);
  assert.deepEqual(shared, apart);
  console.log('scene inputs: ok');
} finally {
  rmSync(work, { recursive: true, force: true });
}
