// End-to-end: the workspace pages in headless Chromium against the real
// program through the test bridge. The sample project is listed with its
// cover; a video chosen through the file dialog (answered by the host's test
// hook) is selected and checked before a task is created; a started task is
// followed through its "task-progress" events to its end, and its outcome
// reaches the card and the notification centre. Before all that, with React's
// code held back, the library is drawn from start-up's reads alone, and the
// workspace's first render then draws the same screen, with no loading card
// between the two.
//
// usage: node library_e2e.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { answerDialogsWith, launchChromium, makeChecks, makeHome, makeTestVideo, pointAssetsAt, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'library-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();



// What the root showed, each time its children changed (index.html's own card
// too, as the parser puts it in).
function recordRoot() {
  window.__rootShown = [];
  new MutationObserver((records) => {
    if (records.some((r) => r.target.id === 'root')) window.__rootShown.push(document.getElementById('root').innerHTML);
  }).observe(document, { childList: true, subtree: true });
}
const reactHasRoot = () => Object.keys(document.getElementById('root') ?? {}).some((k) => k.startsWith('__reactContainer'));
// The menus' generated ids and the time left (a clock reading) may differ.
const sameScreen = (html) => html.replace(/ (id|aria-controls)="radix-[^"]*"/g, '').replace(/(data-testid="time-left">)[^<]*/g, '$1');

async function firstScreenChecks(context, app, sampleId, what = '') {
  const page = await context.newPage();
  try {
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/assets\/boot-[^/]+\.js$/, async (route) => { await held; await route.continue(); });
    await page.addInitScript(recordRoot);
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    const drawn = await page.waitForSelector(`[data-project-id="${sampleId}"]`, { timeout: 30000 }).then(() => true, (e) => String(e));
    check(`the library${what} is drawn from start-up's reads before React has started`, drawn === true && !(await page.evaluate(reactHasRoot)),
      String(drawn));
    await page.screenshot({ path: path.join(artifacts, `library-first-screen${what ? '-later' : ''}-chromium.png`) });
    release();
    await page.waitForFunction(reactHasRoot, null, { timeout: 30000 });
    const shown = await page.waitForFunction(() => {
      const from = window.__rootShown.findIndex((html) => html.includes('project-card'));
      return from >= 0 && window.__rootShown.length > from + 1 ? window.__rootShown.slice(from) : false;
    }, null, { timeout: 30000 }).then((h) => h.jsonValue(), () => []);
    const [painted, rendered] = shown;
    const [a, b] = [sameScreen(painted ?? ''), sameScreen(rendered ?? '')];
    let at = 0;
    while (at < a.length && a[at] === b[at]) at += 1;
    check(`the workspace's first render draws the screen${what} already drawn`, !!painted && a === b,
      `${shown.length} root contents; drawn "${a.slice(at - 80, at + 80)}" rendered "${b.slice(at - 80, at + 80)}"`);
    check(`no loading card shows after the drawn library${what}`, shown.every((html) => !html.includes('route-card')));
  } finally {
    await page.close();
  }
}

