// The update helper's status page in headless Chromium: what each pushed
// state shows, the bar's rounding, text shown as text, and the two messages
// its buttons send.
//
// usage: node status_page_e2e.mjs <status_page.html> <ui folder with node_modules> <temp base>
import { readFileSync } from 'node:fs';
import { launchChromium, makeChecks, makeHome, removeHome } from '../desktop_host/e2e/harness.mjs';

const [pageFile, uiDir, tempArg] = process.argv.slice(2);
const { home } = makeHome(tempArg, 'status-page-');
const { check, finish } = makeChecks();
const context = await launchChromium(uiDir, home);
try {
  const page = await context.newPage();
  await page.setContent(readFileSync(pageFile, 'utf8'));
  // The window gives the page this channel; the page looks it up at each click.
  await page.evaluate(() => {
    window.sent = [];
    window.ipc = { postMessage: (m) => window.sent.push(m) };
  });
  const look = () => page.evaluate(() => {
    const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
    const text = (id) => document.getElementById(id).textContent;
    return {
      title: text('title'), message: text('message'), badge: text('badge'), version: text('version'),
      bar: document.getElementById('bar').style.width, notes: document.getElementById('notes').hidden ? null : text('release-notes'),
      retry: shown('retry'), install: shown('install'),
      failed: document.body.classList.contains('failed'), ready: document.body.classList.contains('ready'),
    };
  });
  const push = (record) => page.evaluate((r) => window.__quorvaneUpdate(r), record);

  const first = await look();
  check('before the first push', first.title === 'Preparing update' && first.message === 'Starting the secure update helper\u2026'
    && first.badge === 'VERIFIED UPDATE' && first.notes === null && !first.retry && !first.install, JSON.stringify(first));

  const cases = [
    { name: 'progress 0.125 rounds up to 13 %', r: { state: 'downloading', message: 'Downloading update', progress: 0.125 },
      want: { title: 'Downloading update', bar: '13%', install: false, retry: false } },
    { name: 'progress 0.5', r: { state: 'downloading', progress: 0.5 }, want: { bar: '50%', message: 'Working\u2026' } },
    { name: 'progress above 1 holds at 100 %', r: { state: 'verifying', progress: 1.7 }, want: { bar: '100%', title: 'Verifying update' } },
    { name: 'negative progress', r: { state: 'downloading', progress: -0.2 }, want: { bar: '0%' } },
    { name: 'missing progress', r: { state: 'downloading' }, want: { bar: '0%' } },
    { name: 'ready offers install', r: { state: 'ready', message: 'Update ready; waiting for Quorvane to exit', progress: 1, targetVersion: '0.1.34' },
      want: { title: 'Update ready', install: true, retry: false, ready: true, version: 'Version 0.1.34' } },
    { name: 'waiting offers install', r: { state: 'waiting_for_main_exit', progress: 1 }, want: { title: 'Waiting for Quorvane to close', install: true } },
    { name: 'failed shows the error and try again', r: { state: 'failed', message: 'Update failed', error: '<b>bad</b> digest', progress: 0 },
      want: { title: 'Unable to install update', message: '<b>bad</b> digest', badge: 'ACTION REQUIRED', retry: true, install: false, failed: true, bar: '0%' } },
    { name: 'failed without an error', r: { state: 'rollback', message: 'Update failed' }, want: { message: 'Update failed', badge: 'ACTION REQUIRED' } },
    { name: 'failed without both', r: { state: 'failed' }, want: { message: 'The update could not be installed.' } },
    { name: 'unknown state', r: { state: 'paused', message: 'Hold on' }, want: { title: 'Hold on', badge: 'VERIFIED UPDATE', retry: false, install: false, failed: false } },
    { name: 'unknown state without a message', r: { state: 'paused' }, want: { title: 'Software update' } },
    { name: 'blank notes hide the section', r: { state: 'downloading', releaseNotes: ' \n\t ' }, want: { notes: null } },
    { name: 'notes keep inner breaks and markup', r: { state: 'downloading', releaseNotes: '\n a\n<i>b</i> ' }, want: { notes: 'a\n<i>b</i>' } },
    { name: 'empty version', r: { state: 'succeeded', targetVersion: '' }, want: { version: '', title: 'Update installed' } },
  ];
  for (const c of cases) {
    await push(c.r);
    const got = await look();
    const wrong = Object.entries(c.want).filter(([k, v]) => got[k] !== v);
    check(c.name, wrong.length === 0, JSON.stringify(wrong.map(([k]) => [k, got[k]])));
  }

  await push({ state: 'failed', error: 'x' });
  await page.click('#retry');
  await page.click('#retry');
  await push({ state: 'ready' });
  await page.click('#install');
  const sent = await page.evaluate(() => window.sent);
  check('buttons send their messages, again on every click', JSON.stringify(sent) === '["retry","retry","install"]', JSON.stringify(sent));
} finally {
  await context.close();
  removeHome(home);
}
finish();
