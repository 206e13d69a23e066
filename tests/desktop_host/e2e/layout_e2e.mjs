// End-to-end: the sample project's clip cards at the default 1280×800 window
// in headless Chromium against the real program through the test bridge,
// measured by their bounding boxes, once with its original clips and once
// with both clips rendered (their Publish buttons make the footers widest).
// In the list view every row's buttons stay inside the row and the page has
// no horizontal scrollbar; in the grid view no card's controls reach into the
// next card and the length chip is never covered by the render badge; a
// disabled menu item looks disabled; reframe handles and the first-run guide
// stay under the dialogs; failed projects say what failed in words and offer
// "Continue task" only where running again can help.
//
// usage: node layout_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { answerDialogsWith, launchChromium, makeChecks, makeHome, makeTestVideo, openBridgePage, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

// The boxes of every shown card, its controls and its chips, in page pixels.
function measureCards() {
  const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom }; };
  const scroller = document.scrollingElement;
  const main = document.querySelector('.task-detail');
  return {
    pageOverflowX: scroller.scrollWidth - scroller.clientWidth,
    mainOverflowX: main ? main.scrollWidth - main.clientWidth : 0,
    viewport: window.innerWidth,
    cards: [...document.querySelectorAll('.clip-card')].map((card) => ({
      id: card.dataset.clipId,
      card: box(card),
      controls: [...card.querySelectorAll('.clip-footer button, .clip-footer .clip-heat')]
        .map((el) => ({ name: el.getAttribute('aria-label') || el.textContent.trim(), ...box(el) })),
      length: box(card.querySelector('.clip-length')),
      badge: box(card.querySelector('.clip-badge')),
      badgeText: card.querySelector('.clip-badge').textContent,
    })),
  };
}

// The listed elements that show at their centre or on an edge (where a
// frame draws its border) while a dialog is open: what draws over it.
function drawnOverDialog(selector) {
  // Hit testing follows the paint order once nothing is left out of it.
  const everyHit = document.createElement('style');
  everyHit.textContent = '* { pointer-events: auto !important; }';
  document.head.append(everyHit);
  const found = [...document.querySelectorAll(selector)].flatMap((el) => {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return [];
    const cx = r.left + r.width / 2;
    const cy = r.top + r.height / 2;
    const points = [[cx, cy], [r.left + 1, cy], [r.right - 1, cy], [cx, r.top + 1], [cx, r.bottom - 1]]
      .filter(([x, y]) => x >= 0 && y >= 0 && x < innerWidth && y < innerHeight);
    return points.flatMap(([x, y]) => {
      const top = document.elementFromPoint(x, y);
      return top && top.closest('.dialog, .dialog-overlay') ? []
        : [`${el.getAttribute('class')} at ${Math.round(x)},${Math.round(y)} under ${top?.getAttribute('class') ?? 'nothing'}`];
    }).slice(0, 1);
  });
  everyHit.remove();
  return found;
}

const inside = (inner, outer) => inner.l >= outer.l - 0.5 && inner.r <= outer.r + 0.5 && inner.t >= outer.t - 0.5 && inner.b <= outer.b + 0.5;
const overlap = (a, b) => a.l < b.r - 0.5 && b.l < a.r - 0.5 && a.t < b.b - 0.5 && b.t < a.b - 0.5;

async function openClips(page, sampleId, tabName) {
  await page.waitForSelector(`[data-project-id="${sampleId}"] .card-open`, { timeout: 30000 });
  await page.click(`[data-project-id="${sampleId}"] .card-open`);
  await page.waitForSelector('[role="tablist"][aria-label="Clip status"]', { timeout: 30000 });
  await page.click(`[role="tab"]:has-text("${tabName}")`);
  await page.waitForSelector('.clip-card', { timeout: 30000 });
}

