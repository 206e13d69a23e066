// End-to-end: the editor preview shows exactly the source frame asked for.
// The source is a generated video whose every frame is one flat grey of its
// own; the player (headless Chromium, loopback HTTP with byte ranges) is
// sought to every frame in a shuffled order and then stepped frame by frame,
// and the centre of its canvas must show that frame's grey, as read from a
// bare <video> sought into the middle of the same frame.
//
// usage: node preview_frames_e2e.mjs <ui folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, openPreview, removeHome, serveVideoFile, startPreviewFixture } from './harness.mjs';

const [uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home } = makeHome(tempArg, 'preview-frames-');
const artifacts = path.join(path.resolve(artifactArg), 'preview-frames');
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const FPS = 30;
const FRAMES = 54; // greys 16 + 4·n stay apart after any range conversion

function frameSpec(src) {
  const palette = { primary: '#22D3EE', secondary: '#1E293B', accent: '#FACC15', danger: '#FB1749' };
  const reframe = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1,
    primaryRegion: { x: 0, y: 0, width: 1, height: 1 } };
  const durationMs = Math.floor((FRAMES * 1000) / FPS);
  return {
    schemaVersion: '1.0', projectId: 'frames', renderId: 'frames', title: 'Frames', format: '9:16', fps: FPS,
    templateId: 'gameplay_facecam_stack', templateVersion: '0.1.0',
    sourceMedia: [{ id: 'src', type: 'video', label: 'frames', width: 320, height: 240, durationMs, src }],
    segments: [{ id: 'all', type: 'combat_payoff', sourceMediaId: 'src', sourceStartMs: 0, sourceEndMs: durationMs,
      targetDurationMs: durationMs, intensity: 1, title: '', subtitle: '', palette, markers: [], effects: [], reframe }],
    captions: [], elements: [], transitions: [], soundEffects: [],
    brand: { creatorName: '', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '#22D3EE', accent: '#FACC15', text: '#FFFFFF' } },
  };
}

let context;
let fixture;
let media;
try {
  const video = path.join(home, 'frames.mp4');
  const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i',
    `color=c=black:size=320x240:rate=${FPS},format=gray,geq=lum='16+4*N'`, '-frames:v', String(FRAMES),
    '-c:v', 'libx264', '-qp', '0', '-g', '15', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', video]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
  media = await serveVideoFile(video);
  const src = `http://127.0.0.1:${media.address().port}/frames.mp4`;
  fixture = await startPreviewFixture(uiDir, home);
  context = await launchChromium(uiDir, home, { viewport: { width: 400, height: 600 } });
  const { page, errors } = await openPreview(context, fixture.url, { spec: frameSpec(src) }, { width: 270, height: 480 });

  // Each frame's grey as the browser decodes it, from the middle of the frame.
  const greys = await page.evaluate(async ([url, count, fps]) => {
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.src = url;
    await new Promise((r) => v.addEventListener('loadeddata', r, { once: true }));
    const canvas = new OffscreenCanvas(8, 8);
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const out = [];
    for (let n = 0; n < count; n++) {
      const presented = new Promise((r) => v.requestVideoFrameCallback(r));
      v.currentTime = (n + 0.5) / fps;
      await presented;
      ctx.drawImage(v, 156, 116, 8, 8, 0, 0, 8, 8);
      out.push(ctx.getImageData(4, 4, 1, 1).data[1]);
    }
    return out;
  }, [src, FRAMES, FPS]);
  check('the source frames decode to distinct greys', new Set(greys).size === FRAMES, greys.join(' '));

  const shownAfterSeek = async (frame) => {
    await page.evaluate((f) => window.__preview.seek(f), frame);
    return page.evaluate(() => {
      const canvas = document.querySelector('#stage canvas');
      const ctx = canvas.getContext('2d');
      return ctx.getImageData(Math.floor(canvas.width / 2), Math.floor(canvas.height / 2), 1, 1).data[1];
    });
  };
  const nearest = (grey) => greys.reduce((best, g, n) => (Math.abs(g - grey) < Math.abs(greys[best] - grey) ? n : best), 0);
  const shuffled = Array.from({ length: FRAMES }, (_, n) => (n * 17) % FRAMES);
  const stepped = Array.from({ length: FRAMES }, (_, n) => n);
  for (const [name, order] of [['sought in a shuffled order', shuffled], ['stepped frame by frame', stepped]]) {
    const wrong = [];
    for (const frame of order) {
      const shown = nearest(await shownAfterSeek(frame));
      if (shown !== frame) wrong.push(`${frame}->${shown}`);
    }
    check(`every frame ${name} shows its own source frame`, wrong.length === 0, `${wrong.length} wrong: ${wrong.join(' ')}`);
  }
  writeFileSync(path.join(artifacts, 'last-frame.png'), await page.locator('#stage').screenshot());
  const failures = await page.evaluate(() => window.__preview.errors);
  check('no player error and no uncaught page error', failures.length === 0 && errors.length === 0, [...failures, ...errors].join('; '));
} finally {
  await context?.close();
  fixture?.server.close();
  media?.close();
  removeHome(home);
}
finish();
