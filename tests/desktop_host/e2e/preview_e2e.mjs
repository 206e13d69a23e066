// End-to-end: the editor preview of the sample project's clip in headless
// Chromium. The clip's edit project comes from the real back end through the
// test bridge (load_edit_project), its source video from the real loopback
// playback server; the player is mounted on a test page and chosen frames are
// compared with the committed goldens within a tolerance. Screenshots (and
// the goldens they were compared with) are kept as artifacts.
//
// usage: node preview_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
// QV_UPDATE_GOLDENS=1 writes the goldens instead of comparing.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  comparePngs, launchChromium, loadClipBundle, makeChecks, makeHome, openPreview, startPreviewFixture, withSampleApp,
} from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'preview-e2e-');
const artifacts = path.join(path.resolve(artifactArg), 'preview');
mkdirSync(artifacts, { recursive: true });
const goldens = path.join(path.dirname(fileURLToPath(import.meta.url)), 'preview', 'goldens');
const update = process.env.QV_UPDATE_GOLDENS === '1';
const { check, finish } = makeChecks();
// Share of pixels allowed to differ: video decoding and text anti-aliasing
// may move a few pixels between runs, a changed layout moves many.
const MAX_DIFFERING_SHARE = 0.02;
const BOX = { width: 270, height: 480 };

// Frames that show the clip's layouts: the intro title entering, the
// fullscreen first half, the split second half and the last frame.
function chosenFrames(info) {
  const d = info.durationFrames;
  return [...new Set([Math.min(12, d - 1), Math.floor(d / 4), Math.floor((2 * d) / 3), d - 1])].filter((f) => f >= 0);
}

let fixture;
let context;
await withSampleApp({ appBinary, installer, home, env, check }, async (app, sampleId) => {
  try {
    fixture = await startPreviewFixture(uiDir, home);
    context = await launchChromium(uiDir, home, { viewport: { width: 400, height: 600 } });
    const { clipId, bundle } = await loadClipBundle(context, app, sampleId);
    check('the back end hands the clip its spec and the playback address',
      !!bundle?.videoSpec?.segments?.length && /^http:\/\/127\.0\.0\.1:\d+\//.test(bundle.playbackVideoUrl ?? ''),
      `${clipId} ${JSON.stringify(bundle).slice(0, 300)}`);

    const { page, errors, info } = await openPreview(context, fixture.url, { bundle }, BOX);
    const frames = chosenFrames(info);
    console.log(`     clip ${clipId}: ${info.durationFrames} frames, scenes ${JSON.stringify(info.scenes)}, frames ${frames.join(' ')}`);
    mkdirSync(goldens, { recursive: true });
    // The layout of every chosen frame; the WebKitGTK window test expects the same.
    const layouts = {};
    for (const frame of frames) {
      await page.evaluate((f) => window.__preview.seek(f), frame);
      const shown = await page.evaluate(() => window.__preview.frame());
      layouts[frame] = await page.evaluate(() => window.__preview.layout());
      const shot = await page.locator('#stage').screenshot();
      const name = `sample-clip-frame-${String(frame).padStart(4, '0')}.png`;
      writeFileSync(path.join(artifacts, `chromium-${name}`), shot);
      if (update) {
        writeFileSync(path.join(goldens, name), shot);
        console.log(`     golden written: ${name}`);
        continue;
      }
      const golden = path.join(goldens, name);
      if (!existsSync(golden)) {
        check(`frame ${frame} has a golden`, false, `missing ${name}: run with QV_UPDATE_GOLDENS=1`);
        continue;
      }
      writeFileSync(path.join(artifacts, `golden-${name}`), readFileSync(golden));
      const diff = await comparePngs(page, shot, readFileSync(golden));
      check(`frame ${frame} matches its golden`, shown === frame && !diff.sizeDiffers && diff.share <= MAX_DIFFERING_SHARE,
        `shown ${shown}, ${(diff.share * 100).toFixed(2)} % of the pixels differ${diff.sizeDiffers ? ' (other size)' : ''}`);
    }
    const layoutFile = path.join(goldens, 'sample-clip-layout.json');
    if (update) writeFileSync(layoutFile, `${JSON.stringify({ box: BOX, frames: layouts }, null, 1)}\n`);
    const expected = existsSync(layoutFile) ? JSON.parse(readFileSync(layoutFile, 'utf8')).frames : null;
    check('every chosen frame shows the golden layout', JSON.stringify(expected) === JSON.stringify(layouts),
      `${JSON.stringify(layouts)} vs ${JSON.stringify(expected)}`);
    // The picture is the video: a frame drawn from the source is not one flat colour.
    const colours = await page.evaluate(() => {
      const canvas = document.querySelector('#stage canvas');
      if (!canvas) return 0;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      const seen = new Set();
      for (let i = 0; i < data.length; i += 4 * 97) seen.add((data[i] >> 4) * 256 + (data[i + 1] >> 4) * 16 + (data[i + 2] >> 4));
      return seen.size;
    });
    check('the scene canvas holds the decoded source frame', colours > 16, `${colours} colours`);
    const failures = await page.evaluate(() => window.__preview.errors);
    check('no player error and no uncaught page error', failures.length === 0 && errors.length === 0, [...failures, ...errors].join('; '));
  } finally {
    await context?.close();
    fixture?.server.close();
  }
});
finish();