async function listChecks(page, name) {
  await page.click('button[aria-label="List view"]');
  await page.waitForSelector('.clip-card-list');
  const list = await page.evaluate(measureCards);
  await page.screenshot({ path: path.join(artifacts, `layout-${name}-list-1280x800.png`) });
  check(`${name}: the list view needs no horizontal scrolling`, list.pageOverflowX <= 0 && list.mainOverflowX <= 0,
    `page ${list.pageOverflowX}px, page body ${list.mainOverflowX}px`);
  const outside = list.cards.flatMap((c) => c.controls.filter((b) => !inside(b, c.card)).map((b) => `${c.id}: ${b.name}`));
  check(`${name}: every list row keeps its buttons inside the row`, list.cards.length === 2 && outside.length === 0,
    `${list.cards.length} cards; ${outside.join(', ')}`);
  const menus = list.cards.map((c) => c.controls.find((b) => b.name === 'More clip actions'));
  check(`${name}: every row shows its clip actions menu within the window`, menus.every((m) => m && m.r <= list.viewport && m.l >= 0),
    JSON.stringify(menus));
}

async function gridChecks(page, name) {
  await page.click('button[aria-label="Grid view"]');
  await page.waitForSelector('.clip-card-grid');
  const grid = await page.evaluate(measureCards);
  await page.screenshot({ path: path.join(artifacts, `layout-${name}-grid-1280x800.png`) });
  check(`${name}: the grid view needs no horizontal scrolling`, grid.pageOverflowX <= 0 && grid.mainOverflowX <= 0,
    `page ${grid.pageOverflowX}px, page body ${grid.mainOverflowX}px`);
  const intruding = grid.cards.flatMap((c) => c.controls.filter((b) => !inside(b, c.card) || grid.cards.some((o) => o !== c && overlap(b, o.card)))
    .map((b) => `${c.id} ${b.name}`));
  check(`${name}: no grid card's controls leave it or reach into the next one`, grid.cards.length === 2 && intruding.length === 0,
    `${grid.cards.length} cards; ${intruding.join(', ')}`);
  const covered = grid.cards.filter((c) => overlap(c.length, c.badge)).map((c) => `${c.id} (${c.badgeText})`);
  check(`${name}: the length chip is not under the render badge`, covered.length === 0, covered.join(', '));
  return grid;
}

// Two failed tasks beside the sample, as the task store keeps them: one whose
// video cannot be read, one whose video went missing.
const FAILED = {
  corrupt: { localId: '00000000-0000-4000-8000-000000000001', file: 'corrupt.mp4',
    error: 'audio extraction failed: -4 (the file is not a readable video)' },
  missing: { localId: '00000000-0000-4000-8000-000000000002', file: 'moved.mp4',
    error: 'audio extraction failed: -3 (the file was not found)' },
};
function addFailedTasks(home) {
  const file = path.join(home, 'data', 'Quorvane', 'state.json');
  const state = JSON.parse(readFileSync(file, 'utf8'));
  const sample = state.tasks[0];
  for (const [id, { localId, file: name, error }] of Object.entries(FAILED)) {
    const source = path.join(home, 'videos', name);
    mkdirSync(path.dirname(source), { recursive: true });
    if (id === 'corrupt') writeFileSync(source, 'not a video');
    state.tasks.push({ ...sample, localId, projectOrigin: null, sampleVersion: null, status: 'failed',
      progress: 0.1, message: error, error, sourceVideoPath: source, previewVideoPath: source, manifestPath: null,
      highlightScriptPath: null, editingScriptPath: null, editProjectPath: null, editedVideoSpecPath: null,
      videoSpecPath: null, finalVideoPath: null });
  }
  writeFileSync(file, JSON.stringify(state));
}

