// Web UI speed in headless Chromium, on the built UI with a stand-in shell
// object that answers the workspace's commands from memory:
//   1. the library with 1,000 tasks: from the page's navigation to the paint
//      that shows the twelve cards, beside a plain-DOM page in the same run
//      (taking turns which loads first) that loads the same style sheets and
//      font, asks the same stand-in for the list, sorts it and builds the
//      twelve cards with the same markup (target within 2x of it, the median
//      of the pairs' ratios). Both pages are measured alike: the paint of the
//      twelve card titles by Element Timing, and the end of the first frame
//      after the twelfth card entered the document (a frame callback, then a
//      task behind the frame). Also until React's render holds the cards, from
//      the task list's arrival to the cards laid out, and for a full reload of
//      the list (target < 100 ms);
//   2. one search keystroke arriving at a frame's start: from the input event
//      to the end of that frame, painted (target within a frame, 16.7 ms);
//      also the handler, render and layout alone, and until the list shown
//      has followed it, painted;
//   3. 1,000 "task-progress" events in one second, each in its own task as
//      the host delivers them: the longest frame (target 50 ms) and frames
//      over 16.7 ms.
// Each figure is printed with its ratio to the target, with the machine's
// load beside it.
//
// usage: node library_bench.mjs <built UI folder (ui-dist)> <ui folder with node_modules> [runs] [--load=N]
//   --load=N starts N processes spinning on a processor each for the run
//   (each bounded in time), as a busy machine would have beside the app.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { benchArgs, launchBenchChromium, loadText, median, serveBuiltUi, startCpuLoad } from './bench_kit.mjs';

const { options, positional: [distArg, uiDir, runsArg] } = benchArgs(process.argv.slice(2));
const dist = path.resolve(distArg);
const runs = Number(runsArg ?? 5);
const spinners = Number(options.load ?? 0);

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
  // The time, in `mark`, at which the document first passes `test`, laid out:
  // looked at as the page changes the document, so the page's own tasks are
  // not slowed by polling.
  const whenShown = (test, mark) => {
    const observer = new MutationObserver(() => {
      if (!test()) return;
      observer.disconnect();
      void document.body.offsetHeight;
      window[mark] = performance.now();
    });
    observer.observe(document, { childList: true, subtree: true, attributes: true });
  };
  const answers = {
    load_config: () => ({ userId: 'anonymous', recognitionMode: 'local' }),
    // From the answer until the twelfth card is in the document and laid out.
    mark_interrupted_tasks: () => {
      window.__tasksAnswered = performance.now();
      whenShown(() => document.querySelectorAll('.project-card').length === 12, '__cardsLaidOut');
      return tasks;
    },
    // A full reload: 1,000 new task objects in a new order (the last task
    // becomes the newest), timed like the first list.
    get_tasks: () => {
      window.__reloadAnswered = performance.now();
      whenShown(() => document.querySelector('.project-card')?.dataset.projectId === 'task-999', '__reloadLaidOut');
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

// Runs in both pages before their scripts: marks each card title for Element
// Timing as it enters the document (before any paint of it), and once twelve
// cards are in, the end of the next frame: a task posted from its frame
// callback runs after the frame's style, layout and paint.
function watchCardPaint() {
  window.__titlePaints = [];
  let marked = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (entry.identifier.startsWith('card-title-')) window.__titlePaints.push(entry.renderTime || entry.loadTime);
    }
  }).observe({ type: 'element', buffered: true });
  new MutationObserver(() => {
    const titles = document.querySelectorAll('.project-card .card-title:not([elementtiming])');
    for (const title of titles) title.setAttribute('elementtiming', `card-title-${marked++}`);
    if (window.__cardsInDocument === undefined && document.querySelectorAll('.project-card').length >= 12) {
      window.__cardsInDocument = performance.now();
      requestAnimationFrame(() => {
        const after = new MessageChannel();
        after.port1.onmessage = () => { window.__cardsFramePainted = performance.now(); };
        after.port2.postMessage(0);
      });
    }
  }).observe(document, { childList: true, subtree: true });
}

