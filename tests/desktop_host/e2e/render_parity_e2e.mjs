// End-to-end: the shipped renderer draws what the editor preview draws. Each
// spec of a table is played by the preview player (headless Chromium) and
// rendered by the renderer runtime over the same generated source; at chosen
// frames the two pictures are compared by SSIM (ffmpeg's ssim filter) and every
// value is printed. The pairs are kept as artifacts. The audio check decodes a
// render with music and sound effects and holds its RMS envelope to the
// volumes of the spec.
//
// The sample project's first clip is compared the same way: its edit project
// comes from the real back end through the test bridge, the preview plays it
// as the editor does and the renderer renders the spec the preview played.
//
// usage: node render_parity_e2e.mjs <ui folder> <renderer folder> <temp base> <artifact folder>
//          [--sample <quorvane_app> <sample installer>] [spec name...]
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchChromium, loadClipBundle, makeChecks, makeHome, openPreview, removeHome, serveVideoFile, startPreviewFixture, withSampleApp,
} from './harness.mjs';
import { AUDIO_CASE, PARITY_SPECS, SOURCE, spread } from './render_parity_specs.mjs';

const [uiArg, rendererArg, tempArg, artifactArg, ...rest] = process.argv.slice(2);
const sample = rest[0] === '--sample' ? { appBinary: rest[1], installer: rest[2] } : null;
const only = sample ? rest.slice(3) : rest;
const [uiDir, rendererDir] = [path.resolve(uiArg), path.resolve(rendererArg)];
const { home } = makeHome(tempArg, 'render-parity-');
const artifacts = path.join(path.resolve(artifactArg), 'render-parity');
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const MIN_SSIM = 0.92;
const BOX = { width: 270, height: 480 };
// The preview is painted at the composition's own resolution (1080×1920 in
// the box) and brought to the box's size as the render's frames are: at the
// box's own size the browser samples fine patterns (scanlines, dot grids)
// once per box pixel instead of averaging them.
const PAINT_SCALE = 4;

