// End-to-end: the project workbench in headless Chromium against the real
// program through the test bridge. The sample project opens from the library
// into its clip cards with thumbnails made by the back end; a clip plays from
// the loopback playback server; when the render queue is present, a clip sent
// to it moves through rendering to ready, and an exact clip export writes its
// file into the folder the host's dialog answers.
//
// usage: node task_detail_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, openBridgePage, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'task-detail-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

async function detailChecks(app, sampleId, fileBase, exportDir) {
  const context = await launchChromium(uiDir, home, { viewport: { width: 1400, height: 900 } });
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await page.waitForSelector(`[data-project-id="${sampleId}"] .card-open`, { timeout: 30000 });
    await page.click(`[data-project-id="${sampleId}"] .card-open`);

    const bundle = await page.evaluate((localId) => window.__QUORVANE__.invoke('load_task_artifacts', { localId }), sampleId);
    const highlights = (bundle?.highlightScript?.highlights?.length ? bundle.highlightScript.highlights : bundle?.manifest?.highlights) ?? [];
    await page.waitForSelector('[role="tablist"][aria-label="Clip status"]', { timeout: 30000 });
    const tabs = await page.$$eval('[role="tablist"][aria-label="Clip status"] [role="tab"]', (els) => els.map((e) => e.textContent));
    const total = tabs.reduce((n, t) => n + Number(/(\d+)$/.exec(t)?.[1] ?? 0), 0);
    check('the tabs count every highlight of the saved results', highlights.length > 0 && total === highlights.length,
      `${JSON.stringify(tabs)} vs ${highlights.length}`);
    const summary = await page.textContent('[data-testid="clip-summary"]');
    check('the summary names the clip count', summary.includes(` · ${highlights.length} clips`), summary);

    // Show the tab that holds clips, then wait for the back end's thumbnails.
    const withClips = await page.$$eval('[role="tab"]', (els) => els.findIndex((e) => !/ 0$/.test(e.textContent)));
    await page.click(`[role="tab"] >> nth=${withClips}`);
    const thumbs = await page.waitForFunction(() => {
      const cards = [...document.querySelectorAll('.clip-card')];
      const images = cards.map((c) => c.querySelector('.clip-thumb img'));
      return cards.length > 0 && images.every((img) => img && img.complete && img.naturalWidth > 0) ? images.length : false;
    }, null, { timeout: 60000 }).then((h) => h.jsonValue(), (e) => String(e));
    const probe = typeof thumbs === 'number' ? '' : await page.evaluate((localId) => window.__QUORVANE__.invoke('ensure_task_thumbnails',
      { request: { localId, items: [{ key: 'k', timeSec: 1, maxDimension: 420 }] } }).then((a) => JSON.stringify(a), (e) => String(e)), sampleId);
    check('every shown card has its thumbnail image', typeof thumbs === 'number' && thumbs > 0, `${thumbs} ${probe}`);
    await page.screenshot({ path: path.join(artifacts, 'task-detail-chromium.png') });

    // Playing the first card: its video reaches the playing state.
    await page.click('.clip-card >> nth=0 >> .clip-play');
    const played = await page.waitForFunction(() => {
      const v = document.querySelector('.clip-card video');
      return v && !v.paused && v.readyState >= 2 && v.currentTime > 0 ? v.currentSrc : false;
    }, null, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
    check('the clip plays from the loopback playback server or its rendered master',
      typeof played === 'string' && (played.startsWith('http://127.0.0.1:') || played.startsWith(fileBase)), played);

    // Render one original clip through the page.
    await page.click('[role="tab"]:has-text("Original clips")');
    const selectable = await page.waitForSelector('.clip-card .clip-select', { timeout: 10000 }).then(() => true, () => false);
    if (!selectable) {
      console.log('skip rendering: no original clip left to render');
    } else {
      const clipId = await page.$eval('.clip-card:has(.clip-select)', (c) => c.dataset.clipId);
      await page.evaluate(() => {
        window.__renderSeen = [];
        new MutationObserver(() => {
          // The clip leaves the shown tab at once, so the tab counts tell its way.
          const t = [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent).join(' / ');
          if (window.__renderSeen.at(-1) !== t) window.__renderSeen.push(t);
        }).observe(document.body, { subtree: true, attributes: true, childList: true });
      });
      await page.click(`.clip-card[data-clip-id="${clipId}"] .clip-select`);
      await page.click('button:has-text("Render selected")');
      const outcome = await page.waitForFunction(() => {
        const t = [...document.querySelectorAll('[role="status"], [role="alert"]')].map((e) => e.textContent).join(' | ');
        return /Added to render queue|Failed to add to render queue/.test(t) ? t : false;
      }, null, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
      if (/Command enqueue_clip_renders not found/.test(outcome)) {
        console.log('skip rendering: the render queue is not in this build (the page showed the error)');
        check('the missing render command is shown, not a blank page', /Failed to add to render queue/.test(outcome), outcome);
      } else {
        check('the clip is added to the render queue', /Added to render queue/.test(outcome), outcome);
        let status = '';
        for (let i = 0; i < 480 && status !== 'ready' && status !== 'failed'; i++) {
          const list = await page.evaluate((localId) => window.__QUORVANE__.invoke('get_clip_render_states', { localId }), sampleId);
          status = list.find((st) => st.clipId === clipId)?.status ?? '';
          if (status !== 'ready' && status !== 'failed') await new Promise((r) => setTimeout(r, 500));
        }
        check('the render queue finishes the clip', status === 'ready', status);
        await page.click('[role="tab"]:has-text("Rendered")');
        const card = await page.waitForSelector(`.clip-card[data-clip-id="${clipId}"][data-render-status="rendered"]`, { timeout: 20000 })
          .then(() => true, (e) => String(e));
        check('the card moved to Rendered as ready', card === true, card);
        await page.click(`.clip-card[data-clip-id="${clipId}"] .clip-play`);
        const master = await page.waitForFunction((id) => {
          const v = document.querySelector(`.clip-card[data-clip-id="${id}"] video`);
          return v && !v.paused && v.readyState >= 2 && v.currentTime > 0 ? v.currentSrc : false;
        }, clipId, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
        const masterUrl = await page.evaluate(async ({ localId, id }) => {
          const list = await window.__QUORVANE__.invoke('get_clip_render_states', { localId });
          const path = list.find((st) => st.clipId === id)?.outputPath ?? '';
          return window.__QUORVANE__.invoke('plugin:asset|playback_url', { path });
        }, { localId: sampleId, id: clipId });
        check('the rendered master plays from the loopback playback server',
          typeof master === 'string' && master.startsWith('http://127.0.0.1:') && master === masterUrl, `${master} ${masterUrl}`);
        const seen = await page.evaluate(() => window.__renderSeen);
        console.log(`     tabs seen: ${JSON.stringify(seen)}`);
        check('the page counted it under Rendering before Rendered', seen.some((st) => /Rendering [1-9]/.test(st)), JSON.stringify(seen));
      }
    }

    // Exact clip export into the folder the host's dialog answers.
    await page.click(`[role="tab"] >> nth=${withClips}`);
    await page.click('.clip-card >> nth=0 >> button[aria-label="More clip actions"]');
    await page.click('[role="menuitem"]:has-text("Export exact clip")');
    const exported = await page.waitForFunction((dir) => {
      const toast = [...document.querySelectorAll('[role="status"], [role="alert"]')].map((e) => e.textContent).join(' | ');
      return /Clip exported|Failed to export clip/.test(toast) ? toast : false;
    }, exportDir, { timeout: 60000 }).then((h) => h.jsonValue(), (e) => String(e));
    if (/Command export_highlight_clip not found/.test(exported)) {
      console.log('skip export: export_highlight_clip is not in this build (the page showed the error)');
      check('the missing export command is shown, not a blank page', /Failed to export clip/.test(exported), exported);
    } else {
      const files = existsSync(exportDir) ? readdirSync(exportDir) : [];
      check('the exact clip export wrote its video', files.some((f) => f.endsWith('.mp4')), `${exported} ${JSON.stringify(files)}`);
    }
    await page.screenshot({ path: path.join(artifacts, 'task-detail-end-chromium.png') });
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

const exportDir = path.join(home, 'exports');
await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: () => {
    mkdirSync(exportDir, { recursive: true });
    writeFileSync(path.join(home, 'dialog-answers.jsonl'), `${JSON.stringify(exportDir)}\n`);
    env.QUORVANE_TEST_DIALOG_ANSWERS = path.join(home, 'dialog-answers.jsonl');
  },
}, (app, sampleId, fileBase) => detailChecks(app, sampleId, fileBase, exportDir));
finish();