// From navigation to the twelve cards painted (the twelfth title's paint,
// the first twelve title paints being the first cards'), to the end of their
// frame, and from the list's answer to the cards laid out.
// A user with 1,000 projects is past the first-run dialog.
async function firstCards(page, url) {
  await page.addInitScript(installShell);
  await page.addInitScript(watchCardPaint);
  // When React's own render holds the cards (the page draws them before
  // React starts where it can): the workspace answers input from then on.
  await page.addInitScript(() => new MutationObserver(() => {
    const root = document.getElementById('root');
    if (window.__reactCards === undefined && root?.querySelector('.project-card')
      && Object.keys(root).some((k) => k.startsWith('__reactContainer'))) window.__reactCards = performance.now();
  }).observe(document, { childList: true, subtree: true }));
  await page.addInitScript(() => localStorage.setItem('quorvane.onboarding.v2', JSON.stringify({ version: 2, status: 'skipped' })));
  await page.goto(url);
  await page.waitForFunction(() => window.__cardsLaidOut !== undefined && window.__cardsFramePainted !== undefined
    && window.__titlePaints.length >= 12, null, { timeout: 60000 });
  return page.evaluate(() => ({
    painted: [...window.__titlePaints].sort((x, y) => x - y)[11],
    frame: window.__cardsFramePainted,
    fromList: window.__cardsLaidOut - window.__tasksAnswered,
  }));
}

// From navigation until React's render holds the cards.
async function reactCards(page) {
  await page.waitForFunction(() => window.__reactCards !== undefined, null, { timeout: 60000 });
  return page.evaluate(() => window.__reactCards);
}

