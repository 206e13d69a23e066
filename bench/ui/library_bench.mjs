// Web UI speed in headless Chromium, on the built UI with a stand-in shell
// object that answers the workspace's commands from memory:
//   1. the library with 1,000 tasks: from the page's navigation to the twelve
//      cards laid out (and, on its own, until React's render holds them), beside a plain-DOM page in the same run (taking turns
//      which loads first) that loads the same style sheets and font, asks the
//      same stand-in for the list, sorts it and builds the twelve cards with
//      the same markup (target within 2x of it); also from the task list's
//      arrival to the cards, and for a full reload of the list (target < 100 ms);
//   2. one search keystroke: from the input event to the next painted frame
//      (target < 16 ms), and until the list shown has followed it;
//   3. 1,000 "task-progress" events in one second, each in its own task as
//      the host delivers them: the longest frame (target 50 ms) and frames
//      over 16.7 ms.
// Each figure is printed with its ratio to the target.
//
// usage: node library_bench.mjs <built UI folder (ui-dist)> <ui folder with node_modules> [runs]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBenchChromium, median, serveBuiltUi } from './bench_kit.mjs';

const [distArg, uiDir, runsArg] = process.argv.slice(2);
const dist = path.resolve(distArg);
const runs = Number(runsArg ?? 5);

const { server, origin } = await serveBuiltUi(dist);

// Runs in the page before its scripts: the stand-in shell with 1,000 tasks.
function installShell() {
  const statuses = ['completed', 'running', 'failed', 'queued', 'interrupted'];
  const now = Math.floor(Date.now() / 1000);
  const tasks = Array.from({ length: 1000 }, (_, i) => ({
    localId: `task-${i}`, status: statuses[i % 5], progress: (i % 100) / 100, message: `Found ${i % 9} clips`,
    sourceVideoPath: `/videos/match-${String(i).padStart(4, '0')}.mp4`, createdAt: String(now - 5000 - i),
    updatedAt: String(now - i), llmMode: 'local', productionPreferences: { autoRender: false },
  }));
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  const answers = {
    load_config: () => ({ userId: 'anonymous', recognitionMode: 'local' }),
    mark_interrupted_tasks: () => {
      // From the answer until the twelfth card is in the document and laid
      // out, polled between tasks (not bound to the display's frame clock).
      window.__tasksAnswered = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        if (document.querySelectorAll('.project-card').length === 12) {
          void document.body.offsetHeight;
          window.__cardsLaidOut = performance.now();
        } else {
          channel.port2.postMessage(0);
        }
      };
      channel.port2.postMessage(0);
      return tasks;
    },
    // A full reload: 1,000 new task objects in a new order (the last task
    // becomes the newest), timed like the first list.
    get_tasks: () => {
      window.__reloadAnswered = performance.now();
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        if (document.querySelector('.project-card')?.dataset.projectId === 'task-999') {
          void document.body.offsetHeight;
          window.__reloadLaidOut = performance.now();
        } else {
          channel.port2.postMessage(0);
        }
      };
      channel.port2.postMessage(0);
      return tasks.map((t, i) => ({ ...t, updatedAt: String(now + i) }));
    },
    'plugin:event|listen': (args) => { listeners.set(args.event, args.handler); return next++; },
  };
  window.__fire = (event, payload) => {
    const handler = callbacks.get(listeners.get(event));
    if (handler) handler({ event, id: 1, payload });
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

// The floor: the built UI's style sheets and font, one small script that asks
// the stand-in for the list, keeps the newest twelve and builds their cards.
const builtIndex = readFileSync(path.join(dist, 'index.html'), 'utf8');
const sheets = [...builtIndex.matchAll(/href="([^"]+\.css)"/g)].map((m) => m[1]);
const font = /href="([^"]+\.woff2)"/.exec(builtIndex)?.[1];
function buildFloorCards() {
  const el = (tag, className, text) => {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  };
  window.__QUORVANE__.invoke('mark_interrupted_tasks').then((tasks) => {
    const newest = tasks.map((task, index) => ({ task, index, time: Number(task.updatedAt) }))
      .sort((a, b) => b.time - a.time || a.index - b.index).slice(0, 12);
    const grid = el('div', 'project-grid view-grid');
    for (const { task } of newest) {
      const name = task.sourceVideoPath.split('/').pop();
      const running = task.status === 'running' || task.status === 'queued';
      const card = el('article', `project-card tone-${running ? 'running' : 'idle'}`);
      card.dataset.projectId = task.localId;
      const open = el('button', 'card-open');
      const cover = el('div', 'project-cover cover-loading');
      for (let i = 0; i < 3; i += 1) cover.append(el('div', 'cover-frame empty'));
      open.append(cover, el('span', 'status-badge', task.status));
      if (running) {
        const track = el('span', 'progress-track');
        const fill = el('span', 'progress-fill');
        fill.style.width = `${Math.round(task.progress * 100)}%`;
        track.append(fill);
        open.append(track);
      }
      const body = el('div', 'card-body');
      const titleRow = el('div', 'card-title-row');
      titleRow.append(el('h3', 'card-title', name.replace(/\.[^.]*$/, '')), el('span', 'chip', 'Local'));
      const results = el('div', 'card-results');
      results.append(el('span', '', task.message), el('span', '', '0'));
      const source = el('div', 'card-source');
      source.append(el('span', '', `${name} · Local source`));
      const actionRow = el('div', 'card-actions');
      actionRow.append(el('button', 'icon-button', ''), el('button', 'icon-button danger', ''));
      body.append(titleRow, el('p', 'card-meta', task.message), results, source, actionRow);
      card.append(open, body);
      grid.append(card);
    }
    const library = el('div', 'library');
    const heading = el('header', 'page-heading');
    heading.append(el('h1', '', 'Projects'), el('span', 'count', `${tasks.length} projects`));
    library.append(heading, grid);
    document.getElementById('root').replaceChildren(library);
  });
}
const floorHtml = `<!doctype html><html lang="en"><head><meta charset="UTF-8" />
${sheets.map((href) => `<link rel="stylesheet" href="${href}">`).join('\n')}
${font ? `<link rel="preload" as="font" type="font/woff2" crossorigin href="${font}">` : ''}
</head><body><div id="root"></div><script>(${buildFloorCards.toString()})();</script></body></html>`;