function ffmpeg(args, what) {
  const r = spawnSync('ffmpeg', ['-hide_banner', '-nostdin', '-y', ...args], { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (r.status !== 0) throw new Error(`${what}: ${r.stderr.trim().split('\n').pop()}`);
  return r;
}

function render(spec, name, sources = [`main=${path.join(home, 'source.mp4')}`]) {
  const specFile = path.join(home, `${name}.json`);
  writeFileSync(specFile, JSON.stringify(spec));
  const out = path.join(home, `${name}.mp4`);
  const t0 = Date.now();
  const r = spawnSync(process.execPath, [path.join(rendererDir, 'scripts', 'render-local-video-spec.mjs'), '--spec', specFile,
    ...sources.flatMap((s) => ['--source', s]), '--output', out], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`render of ${name} failed: ${r.stderr.trim()}`);
  console.log(`     ${name}: rendered in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
  return out;
}

// Frames n of a video as PNGs of the comparison size.
function renderedFrames(video, frames, prefix) {
  const select = frames.map((f) => `eq(n\\,${f})`).join('+');
  ffmpeg(['-loglevel', 'error', '-i', video, '-vf', `select='${select}',scale=${BOX.width}:${BOX.height}:flags=area`,
    '-fps_mode', 'passthrough', path.join(artifacts, `${prefix}-render-%02d.png`)], 'frame extraction');
  return frames.map((_, k) => path.join(artifacts, `${prefix}-render-${String(k + 1).padStart(2, '0')}.png`));
}

function ssim(a, b) {
  const r = ffmpeg(['-i', a, '-i', b, '-lavfi', '[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim', '-f', 'null', '-'], 'ssim');
  const m = /All:([0-9.]+)/.exec(r.stderr);
  return m ? Number(m[1]) : 0;
}

// Mean RMS (dB) of stereo float samples between two times.
function rmsDb(samples, rate, fromSec, toSec) {
  const a = Math.max(0, Math.floor(fromSec * rate)) * 2;
  const b = Math.min(samples.length, Math.floor(toSec * rate) * 2);
  let sum = 0;
  for (let i = a; i < b; i++) sum += samples[i] * samples[i];
  return 10 * Math.log10(sum / Math.max(1, b - a) + 1e-12);
}

const table = [];
const durationFrames = (spec) => spec.segments.reduce((n, g) => n + Math.round((g.targetDurationMs / 1000) * spec.fps), 0);

// The preview (for {spec} or {bundle}) against the rendered video at `frames`.
async function compare(name, out, input, frames) {
  const { page, errors } = await openPreview(context, fixture.url, input, BOX);
  const rendered = renderedFrames(out, frames, name);
  const low = [];
  for (const [k, frame] of frames.entries()) {
    await page.evaluate((f) => window.__preview.seek(f), frame);
    // Two painted frames, so the screenshot holds what the seek drew.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shot = path.join(artifacts, `${name}-preview-${String(k + 1).padStart(2, '0')}.png`);
    const painted = path.join(artifacts, `${name}-preview-full.png`);
    writeFileSync(painted, await page.locator('#stage').screenshot());
    ffmpeg(['-loglevel', 'error', '-i', painted, '-vf', `scale=${BOX.width}:${BOX.height}:flags=area`, shot], 'preview scaling');
    const value = ssim(shot, rendered[k]);
    table.push(`${name} frame ${frame}: SSIM ${value.toFixed(4)}`);
    if (!(value >= MIN_SSIM)) low.push(`${frame}: ${value.toFixed(4)}`);
  }
  check(`${name}: the render matches the preview at ${frames.length} frames (SSIM >= ${MIN_SSIM})`, low.length === 0, low.join(', '));
  const failures = await page.evaluate(() => window.__preview.errors);
  check(`${name}: no player error`, failures.length === 0 && errors.length === 0, [...failures, ...errors].join('; '));
  await page.close();
}

let context;
let fixture;
let media;
try {
  const source = path.join(home, 'source.mp4');
  ffmpeg(['-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc2=s=${SOURCE.width}x${SOURCE.height}:r=30:d=${SOURCE.seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '15', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', source], 'source');
  media = await serveVideoFile(source);
  const src = `http://127.0.0.1:${media.address().port}/source.mp4`;
  fixture = await startPreviewFixture(uiDir, home);
  context = await launchChromium(uiDir, home, { viewport: { width: 400, height: 600 }, deviceScaleFactor: PAINT_SCALE });
  const cases = PARITY_SPECS(home).filter((c) => only.length === 0 || only.includes(c.name));
  for (const c of cases) {
    const previewSpec = { ...c.spec, sourceMedia: c.spec.sourceMedia.map((m) => ({ ...m, src })) };
    await compare(c.name, render(c.spec, c.name), { spec: previewSpec }, c.frames(durationFrames(c.spec)));
  }
  if (sample) {
    // The sample project's clip, in a home of its own (the program's).
    const own = makeHome(tempArg, 'render-parity-sample-');
    await withSampleApp({ ...sample, home: own.home, env: own.env, check }, async (app, sampleId) => {
      const { bundle } = await loadClipBundle(context, app, sampleId);
      const page = await context.newPage();
      await page.goto(fixture.url);
      await page.waitForSelector('body[data-fixture="ready"]', { state: 'attached', timeout: 60000 });
      const played = await page.evaluate((b) => window.__preview.specOfBundle(b), bundle);
      await page.close();
      const spec = { ...played, sourceMedia: played.sourceMedia.map(({ src: _src, ...m }) => m) };
      const out = render(spec, 'sample', [`${spec.sourceMedia[0].id}=${bundle.sourceVideoPath}`]);
      await compare('sample', out, { bundle }, spread(8)(durationFrames(spec)));
    });
  }
  writeFileSync(path.join(artifacts, 'ssim.txt'), `${table.join('\n')}\n`);
  for (const line of table) console.log(`     ${line}`);

  if (only.length === 0 || only.includes(AUDIO_CASE.name)) {
    const audio = AUDIO_CASE.make(home, ffmpeg);
    const out = render(audio.spec, AUDIO_CASE.name);
    const bytes = spawnSync('ffmpeg', ['-v', 'error', '-i', out, '-vn', '-ac', '2', '-ar', '48000', '-f', 'f32le', '-'], { maxBuffer: 1 << 28 }).stdout;
    const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
    const lines = [];
    const off = [];
    for (const w of audio.windows) {
      const got = rmsDb(samples, 48000, w.from, w.to);
      lines.push(`${w.label} ${w.from.toFixed(2)}-${w.to.toFixed(2)} s: ${got.toFixed(1)} dB, expected ${w.db.toFixed(1)} dB`);
      if (!(Math.abs(got - w.db) <= 3)) off.push(`${w.label}: ${got.toFixed(1)} vs ${w.db.toFixed(1)}`);
    }
    writeFileSync(path.join(artifacts, 'audio-rms.txt'), `${lines.join('\n')}\n`);
    for (const line of lines) console.log(`     ${line}`);
    check('audio: music, its ducking and closing fade and the sound effects are at their volumes (within 3 dB)', off.length === 0, off.join(', '));
  }
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await context?.close();
  fixture?.server.close();
  media?.close();
  if (process.env.QV_KEEP_PARITY_HOME !== '1') removeHome(home);
}
finish();