const stopLoad = startCpuLoad(spinners);
// The spinners take their processors before the first pair.
if (spinners) await new Promise((r) => setTimeout(r, 2000));
const loadBefore = loadText(spinners);
const browser = await launchBenchChromium(uiDir);
const renders = [];
const paints = [];
const floorPaints = [];
const frames = [];
const floorFrames = [];
const reacts = [];
const reloads = [];
const keystrokes = [];
const keyFrames = [];
const searchLists = [];
const eventRuns = [];
try {
  for (let run = 0; run < runs; run += 1) {
    // Taking turns: the floor loads first in every other run.
    const floorFirst = run % 2 === 1;
    const floorPage = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await floorPage.route(`${origin}/library-floor.html`, (route) => route.fulfill({ contentType: 'text/html', body: floorHtml }));
    const measureFloor = async () => {
      const floor = await firstCards(floorPage, `${origin}/library-floor.html`);
      floorPaints.push(floor.painted);
      floorFrames.push(floor.frame);
      await floorPage.close();
    };
    if (floorFirst) await measureFloor();
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    const ours = await firstCards(page, origin);
    await page.waitForFunction(() => document.querySelectorAll('.project-card').length === 12
      && document.querySelector('[data-testid="project-count"]')?.textContent === '1000 projects');
    paints.push(ours.painted);
    frames.push(ours.frame);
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
      const works = [];
      const painted = [];
      const lists = [];
      const tick = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
      const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
      // The page has done the last key's work (the list, its effects, the
      // covers asked for) as a user's next key comes after a glance.
      const settled = () => new Promise((r) => requestIdleCallback(r));
      // The list answers the text: every card shown matches it, or, cleared,
      // the page counts all projects again.
      const listShows = (text) => {
        const cards = [...document.querySelectorAll('.project-card .card-title')];
        if (!text) return document.querySelector('.pagination .muted')?.textContent?.endsWith('of 1000') === true;
        return cards.length > 0 && cards.every((c) => c.textContent.toLowerCase().includes(text));
      };
      // Resolves once the list shows the text, looked at as the page changes
      // the document rather than by polling, which would slow the list's render.
      const listFollows = (text) => new Promise((resolve) => {
        if (listShows(text)) return resolve();
        const observer = new MutationObserver(() => {
          if (!listShows(text)) return;
          observer.disconnect();
          resolve();
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      const type = (text) => {
        setValue.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      const texts = ['m', 'ma', 'mat', 'matc', 'match-00', 'match-001', ''];
      for (const text of texts) {
        // The keystroke arrives as a frame starts: its handler and render
        // run in the frame callbacks, the frame's style, layout and paint
        // follow, and a task posted before it runs once the frame is done.
        // Within a frame, the frame shows the key on time.
        await settled();
        const ms = await new Promise((resolve) => requestAnimationFrame(() => {
          const after = new MessageChannel();
          const t0 = performance.now();
          after.port1.onmessage = () => resolve(performance.now() - t0);
          after.port2.postMessage(0);
          type(text);
        }));
        painted.push(ms);
        await listFollows(text);
      }
      for (const text of texts) {
        await settled();
        await nextFrame();
        await tick();
        // The keystroke's work alone: handler, render and layout, up to the
        // point where the frame can be painted.
        const t0 = performance.now();
        type(text);
        await tick();
        void document.body.offsetHeight;
        works.push(performance.now() - t0);
        // And until the list has followed it, painted.
        await listFollows(text);
        await nextFrame();
        await tick();
        lists.push(performance.now() - t0);
      }
      return { painted: Math.max(...painted), key: Math.max(...works), list: Math.max(...lists) };
    });
    keyFrames.push(typed.painted);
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
const loadAfter = loadText(spinners);
stopLoad();

const longest = eventRuns.map((r) => Math.max(...r.frames));
const over = eventRuns.map((r) => r.frames.filter((f) => f > 16.7 + 1).length);
const overTarget = eventRuns.map((r) => r.frames.filter((f) => f > 50).length);
const frameCount = eventRuns.map((r) => r.frames.length);
const paintRatios = paints.map((x, i) => x / floorPaints[i]);
const frameRatios = frames.map((x, i) => x / floorFrames[i]);
const pairs = (xs, ys) => xs.map((x, i) => `${x.toFixed(0)}/${ys[i].toFixed(0)}`).join(' ');
console.log(`runs: ${runs} (median shown); load at the start: ${loadBefore}; at the end: ${loadAfter}`);
console.log(`library of 1000 tasks, navigation -> twelve cards painted (Element Timing): ${median(paints).toFixed(1)} ms, plain-DOM floor ${median(floorPaints).toFixed(1)} ms (target 2x, ratio ${median(paintRatios).toFixed(2)}) pairs ${pairs(paints, floorPaints)}`);
console.log(`library of 1000 tasks, navigation -> end of the frame after the twelve cards entered: ${median(frames).toFixed(1)} ms, plain-DOM floor ${median(floorFrames).toFixed(1)} ms (target 2x, ratio ${median(frameRatios).toFixed(2)}) pairs ${pairs(frames, floorFrames)}`);
console.log(`library of 1000 tasks, navigation -> React's render holds the cards: ${median(reacts).toFixed(1)} ms runs ${reacts.map((x) => x.toFixed(0)).join(' ')}`);
console.log(`library of 1000 tasks, list answered -> cards laid out: ${median(renders).toFixed(1)} ms (target 100 ms, ratio ${(median(renders) / 100).toFixed(2)}) runs ${renders.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`library of 1000 tasks, reloaded list (all new objects, new order) -> cards laid out: ${median(reloads).toFixed(1)} ms (target 100 ms, ratio ${(median(reloads) / 100).toFixed(2)}) runs ${reloads.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`search keystroke at a frame's start -> that frame painted, worst of 7: ${median(keyFrames).toFixed(1)} ms (target 16.7 ms, ratio ${(median(keyFrames) / 16.7).toFixed(2)}) runs ${keyFrames.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`search keystroke: handler, render, layout, worst of 7: ${median(keystrokes).toFixed(1)} ms (target 16 ms, ratio ${(median(keystrokes) / 16).toFixed(2)}) runs ${keystrokes.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`search keystroke until the list follows it, painted, worst of 7: ${median(searchLists).toFixed(1)} ms runs ${searchLists.map((x) => x.toFixed(1)).join(' ')}`);
console.log(`1000 task-progress events in ${median(eventRuns.map((r) => r.seconds)).toFixed(2)} s: longest frame ${median(longest).toFixed(1)} ms (target 50 ms, ratio ${(median(longest) / 50).toFixed(2)}), frames over 50 ms: ${median(overTarget)}, over 16.7 ms: ${median(over)} of ${median(frameCount)} (runs: longest ${longest.map((x) => x.toFixed(1)).join(' ')})`);
