// End-to-end: the clip editor as a second page (window "editor-…") of the
// real program through the test bridge, in headless Chromium. The workspace
// offers the clip's edit button; the editor opens the sample project's clip,
// splits a scene, moves the captions on the canvas, saves with Ctrl+S, shows
// the edit again after a reload, moves to the next clip without reloading,
// and renders the edit through the queue until a new master is ready.
//
// usage: node editor_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { existsSync, mkdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, pointAssetsAt, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'editor-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

const text = (h) => h.jsonValue();
const waitText = (page, fn, arg, timeout = 30000) =>
  page.waitForFunction(fn, arg, { timeout }).then(text, (e) => String(e));

async function editorChecks(app, sampleId, fileBase) {
  const context = await launchChromium(uiDir, home, { viewport: { width: 1440, height: 900 } });
  try {
    await pointAssetsAt(context, fileBase);
    const main = await context.newPage();
    await main.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    await main.waitForSelector(`[data-project-id="${sampleId}"] .card-open`, { timeout: 30000 });
    await main.click(`[data-project-id="${sampleId}"] .card-open`);
    await main.waitForSelector('.clip-card', { timeout: 30000 });
    const editable = await main.$eval('.clip-card button[aria-label="Edit video"]', (b) => !b.disabled).catch((e) => String(e));
    check('the clip card offers the editor', editable === true, String(editable));

    const bundle = await main.evaluate((localId) => window.__QUORVANE__.invoke('load_task_artifacts', { localId }), sampleId);
    const highlights = (bundle?.highlightScript?.highlights?.length ? bundle.highlightScript.highlights : bundle?.manifest?.highlights) ?? [];
    const clipIds = highlights.map((h, i) => (typeof h.id === 'string' && h.id.trim()) || `clip-${String(i + 1).padStart(3, '0')}`);
    const clipId = clipIds[0];
    const label = `editor-${sampleId}-${clipId}`.replace(/[^A-Za-z0-9_:/-]/g, '-');
    const query = new URLSearchParams({ 'editor-task': sampleId, 'editor-title': 'Sample clip', 'editor-clip': clipId });

    const editor = await context.newPage();
    const pageErrors = [];
    const consoleErrors = [];
    editor.on('pageerror', (e) => pageErrors.push(e.message));
    editor.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    await editor.goto(`${app.origin}/?${query}#qv-bridge-token=${app.token}&qv-window=${encodeURIComponent(label)}`);
    const opened = await editor.waitForSelector('.editor-page', { timeout: 60000 }).then(() => true, async (e) =>
      `${e} ${await editor.textContent('body').catch(() => '')}`);
    check('the editor window opens the clip', opened === true, `${opened} ${consoleErrors.join(' | ')}`);
    check('the shell tells the page its window label', await editor.evaluate(() => window.__QUORVANE__.label) === label);
    const line = await waitText(editor, () => {
      const t = document.querySelector('[data-testid="editor-title-line"]')?.textContent ?? '';
      return /of \d+/.test(t) ? t : false;
    });
    check('the title line places the clip in its collection', /^Original · 1 of \d+ · /.test(line), line);
    // The reframe readout gives the source file's own size, whatever size the project carries.
    const size = await waitText(editor, () => {
      const v = document.querySelector('.source-video');
      const shown = document.querySelector('.source-readout')?.textContent ?? '';
      return v && v.videoWidth > 0 && shown.startsWith(`${v.videoWidth} × ${v.videoHeight} `) ? shown : false;
    }, undefined, 20000);
    check('the reframe readout shows the source video\'s real size', /^\d+ × \d+ /.test(size), `${size} ${await editor.evaluate(() => {
      const v = document.querySelector('.source-video');
      return `${v?.videoWidth}x${v?.videoHeight}`;
    })}`);

    // Split the first scene in its middle.
    const scenesBefore = await editor.$$eval('.scene-button', (els) => els.length);
    const first = await editor.$eval('.scene-button', (el) => { const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, w: r.width }; });
    const ruler = await editor.$eval('.timeline-ruler', (el) => { const r = el.getBoundingClientRect(); return { y: r.top + r.height / 2 }; });
    await editor.mouse.click(first.x, ruler.y);
    await editor.click('button:has-text("Split at playhead")');
    const scenesAfter = await editor.$$eval('.scene-button', (els) => els.length);
    const status = await editor.textContent('.editor-save');
    check('split at the playhead makes two scenes of one', scenesAfter === scenesBefore + 1, `${scenesBefore} -> ${scenesAfter}`);
    check('the split is an unsaved change', /Split created|Unsaved/.test(status), status);

    // Move the captions on the canvas with a drag.
    await editor.click('.rail-button:has-text("Captions")');
    const block = await editor.waitForSelector('.caption-block', { timeout: 10000 }).then((h) => h.boundingBox(), (e) => String(e));
    let moved = '';
    if (typeof block === 'string') {
      check('the caption block is on the canvas', false, block);
    } else {
      const from = await editor.$eval('.caption-block', (el) => el.dataset.position);
      await editor.mouse.move(block.x + block.width / 2, block.y + block.height / 2);
      await editor.mouse.down();
      await editor.mouse.move(block.x + block.width / 2 + 20, block.y + block.height / 2 - 60, { steps: 6 });
      await editor.mouse.up();
      moved = await editor.$eval('.caption-block', (el) => el.dataset.position);
      check('dragging the caption block moves the captions', moved !== from, `${from} -> ${moved}`);
    }
    const undoSteps = await editor.$eval('button:has-text("Undo")', (b) => !b.disabled);
    check('the drag is in the history', undoSteps === true);

    // A circular facecam layout: resizing its frame on the canvas keeps it round.
    await editor.click('.rail-button:has-text("Reframe")');
    // The source card shows the recording at the playhead's source time once a frame is there.
    const sourceFrame = await waitText(editor, () => {
      const v = document.querySelector('.source-card .source-video');
      return v && v.readyState >= 2 && v.style.opacity === '1' && v.paused && v.muted ? v.currentTime.toFixed(2) : false;
    });
    check('the source card shows a paused, muted frame of the source', /^\d+\.\d\d$/.test(sourceFrame), sourceFrame);
    // The scene menu lists the project's scenes with their titles; choosing one selects it.
    await editor.click('.scene-menu-trigger');
    const entries = await editor.waitForSelector('.scene-menu-item', { timeout: 5000 })
      .then(() => editor.$$eval('.scene-menu-item', (items) => items.map((i) => i.textContent)), (e) => String(e));
    check('the scene menu lists every scene', Array.isArray(entries) && entries.length >= 2 && entries[1].startsWith('Scene 2'), JSON.stringify(entries));
    if (Array.isArray(entries) && entries.length >= 2) {
      await editor.click('.scene-menu-item >> nth=1');
      const chosen = await waitText(editor, () => document.querySelector('.scene-menu-trigger')?.textContent?.trim() === 'Scene 2' || false, undefined, 5000);
      check('choosing a scene in the menu selects it', chosen === true, String(chosen));
      await editor.click('button[aria-label="Previous scene"]');
    }
    await editor.click('.layout-tile:has-text("Circle facecam")');
    await editor.click('button[aria-label="Move Facecam frame"]');
    const corner = await editor.waitForSelector('.canvas-frame.active .frame-corner.bottom-left', { timeout: 5000 }).then((h) => h.boundingBox(), (e) => String(e));
    if (typeof corner === 'string') {
      check('the facecam frame has corner handles', false, corner);
    } else {
      await editor.mouse.move(corner.x + 6, corner.y + 6);
      await editor.mouse.down();
      await editor.mouse.move(corner.x - 40, corner.y + 10, { steps: 5 });
      await editor.mouse.up();
      const box = await editor.$eval('.canvas-frame.active', (el) => { const r = el.getBoundingClientRect(); return [r.width, r.height]; });
      check('a circular frame stays a circle when resized', Math.abs(box[0] - box[1]) < 1.5 && box[0] > corner.width * 4, JSON.stringify(box));
    }

    // Ctrl+S saves, also with the focus in a caption field.
    await editor.click('.rail-button:has-text("Captions")');
    const field = await editor.$('.caption-text');
    if (field) await field.focus();
    await editor.keyboard.press('Control+s');
    const saved = await waitText(editor, () => {
      const t = document.querySelector('.editor-save')?.textContent ?? '';
      return /^(Saved|.*failed.*|.*error.*)$/i.test(t.trim()) ? t.trim() : false;
    });
    check('Ctrl+S saves the edit project', saved === 'Saved', saved);
    await editor.screenshot({ path: path.join(artifacts, 'editor-chromium.png') });

    // A reload shows the saved edit.
    await editor.reload();
    await editor.waitForSelector('.editor-page', { timeout: 60000 });
    const scenesReloaded = await editor.$$eval('.scene-button', (els) => els.length);
    check('after a reload the split is still there', scenesReloaded === scenesAfter, `${scenesReloaded}`);
    await editor.click('.rail-button:has-text("Captions")');
    const reloadedPosition = await editor.$eval('.caption-block', (el) => el.dataset.position).catch((e) => String(e));
    check('after a reload the captions are where they were moved', !moved || reloadedPosition === moved, `${reloadedPosition} vs ${moved}`);
    const stored = await editor.evaluate(([localId, clip]) => window.__QUORVANE__.invoke('load_edit_project', { localId, clipId: clip }), [sampleId, clipId]);
    check('the saved project holds the split spec', stored?.editProject?.spec?.segments?.length === scenesAfter,
      JSON.stringify(stored?.editProject?.spec?.segments?.map((s) => s.id)));
    check('and the circle layout of the scene', stored?.editProject?.spec?.segments?.some((s) => s.reframe?.layoutPreset === 'circle-facecam'),
      JSON.stringify(stored?.editProject?.spec?.segments?.map((s) => s.reframe?.layoutPreset)));
    const editedSpec = path.join(path.dirname(stored.editProjectPath), 'edited-video-spec.json');
    check('the edited spec is written beside it for the renderer', existsSync(editedSpec)
      && JSON.parse(readFileSync(editedSpec, 'utf8')).segments.length === scenesAfter, editedSpec);

    // Next clip without a reload and without a new history entry.
    if (clipIds.length > 1) {
      await editor.evaluate(() => { window.__sameDocument = true; });
      const historyLength = await editor.evaluate(() => history.length);
      await editor.click('button[aria-label="Next clip in this collection"]');
      const switched = await waitText(editor, (id) => new URLSearchParams(location.search).get('editor-clip') === id
        && document.querySelector('.editor-page') ? location.search : false, clipIds[1]);
      check('the next clip opens in place', typeof switched === 'string' && switched.includes('editor-clip='), switched);
      check('without a reload or a history entry',
        await editor.evaluate(() => window.__sameDocument === true) && (await editor.evaluate(() => history.length)) === historyLength);
      await editor.click('button[aria-label="Previous clip in this collection"]');
      await waitText(editor, (id) => new URLSearchParams(location.search).get('editor-clip') === id && document.querySelector('.scene-button'), clipId);
    }

    // Render from the editor through the queue.
    const before = await editor.evaluate((localId) => window.__QUORVANE__.invoke('get_clip_render_states', { localId }), sampleId);
    const oldMaster = before.find((s) => s.clipId === clipId)?.outputPath;
    const oldTime = oldMaster && existsSync(oldMaster) ? statSync(oldMaster).mtimeMs : 0;
    // Every change of the save button, the render button and the title line.
    const lineBefore = await editor.textContent('[data-testid="editor-title-line"]');
    await editor.evaluate(() => {
      const read = () => ['.editor-save', '.editor-render', '[data-testid="editor-title-line"]']
        .map((s) => document.querySelector(s)?.textContent?.trim() ?? '');
      window.__labels = [];
      const note = () => {
        const now = read();
        if (JSON.stringify(window.__labels.at(-1)) !== JSON.stringify(now)) window.__labels.push(now);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      note();
    });
    await editor.click('.editor-render');
    const replace = await editor.waitForSelector('text=Render and replace', { timeout: 2000 }).then(() => true, () => false);
    if (replace) await editor.click('text=Render and replace');
    const queued = await waitText(editor, () => {
      const [save, render] = window.__labels.at(-1);
      return /failed|error|not found/i.test(save) ? save
        : save === 'Final render queued' || render === 'Queued' || /^Rendering \d+%$/.test(render) ? 'queued' : false;
    });
    check('the render is queued from the editor', queued === 'queued', queued);
    let state = null;
    for (let i = 0; i < 480; i++) {
      const list = await editor.evaluate((localId) => window.__QUORVANE__.invoke('get_clip_render_states', { localId }), sampleId);
      state = list.find((s) => s.clipId === clipId) ?? null;
      if (state && (state.status === 'ready' || state.status === 'failed')) break;
      await new Promise((r) => setTimeout(r, 500));
    }
    check('the render queue finishes the edited clip', state?.status === 'ready', JSON.stringify(state));
    const master = state?.outputPath;
    check('a new master is ready', !!master && existsSync(master) && statSync(master).mtimeMs > oldTime, `${master}`);
    const button = await waitText(editor, () => {
      const t = document.querySelector('.editor-render')?.textContent?.trim() ?? '';
      return t === 'Rerender' ? t : false;
    });
    check('the editor follows the queue to the finished master', button === 'Rerender', button);
    const line2 = await editor.textContent('[data-testid="editor-title-line"]');
    check('the clip now counts as Rendered', line2.startsWith('Rendered · '), line2);
    const labels = await editor.evaluate(() => window.__labels);
    const rendering = labels.filter(([, render]) => render === 'Queued' || render.startsWith('Rendering'));
    console.log(`     labels seen: ${JSON.stringify(labels)}`);
    check('the render button shows the render\'s percentage', rendering.some(([, render]) => /^Rendering [1-9]\d*%$/.test(render)),
      JSON.stringify(labels));
    check('the title line keeps the clip\'s collection while it renders', rendering.every(([, , line]) => line === lineBefore),
      `${lineBefore} ${JSON.stringify(rendering)}`);
    check('the save button says a render is queued only while it is', ['Saved', 'All changes saved'].includes(labels.at(-1)[0])
      && labels.every(([save, render]) => save !== 'Final render queued' || render === 'Queued'), JSON.stringify(labels));
    await editor.screenshot({ path: path.join(artifacts, 'editor-rendered-chromium.png') });
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

await withSampleApp({ appBinary, installer, home, env, check }, editorChecks);
finish();