async function originalChecks(app, sampleId, fileBase, home) {
  const context = await launchChromium(uiDir, home);
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    // Failed cards: the failure in words, and Continue only where running again can help.
    await page.waitForSelector(`[data-project-id="${FAILED.corrupt.localId}"] [data-testid="card-error"]`, { timeout: 30000 });
    const failed = await page.evaluate((tasks) => Object.fromEntries(Object.entries(tasks).map(([id, { localId }]) => {
      const card = document.querySelector(`[data-project-id="${localId}"]`);
      return [id, { error: card.querySelector('[data-testid="card-error"]')?.textContent ?? '',
        resume: [...card.querySelectorAll('button')].some((b) => b.textContent.includes('Continue task')) }];
    })), FAILED);
    await page.screenshot({ path: path.join(artifacts, 'layout-failed-cards-1280x800.png') });
    check('a video that cannot be read is not offered to continue; a missing one is',
      failed.corrupt.resume === false && failed.missing.resume === true, JSON.stringify(failed));
    check('the failed cards say what failed without the program\'s status numbers',
      Object.values(failed).every((f) => f.error && !/failed: -\d/.test(f.error)), JSON.stringify(failed));
    await openClips(page, sampleId, 'Original clips');
    await listChecks(page, 'original');

    // The rendered-clip actions are disabled for a clip without a master.
    await page.click('.clip-card >> nth=0 >> button[aria-label="More clip actions"]');
    const item = await page.waitForSelector('[role="menuitem"]:has-text("Export rendered clip")');
    const looks = await item.evaluate((el) => {
      const s = getComputedStyle(el);
      return { disabled: el.hasAttribute('data-disabled'), opacity: Number(s.opacity), color: s.color, cursor: s.cursor };
    });
    const enabled = await page.$eval('[role="menuitem"]:not([data-disabled])', (el) => {
      const s = getComputedStyle(el);
      return { opacity: Number(s.opacity), color: s.color };
    });
    check('a disabled menu item looks disabled', looks.disabled && looks.cursor !== 'pointer'
      && (looks.opacity < 0.7 || looks.color !== enabled.color), JSON.stringify({ looks, enabled }));
    await page.screenshot({ path: path.join(artifacts, 'layout-menu-1280x800.png') });
    await page.keyboard.press('Escape');

    await gridChecks(page, 'original');
    check('original: no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

async function renderedChecks(app, sampleId, fileBase, home) {
  const context = await launchChromium(uiDir, home);
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await openClips(page, sampleId, 'Rendered');
    await listChecks(page, 'rendered');
    await gridChecks(page, 'rendered');
    // The longest badge texts a card can show, written into the first card
    // (last, since the page no longer owns that text afterwards).
    const longest = await page.evaluate(() => {
      const card = document.querySelector('.clip-card');
      const badge = card.querySelector('.clip-badge');
      const length = card.querySelector('.clip-length');
      return ['Ready to publish', 'Edits ready to render', 'Ready · source missing'].filter((label) => {
        badge.textContent = label;
        const a = badge.getBoundingClientRect();
        const b = length.getBoundingClientRect();
        const thumb = card.querySelector('.clip-thumb').getBoundingClientRect();
        return (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) || a.right > thumb.right + 0.5
          || a.left < thumb.left - 0.5;
      });
    });
    await page.screenshot({ path: path.join(artifacts, 'layout-rendered-long-badge-1280x800.png') });
    check('a long render badge neither covers the length nor leaves the thumbnail', longest.length === 0, longest.join(', '));
    check('rendered: no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));

    // The editor of a rendered clip: its reframe handles stay under the
    // dialog that asks before replacing the master.
    const query = new URLSearchParams({ 'editor-task': sampleId, 'editor-title': 'Sample clip', 'editor-clip': 'clip-002' });
    const editor = await context.newPage();
    const editorErrors = [];
    editor.on('pageerror', (e) => editorErrors.push(e.message));
    const label = `editor-${sampleId}-clip-002`.replace(/[^A-Za-z0-9_:/-]/g, '-');
    await editor.goto(`${app.origin}/?${query}#qv-bridge-token=${app.token}&qv-window=${encodeURIComponent(label)}`);
    await editor.waitForSelector('.editor-page', { timeout: 60000 });
    await editor.click('.rail-button:has-text("Reframe")');
    // An edit (another scene layout) makes a new version possible.
    await editor.click('.layout-tile[aria-pressed="false"] >> nth=0');
    await editor.waitForSelector('.frame-corner', { timeout: 30000 });
    await editor.click('.editor-render');
    await editor.waitForSelector('.dialog-title:has-text("Render a new version?")', { timeout: 10000 });
    const over = await editor.evaluate(drawnOverDialog, '.frame-corner, .canvas-frame, .canvas-frame-body, .source-area, .layout-glyph i');
    await editor.screenshot({ path: path.join(artifacts, 'layout-editor-replace-dialog-1280x800.png') });
    check('no reframe handle draws over the replace dialog', over.length === 0, over.join(', '));
    check('editor: no uncaught page error', editorErrors.length === 0, editorErrors.join('; '));
  } finally {
    await context.close();
  }
}

// The guide's ring on the sample card (first run, the sample not opened yet)
// stays under the dialogs the library opens.
async function coachChecks(app, sampleId, fileBase, home, video) {
  const context = await launchChromium(uiDir, home, { firstRun: true });
  try {
    await context.addInitScript(() => localStorage.setItem('quorvane.onboarding.v2',
      JSON.stringify({ version: 2, status: 'active', sampleInstalled: true })));
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await page.waitForSelector('.coach-ring', { timeout: 30000 });
    await page.click('text=Choose a local video');
    await page.waitForSelector('[data-testid="selection-name"]', { timeout: 10000 });
    await page.click('button:has-text("Generate clips")');
    await page.waitForSelector('.production-dialog .dialog-title:has-text("Create clips")', { timeout: 10000 });
    const overCreate = await page.evaluate(drawnOverDialog, '.coach-panel, .coach-panel button');
    const ringOverCreate = await page.evaluate(() => {
      const d = document.querySelector('.production-dialog').getBoundingClientRect();
      const top = document.elementFromPoint(d.left + d.width / 2, d.top + 20);
      return top?.closest('.dialog') ? '' : top?.getAttribute('class') ?? 'nothing';
    });
    await page.screenshot({ path: path.join(artifacts, 'layout-coach-create-clips-1280x800.png') });
    check('the guide does not draw over "Create clips"', overCreate.length === 0 && !ringOverCreate,
      `${overCreate.join(', ')} ${ringOverCreate}`);
    await page.click('.production-dialog .dialog-footer button:has-text("Generate clips")');
    await page.waitForSelector('.app-dialog .dialog-title', { timeout: 15000 });
    const overCheck = await page.evaluate(drawnOverDialog, '.coach-panel, .coach-panel button');
    await page.screenshot({ path: path.join(artifacts, 'layout-coach-preflight-1280x800.png') });
    check('the guide does not draw over the pre-flight notice', overCheck.length === 0, overCheck.join(', '));
    check('coach: no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}


// The sample ships one clip's master; the render queue file names both clips
// ready with it, as the program writes it after two finished renders.
function markBothRendered(home, sampleId) {
  const dataDir = path.join(home, 'data', 'Quorvane');
  const rendered = path.join(dataDir, 'rendered-clips', sampleId);
  mkdirSync(path.join(rendered, 'clip-001'), { recursive: true });
  copyFileSync(path.join(rendered, 'clip-002', 'master.mp4'), path.join(rendered, 'clip-001', 'master.mp4'));
  const updatedAt = new Date().toISOString();
  const items = ['clip-001', 'clip-002'].map((clipId) => ({ localId: sampleId, clipId, status: 'ready', progress: 1,
    outputPath: path.join(rendered, clipId, 'master.mp4'), updatedAt }));
  writeFileSync(path.join(dataDir, 'clip-render-queue.json'), JSON.stringify({ items }));
}

{
  const { home, env } = makeHome(tempArg, 'layout-e2e-');
  await withSampleApp({ appBinary, installer, home, env, check, beforeStart: () => addFailedTasks(home) },
    (app, sampleId, fileBase) => originalChecks(app, sampleId, fileBase, home));
}
{
  const { home, env } = makeHome(tempArg, 'layout-rendered-e2e-');
  await withSampleApp({ appBinary, installer, home, env, check, beforeStart: (sampleId) => markBothRendered(home, sampleId) },
    (app, sampleId, fileBase) => renderedChecks(app, sampleId, fileBase, home));
}
{
  const { home, env } = makeHome(tempArg, 'layout-coach-e2e-');
  const video = path.join(home, 'videos', 'match.mp4');
  await withSampleApp({
    appBinary, installer, home, env, check,
    beforeStart: () => {
      makeTestVideo(video);
      answerDialogsWith(home, env, [video]);
    },
  }, (app, sampleId, fileBase) => coachChecks(app, sampleId, fileBase, home, video));
}
finish();
