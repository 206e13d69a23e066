// End-to-end: the sample project's clip cards at the default 1280×800 window
// in headless Chromium against the real program through the test bridge,
// measured by their bounding boxes, once with its original clips and once
// with both clips rendered (their Publish buttons make the footers widest).
// In the list view every row's buttons stay inside the row and the page has
// no horizontal scrollbar; in the grid view no card's controls reach into the
// next card and the length chip is never covered by the render badge; a
// disabled menu item looks disabled.
//
// usage: node layout_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, openBridgePage, withSampleApp } from './harness.mjs';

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

async function originalChecks(app, sampleId, fileBase, home) {
  const context = await launchChromium(uiDir, home);
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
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
  await withSampleApp({ appBinary, installer, home, env, check },
    (app, sampleId, fileBase) => originalChecks(app, sampleId, fileBase, home));
}
{
  const { home, env } = makeHome(tempArg, 'layout-rendered-e2e-');
  await withSampleApp({ appBinary, installer, home, env, check, beforeStart: (sampleId) => markBothRendered(home, sampleId) },
    (app, sampleId, fileBase) => renderedChecks(app, sampleId, fileBase, home));
}
finish();
