// The publishing calendar's speed in headless Chromium, on the built UI with
// a stand-in shell: 1,000 scheduled posts of the local publishing store in
// the shown month (signed out, so no cloud calls):
//   1. from the store's answer to the month laid out with every entry on
//      screen drawn (those further off fill in when scrolled near), target 50 ms;
//   2. one month switch, from the click to the new month's grid laid out with
//      every entry on screen drawn, away from the full month and back to it
//      (target 16 ms each). React's render, commit and effects, style and
//      layout are inside; painting is not, as in the library's keystroke.
// The library page's own benchmark (library_bench.mjs) runs first in the same
// run and its figures are printed beside these for scale.
//
// usage: node calendar_bench.mjs <built UI folder (ui-dist)> <ui folder with node_modules> [runs]
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBenchChromium, median, serveBuiltUi } from './bench_kit.mjs';

const [distArg, uiDir, runsArg] = process.argv.slice(2);
const dist = path.resolve(distArg);
const runs = Number(runsArg ?? 7);
const here = path.dirname(fileURLToPath(import.meta.url));

const library = spawnSync(process.execPath, [path.join(here, 'library_bench.mjs'), distArg, uiDir, String(Math.min(runs, 5))], { encoding: 'utf8' });
const libraryRender = /list answered -> cards laid out: ([\d.]+) ms/.exec(library.stdout ?? '');
const libraryKey = /search keystroke: handler, render, layout, worst of 7: ([\d.]+) ms/.exec(library.stdout ?? '');

const { server, origin } = await serveBuiltUi(dist);

// Runs in the page before its scripts.
function installShell() {
  const now = new Date();
  const statuses = ['scheduled', 'published', 'uploading', 'failed', 'draft'];
  const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  const tasks = Array.from({ length: 1000 }, (_, i) => ({
    localPublishId: `pub-${i}`, platform: 'youtube', sourceProjectId: `task-${i % 40}`, sourceClipId: `clip-${i}`,
    thumbnailPath: null, title: `Highlight ${i}`, status: statuses[i % 5], selectedChannelId: 'UC1',
    scheduledAt: new Date(now.getFullYear(), now.getMonth(), 1 + (i % days), (i * 7) % 24, (i * 13) % 60).toISOString(),
  }));
  // Whether no box of the shown month still waiting for its entries (a day's
  // slots not filled in, a slot not filled in, the part of one below its drawn
  // entries) shows on screen. The months kept hidden beside it do not count.
  window.__entriesDrawn = (needEntries) => {
    const shown = document.querySelector('.calendar-month.shown');
    if (!shown) return false;
    const onScreen = (e) => { const box = e.getBoundingClientRect(); return box.top < window.innerHeight && box.bottom > 0; };
    if (needEntries && ![...shown.querySelectorAll('.calendar-entry')].some(onScreen)) return false;
    return ![...shown.querySelectorAll('.calendar-slot[data-shown="false"], .calendar-slot-rest, .calendar-day-rest')].some(onScreen);
  };
  const callbacks = new Map();
  let next = 1;
  const answers = {
    load_config: () => ({ userId: 'anonymous', recognitionMode: 'local' }),
    mark_interrupted_tasks: () => [],
    get_tasks: () => [],
    load_publishing_state: () => {
      window.__stateAnswered = performance.now();
      window.__stateAnswers = (window.__stateAnswers ?? 0) + 1;
      // Looked at between tasks and at the start of each frame, before its
      // style, layout and paint: the browser may run a frame before the next
      // task, and its paint is not the month's render.
      const look = () => {
        if (window.__entriesLaidOut !== undefined) return true;
        if (!window.__entriesDrawn(true)) return false;
        void document.body.offsetHeight;
        window.__entriesLaidOut = performance.now();
        return true;
      };
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { if (!look()) channel.port2.postMessage(0); };
      const frame = () => { if (!look()) requestAnimationFrame(frame); };
      if (window.__stateAnswers === 1) {
        channel.port2.postMessage(0);
        requestAnimationFrame(frame);
      }
      return { settings: {}, tasks, youtubeAccounts: [{ channelId: 'UC1', title: 'Main channel' }] };
    },
    'plugin:event|listen': () => next++,
  };
  Object.defineProperty(window, '__QUORVANE__', {
    value: Object.freeze({
      invoke: async (cmd, args) => (answers[cmd] ? answers[cmd](args) : null),
      registerCallback: (fn) => { const id = next++; callbacks.set(id, fn); return id; },
      unregisterCallback: (id) => callbacks.delete(id),
      assetBase: 'asset://localhost/',
    }),
  });
}

const browser = await launchBenchChromium(uiDir);
const renders = [];
const away = [];
const back = [];
const shownEntries = [];
try {
  for (let run = 0; run < runs; run += 1) {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.addInitScript(installShell);
    await page.addInitScript(() => localStorage.setItem('quorvane.onboarding.v2', JSON.stringify({ version: 2, status: 'skipped' })));
    await page.goto(origin);
    await page.waitForSelector('nav >> button:has-text("Calendar")');
    await page.click('nav >> button:has-text("Calendar")');
    await page.waitForFunction(() => window.__entriesLaidOut !== undefined, null, { timeout: 30000 });
    renders.push(await page.evaluate(() => window.__entriesLaidOut - window.__stateAnswered));
    const switchOnce = (label) => page.evaluate(async (name) => {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const grid = () => document.querySelector('.calendar-month.shown .calendar-grid');
      const before = grid().getAttribute('aria-label');
      const t0 = performance.now();
      document.querySelector(`.calendar-nav button[aria-label="${name}"]`).click();
      // Polled between tasks until the entries on screen are drawn.
      do await new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
      while (!window.__entriesDrawn(false));
      void document.body.offsetHeight;
      const t1 = performance.now();
      if (grid().getAttribute('aria-label') === before) throw new Error('the month did not change');
      return { ms: t1 - t0, entries: grid().querySelectorAll('.calendar-entry').length };
    }, label);
    // Let the page settle, as a user looks at a month before leaving it, and
    // the reload of each month before the next switch.
    await page.waitForTimeout(100);
    away.push((await switchOnce('Next month')).ms);
    await page.waitForFunction(() => window.__stateAnswers >= 2);
    await page.waitForTimeout(100);
    const returned = await switchOnce('Previous month');
    if (!returned.entries) throw new Error('the full month came back without entries');
    back.push(returned.ms);
    shownEntries.push(returned.entries);
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`runs: ${runs} (median shown)`);
console.log(`library page, same run (for scale): list answered -> cards laid out ${libraryRender?.[1] ?? '?'} ms, search keystroke ${libraryKey?.[1] ?? '?'} ms`);
console.log(`calendar month with 1000 posts, store answered -> entries laid out: ${median(renders).toFixed(1)} ms (target 50 ms, ratio ${(median(renders) / 50).toFixed(2)}; library ratio ${libraryRender ? (median(renders) / Number(libraryRender[1])).toFixed(2) : '?'}) runs ${renders.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`month switch away from 1000 posts: ${median(away).toFixed(1)} ms (target 16 ms, ratio ${(median(away) / 16).toFixed(2)}) runs ${away.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`month switch back to 1000 posts (${median(shownEntries)} entries drawn in the slots near the screen): ${median(back).toFixed(1)} ms (target 16 ms, ratio ${(median(back) / 16).toFixed(2)}) runs ${back.map((x) => x.toFixed(1)).join(' ')}`);
if (library.status !== 0) console.log(`library benchmark failed: ${library.stderr}`);