async function libraryChecks(app, sampleId, video, fileBase) {
  const context = await launchChromium(uiDir, home);
  try {
    await pointAssetsAt(context, fileBase);
    await firstScreenChecks(context, app, sampleId);
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);

    const sampleCard = `[data-project-id="${sampleId}"]`;
    const listed = await page.waitForSelector(`${sampleCard}[data-project-origin="sample"]`, { timeout: 30000 })
      .then(() => true, (e) => String(e));
    check('the library lists the sample project', listed === true, listed);
    const cover = await page.waitForFunction((selector) => {
      const images = [...document.querySelectorAll(`${selector} .project-cover img`)];
      return images.length > 0 && images.every((img) => img.complete && img.naturalWidth > 0)
        ? images.map((img) => img.dataset.path) : false;
    }, sampleCard, { timeout: 30000 }).then((h) => h.jsonValue(), (e) => String(e));
    const coverOk = Array.isArray(cover) && cover.every((p) => p.includes(`/tasks/${sampleId}/`) && existsSync(p));
    check('the sample card shows its cover frames from the task folder', coverOk, JSON.stringify(cover));
    await page.screenshot({ path: path.join(artifacts, 'library-chromium.png') });

    // Choosing a file: the host's dialog hook answers with the fixture video.
    await page.click('text=Choose a local video');
    const selected = await page.waitForSelector('[data-testid="selection-name"]', { timeout: 10000 })
      .then((el) => el.textContent(), (e) => String(e));
    check('the chosen video becomes the selection', selected === 'match.mp4', selected);
    await page.click('button:has-text("Generate clips")');
    await page.click('.production-dialog .dialog-footer button:has-text("Generate clips")');
    // Without the local models the pre-flight stops with a notice and keeps the selection.
    const notice = await page.waitForSelector('.app-dialog .dialog-title', { timeout: 15000 })
      .then((el) => el.textContent(), (e) => String(e));
    check('task creation without local models stops at the model notice',
      ['Whisper model required', 'Unable to verify local models'].includes(notice), notice);
    check('the selection is kept', await page.textContent('[data-testid="selection-name"]') === 'match.mp4');
    // Escape closes the notice without its action (which would open the settings), then the dialog.
    await page.keyboard.press('Escape');
    await page.waitForSelector('.app-dialog', { state: 'detached' });
    await page.keyboard.press('Escape');
    await page.waitForSelector('.production-dialog', { state: 'detached' });

    // The task the page would create, started through the same bridge; the page
    // learns of it from its events alone.
    await page.evaluate(() => {
      window.__statuses = {};
      new MutationObserver(() => {
        for (const card of document.querySelectorAll('.project-card')) {
          const seen = (window.__statuses[card.dataset.projectId] ??= []);
          const overlay = card.querySelector('[data-testid="card-overlay"]')?.textContent ?? '';
          if (seen.at(-1) !== overlay) seen.push(overlay);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    const started = await page.evaluate((sourceVideoPath) => window.__QUORVANE__.invoke('start_task', {
      request: { sourceVideoPath, productionPreferences: { version: '1.0', sourceLanguage: 'auto', clipLength: 'auto',
        reframe: '9:16', introTitle: true, captions: true, autoRender: true, autoRenderStrategy: 'auto' } },
      authContext: { accessToken: '' },
    }), video).catch((e) => ({ error: String(e) }));
    // The answer is the task as stored after the enqueue: the queue's worker may
    // already have picked it up.
    check('start_task answers the new task', ['queued', 'running'].includes(started?.status) && !!started?.localId,
      JSON.stringify(started));
    const id = started?.localId;
    const card = `[data-project-id="${id}"]`;
    const ended = await page.waitForSelector(`${card}[data-status="failed"], ${card}[data-status="completed"]`, { timeout: 120000 })
      .then((el) => el.getAttribute('data-status'), (e) => String(e));
    const stored = await page.evaluate(() => window.__QUORVANE__.invoke('get_tasks', {}));
    const task = stored.find((t) => t.localId === id);
    check('the card follows the task to the end the back end stored', ended === task?.status, `${ended} vs ${task?.status}`);
    if (ended === 'failed') {
      const shown = await page.textContent(`${card} [data-testid="card-error"]`).catch(() => null);
      // The stored text may carry a program's detail (a status number, an OS error); the card tells it in words.
      check('the card shows the failure in words', !!shown && (shown === task.error || !/failed: -\d|\(os error \d+\)/.test(shown)),
        `${shown} vs ${task.error}`);
      check('the overlay reads "Analysis failed"', await page.textContent(`${card} [data-testid="card-overlay"]`) === 'Analysis failed');
    }
    const statuses = await page.evaluate((i) => window.__statuses[i] ?? [], id);
    console.log(`     shown on the card: ${JSON.stringify(statuses)}`);

    const bell = await page.waitForSelector('button[aria-label^="Notifications, "]', { timeout: 10000 })
      .then((el) => el.getAttribute('aria-label'), (e) => String(e));
    check('the bell counts the unread outcome', bell === 'Notifications, 1 unread', bell);
    await page.click('button[aria-label^="Notifications, "]');
    const entry = await page.waitForSelector('[aria-label="Task notifications"] .notification-title', { timeout: 5000 })
      .then((el) => el.textContent(), (e) => String(e));
    const expected = ended === 'failed' ? 'Clip analysis needs attention' : 'Clip analysis complete';
    check('the notification centre lists the outcome', entry.startsWith(expected), entry);
    const tip = await page.getAttribute('button[aria-label^="Notifications, "]', 'title');
    check('the bell has no hover tip over the open list', tip === null, String(tip));
    await page.screenshot({ path: path.join(artifacts, 'library-task-ended-chromium.png') });

    // Search: the list follows the field, and a cleared field lists every project again.
    await page.keyboard.press('Escape');
    const search = 'input[aria-label="Search projects"]';
    await page.fill(search, 'no such project');
    const none = await page.waitForSelector('.empty-state h2', { timeout: 10000 })
      .then((el) => el.textContent(), (e) => String(e));
    check('a search that matches nothing says so', none === 'No matching projects', none);
    await page.fill(search, '');
    const listedAgain = await page.waitForFunction((ids) => ids.every((i) => document.querySelector(`[data-project-id="${i}"]`)),
      [sampleId, id], { timeout: 10000 }).then(() => true, (e) => String(e));
    check('the cleared search lists the sample and the new project again', listedAgain === true, listedAgain);
    // The next start draws the ended task's card too, as the workspace does.
    await firstScreenChecks(context, app, id, ' with the ended task');
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

const video = path.join(home, 'videos', 'match.mp4');
await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: () => {
    makeTestVideo(video);
    answerDialogsWith(home, env, [video]);
  },
}, (app, sampleId, fileBase) => libraryChecks(app, sampleId, video, fileBase));
finish();