// From navigation to the twelve cards laid out, and from the list's answer.
// A user with 1,000 projects is past the first-run dialog.
async function firstCards(page, url) {
  await page.addInitScript(installShell);
  // When React's own render holds the cards (the page draws them before
  // React starts where it can): the workspace answers input from then on.
  await page.addInitScript(() => new MutationObserver(() => {
    const root = document.getElementById('root');
    if (window.__reactCards === undefined && root?.querySelector('.project-card')
      && Object.keys(root).some((k) => k.startsWith('__reactContainer'))) window.__reactCards = performance.now();
  }).observe(document, { childList: true, subtree: true }));
  await page.addInitScript(() => localStorage.setItem('quorvane.onboarding.v2', JSON.stringify({ version: 2, status: 'skipped' })));
  await page.goto(url);
  await page.waitForFunction(() => window.__cardsLaidOut !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => ({ fromStart: window.__cardsLaidOut, fromList: window.__cardsLaidOut - window.__tasksAnswered }));
}

// From navigation until React's render holds the cards.
async function reactCards(page) {
  await page.waitForFunction(() => window.__reactCards !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => window.__reactCards);
}

const browser = await launchBenchChromium(uiDir);
const renders = [];
const starts = [];
const reacts = [];
const floorStarts = [];
const reloads = [];
const keystrokes = [];
const searchLists = [];
const eventRuns = [];
try {
  for (let run = 0; run < runs; run += 1) {
    // Taking turns: the floor loads first in every other run.
    const floorFirst = run % 2 === 1;
    const floorPage = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await floorPage.route(`${origin}/library-floor.html`, (route) => route.fulfill({ contentType: 'text/html', body: floorHtml }));
    const measureFloor = async () => {
      floorStarts.push((await firstCards(floorPage, `${origin}/library-floor.html`)).fromStart);
      await floorPage.close();
    };
    if (floorFirst) await measureFloor();
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    const ours = await firstCards(page, origin);
    await page.waitForFunction(() => document.querySelectorAll('.project-card').length === 12
      && document.querySelector('[data-testid="project-count"]')?.textContent === '1000 projects');
    starts.push(ours.fromStart);
    reacts.push(await reactCards(page));
    renders.push(ours.fromList);
    if (!floorFirst) await measureFloor();
    // An event for a task the page does not know makes it reload the list.
    await page.evaluate(() => window.__fire('task-progress', { localId: 'unknown', status: 'queued', progress: 0,
      message: '', serverJobId: null, error: null }));
    await page.waitForFunction(() => window.__reloadLaidOut !== undefined);
    reloads.push(await page.evaluate(() => window.__reloadLaidOut - window.__reloadAnswered));

    const typed = await page.evaluate(async () => {
      const input = document.querySelector('input[type="search"]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const times = [];
      const lists = [];
      const tick = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
      // The list answers the text: every card shown matches it, or, cleared,
      // the page counts all projects again.
      const listShows = (text) => {
        const cards = [...document.querySelectorAll('.project-card .card-title')];
        if (!text) return document.querySelector('.pagination .muted')?.textContent?.endsWith('of 1000') === true;
        return cards.length > 0 && cards.every((c) => c.textContent.toLowerCase().includes(text));
      };
      for (const text of ['m', 'ma', 'mat', 'matc', 'match-00', 'match-001', '']) {
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        // The keystroke's work: handler, render and layout, up to the point
        // where the frame can be painted.
        const t0 = performance.now();
        setValue.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await tick();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
        // And until the list has followed it.
        while (!listShows(text)) await tick();
        void document.body.offsetHeight;
        lists.push(performance.now() - t0);
      }
      return { key: Math.max(...times), list: Math.max(...lists) };
    });
    keystrokes.push(typed.key);
    searchLists.push(typed.list);

    eventRuns.push(await page.evaluate(() => new Promise((resolve) => {
      const frames = [];
      let last = performance.now();
      let running = true;
      const tick = (t) => {
        frames.push(t - last);
        last = t;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const statuses = ['running', 'transcoding', 'uploading', 'downloading'];
      let sent = 0;
      const start = performance.now();
      // A message per step: timers would be clamped to 4 ms.
      const pace = new MessageChannel();
      const send = () => {
        // One event per task of the event loop, paced to 1,000 per second.
        const due = Math.min(1000, Math.floor(performance.now() - start) + 1);
        if (sent < due) {
          const i = sent * 5 + 1;
          window.__fire('task-progress', { localId: `task-${i % 1000}`, status: statuses[sent % 4],
            progress: (sent % 100) / 100, message: `step ${sent}`, serverJobId: null, error: null });
          sent += 1;
        }
        if (sent < 1000) pace.port2.postMessage(0);
        else setTimeout(() => { running = false; resolve({ sent, seconds: (performance.now() - start) / 1000, frames: frames.slice(1) }); }, 100);
      };
      pace.port1.onmessage = send;
      send();
    })));
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}

const longest = eventRuns.map((r) => Math.max(...r.frames));
const over = eventRuns.map((r) => r.frames.filter((f) => f > 16.7 + 1).length);
const overTarget = eventRuns.map((r) => r.frames.filter((f) => f > 50).length);
const frameCount = eventRuns.map((r) => r.frames.length);
const startRatios = starts.map((x, i) => x / floorStarts[i]);
console.log(`runs: ${runs} (median shown)`);
console.log(`library of 1000 tasks, navigation -> twelve cards laid out: ${median(starts).toFixed(1)} ms, plain-DOM floor ${median(floorStarts).toFixed(1)} ms (target 2x, ratio ${median(startRatios).toFixed(2)}) runs ${starts.map((x, i) => `${x.toFixed(0)}/${floorStarts[i].toFixed(0)}`).join(' ')}`);
console.log(`library of 1000 tasks, navigation -> React's render holds the cards: ${median(reacts).toFixed(1)} ms runs ${reacts.map((x) => x.toFixed(0)).join(' ')}`);
console.log(`library of 1000 tasks, list answered -> cards laid out: ${median(renders).toFixed(1)} ms (target 100 ms, ratio ${(median(renders) / 100).toFixed(2)}) runs ${renders.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`library of 1000 tasks, reloaded list (all new objects, new order) -> cards laid out: ${median(reloads).toFixed(1)} ms (target 100 ms, ratio ${(median(reloads) / 100).toFixed(2)}) runs ${reloads.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`search keystroke: handler, render, layout, worst of 7: ${median(keystrokes).toFixed(1)} ms (target 16 ms, ratio ${(median(keystrokes) / 16).toFixed(2)}) runs ${keystrokes.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`search keystroke until the list follows it, worst of 7: ${median(searchLists).toFixed(1)} ms runs ${searchLists.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`1000 task-progress events in ${median(eventRuns.map((r) => r.seconds)).toFixed(2)} s: longest frame ${median(longest).toFixed(1)} ms (target 50 ms, ratio ${(median(longest) / 50).toFixed(2)}), frames over 50 ms: ${median(overTarget)}, over 16.7 ms: ${median(over)} of ${median(frameCount)} (runs: longest ${longest.map((x) => x.toFixed(1)).join(' ')})`);
