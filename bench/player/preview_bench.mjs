// Speed of the editor preview in headless Chromium: a 1080 x 1920 composition
// of a 1920 x 1080 source in the split layout (two canvas crops of one
// decoded frame: facecam over gameplay) with a caption track, played for a
// few seconds (frames shown and dropped against the 30 fps the clock asks
// for), then exact seeks to frames spread over the clip (time until the frame
// is completely drawn, against the 100 ms target). The source is a generated
// video served over loopback HTTP with byte ranges, as the playback server does.
//
// usage: node bench/player/preview_bench.mjs <ui folder> [seconds]
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium, openPreview, serveVideoFile, startPreviewFixture } from '../../tests/desktop_host/e2e/harness.mjs';

const [uiArg, secondsArg] = process.argv.slice(2);
const uiDir = uiArg && path.resolve(uiArg);
if (!uiDir) {
  console.error('usage: node preview_bench.mjs <ui folder> [seconds]');
  process.exit(2);
}
const playSeconds = Number(secondsArg ?? 6);
const home = mkdtempSync(path.join(os.tmpdir(), 'qv-preview-bench-'));

function benchSpec(src) {
  const palette = { primary: '#22D3EE', secondary: '#1E293B', accent: '#FACC15', danger: '#FB1749' };
  const reframe = { strategy: 'cover', layoutPreset: 'split', focusX: 0.5, focusY: 0.5, zoom: 1.2,
    primaryRegion: { x: 0, y: 0, width: 1, height: 1 }, secondaryRegion: { x: 0.72, y: 0.06, width: 0.24, height: 0.26 } };
  const scene = (id, start) => ({ id, type: 'combat_payoff', sourceMediaId: 'src', sourceStartMs: start, sourceEndMs: start + 5000,
    targetDurationMs: 5000, intensity: 3, title: id, subtitle: '', palette, markers: [], effects: [], reframe });
  const words = (i) => ['this', 'is', 'caption', `number ${i}`].map((text, k) => ({ text, startMs: i * 1000 + k * 240, endMs: i * 1000 + k * 240 + 220 }));
  return {
    schemaVersion: '1.0', projectId: 'bench', renderId: 'bench', title: 'Bench', format: '9:16', fps: 30,
    templateId: 'gameplay_facecam_stack', templateVersion: '0.1.0',
    sourceMedia: [{ id: 'src', type: 'video', label: 'bench', width: 1920, height: 1080, durationMs: 20000, src }],
    segments: [scene('a', 0), scene('b', 8000)],
    captions: [{ id: 'main', language: 'en', enabled: true, templateId: 'zivudorarizo-popular', templateVersion: '1.0.0',
      presetId: 'popular-01-hook-bubble', overrides: {},
      items: Array.from({ length: 10 }, (_, i) => ({ text: words(i).map((w) => w.text).join(' '), startMs: i * 1000, endMs: i * 1000 + 950, words: words(i) })) }],
    elements: [], transitions: [{ id: 't', type: 'hud_wipe_cut', afterSegmentId: 'a', durationMs: 500 }], soundEffects: [],
    brand: { creatorName: 'bench', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '#22D3EE', accent: '#FACC15', text: '#FFFFFF' } },
  };
}

let context;
let fixture;
let media;
try {
  const video = path.join(home, 'source.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=20',
    '-c:v', 'libx264', '-preset', 'veryfast', '-g', '30', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', video]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  media = await serveVideoFile(video);
  fixture = await startPreviewFixture(uiDir, home);
  context = await launchChromium(uiDir, home, { viewport: { width: 1280, height: 1000 } });
  // The editor shows the 9:16 picture at the window's height, about half its size.
  const { page, errors } = await openPreview(context, fixture.url,
    { spec: benchSpec(`http://127.0.0.1:${media.address().port}/source.mp4`) }, { width: 540, height: 960 });

  const seeks = [];
  const seekFrames = [12, 250, 75, 290, 160, 3, 200, 44, 120, 275];
  for (const frame of seekFrames) seeks.push(await page.evaluate((f) => window.__preview.seek(f), frame));
  // The same seeks on a bare <video> of the same source: what decoding alone costs.
  const bare = await page.evaluate(async ([src, frames]) => {
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.src = src;
    document.body.append(v);
    await new Promise((r) => v.addEventListener('loadeddata', r, { once: true }));
    const times = [];
    for (const f of frames) {
      const t0 = performance.now();
      v.currentTime = f / 30;
      await new Promise((r) => v.addEventListener('seeked', r, { once: true }));
      times.push(performance.now() - t0);
    }
    v.remove();
    return times;
  }, [`http://127.0.0.1:${media.address().port}/source.mp4`, seekFrames.map((f) => (f < 150 ? f : f - 150 + 240))]);
  await page.evaluate(() => window.__preview.seek(0));
  const run = await page.evaluate((s) => window.__preview.play(s), playSeconds);
  const asked = Math.round(run.seconds * 30);
  const sorted = [...seeks].sort((a, b) => a - b);
  console.log(`playback: ${run.shown} frames shown of ${asked} asked over ${run.seconds.toFixed(2)} s `
    + `(${(run.shown / run.seconds).toFixed(1)} fps against 30 fps), ${run.dropped} dropped`);
  console.log(`seek to a frame: median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms, worst ${sorted.at(-1).toFixed(1)} ms `
    + `(target 100 ms; worst/target ${(sorted.at(-1) / 100).toFixed(2)})`);
  console.log(`frames ${seekFrames.join(" ")}\nplayer ${seeks.map((t) => t.toFixed(0)).join(" ")}\nbare   ${bare.map((t) => t.toFixed(0)).join(" ")}`);
  const bareSorted = [...bare].sort((a, b) => a - b);
  console.log(`bare <video> seeks to the same source times: median ${bareSorted[Math.floor(bareSorted.length / 2)].toFixed(1)} ms, `
    + `worst ${bareSorted.at(-1).toFixed(1)} ms (player/bare median ${(sorted[Math.floor(sorted.length / 2)] / bareSorted[Math.floor(bareSorted.length / 2)]).toFixed(2)})`);
  if (errors.length) console.log(`page errors: ${errors.join('; ')}`);
  const failures = await page.evaluate(() => window.__preview.errors);
  if (failures.length) console.log(`player errors: ${failures.join('; ')}`);
} finally {
  await context?.close();
  await fixture?.server.close();
  media?.close();
  rmSync(home, { recursive: true, force: true });
}
