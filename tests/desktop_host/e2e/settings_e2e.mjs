// End-to-end: the settings page in headless Chromium against the real
// program. Edited settings (clip folder through the host's dialog hook,
// candidate count, proxy, switches) are saved and read back through
// `load_config` and after a reload; the speech model is downloaded from a
// loopback range server whose answers slow the first range, then fail until
// the download pauses; the page shows the progress, the pause with its
// retained part, and the resumed download to the verified model. The
// vision-language model's two files then come from the same server.
//
// usage: node settings_e2e.mjs <quorvane_app> <ui folder> <stub folder> <temp base> <artifact folder>
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, removeHome, startApp, stopApp } from './harness.mjs';

const [appBinary, uiDir, stubDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'settings-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

const MODEL_BYTES = 6 * 1024 * 1024; // three ranged requests of 2 MiB

function startRangeServer(file, faults) {
  const child = spawn('python3', [path.join(stubDir, 'range_server_stub.py'), '--file', file, '--faults', faults],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    child.on('exit', (code) => reject(new Error(`range server ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /PORT (\d+)/.exec(seen);
      if (m) resolve({ child, port: Number(m[1]) });
    });
  });
}

const modelBlock = (page, id) => ({
  status: () => page.textContent(`[data-model="${id}"] [data-testid="model-status"]`),
  detail: () => page.textContent(`[data-model="${id}"] [data-testid="model-detail"]`),
  action: `[data-model="${id}"] [data-testid="model-action"]`,
});

// Waits until the element's text matches the pattern (the page's policy
// allows no evaluated text, so the pattern travels as its source).
async function waitForText(page, selector, pattern, timeout = 30000) {
  return page.waitForFunction(([sel, source]) => {
    const text = document.querySelector(sel)?.textContent ?? '';
    return new RegExp(source).test(text) ? text : false;
  }, [selector, pattern.source], { timeout }).then((h) => h.jsonValue(), (e) => String(e));
}

async function settingsChecks(app, clipFolder) {
  const context = await launchChromium(uiDir, home);
  try {
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    await page.click('.nav-entry:has-text("Settings")', { timeout: 30000 });
    await page.waitForSelector('.settings-page');
    check('a fresh workspace starts with its settings up to date',
      (await page.textContent('[data-testid="save-state"]')) === 'Settings are up to date.');

    // Edits: each one marks the copy as changed; undoing one does not count.
    await page.click('button:has-text("Change")');
    const shownFolder = await waitForText(page, '[data-testid="storage-path"]', /\/clips$/);
    check('the chosen folder is shown', shownFolder === clipFolder, shownFolder);
    await page.click('[aria-label="Anonymous usage analytics"]');
    await page.click('[aria-label="Anonymous usage analytics"]');
    await page.click('[aria-label="Hardware decoding"]');
    await page.click('[aria-label="Candidate clips per hour"]');
    await page.click('.select-item:has-text("30 clips per hour")');
    await page.click('[aria-label="Network proxy"]');
    await page.click('.select-item:has-text("System proxy")');
    check('the edits are unsaved changes', (await page.textContent('[data-testid="save-state"]')) === 'You have unsaved changes.');
    await page.screenshot({ path: path.join(artifacts, 'settings-edited-chromium.png'), fullPage: true });
    await page.click('button:has-text("Save changes")');
    const toast = await page.waitForSelector('.toast-title:has-text("Settings saved")', { timeout: 15000 }).then(() => true, (e) => String(e));
    check('saving shows "Settings saved"', toast === true, toast);
    const stored = await page.evaluate(() => window.__QUORVANE__.invoke('load_config', {}));
    check('load_config returns the saved settings',
      stored?.clipStorageLocation === clipFolder && stored.localCandidateMaxPerHour === 30 && stored.proxyMode === 'system'
        && stored.enableHardwareDecode === false && stored.usageAnalytics === true && stored.userId === 'anonymous',
      JSON.stringify(stored));

    // The close-to-tray switch acts at once, without "Save changes"; with no
    // tray (no panel on this display) it is off and unavailable, and says why.
    const tray = '[aria-label="Keep Quorvane running after closing the window"]';
    const reported = await page.evaluate(() => window.__QUORVANE__.invoke('get_desktop_behavior', {}));
    if (reported?.trayAvailable === false) {
      await page.waitForSelector(`${tray}[disabled]`, { timeout: 10000 }).catch(() => {});
      const row = await page.$eval(tray, (el) => ({ checked: el.getAttribute('aria-checked'), disabled: el.disabled,
        hint: el.closest('.switch-row')?.querySelector('.field-hint')?.textContent ?? '' }));
      check('without a tray the close-to-tray switch is off, unavailable and says why',
        row.checked === 'false' && row.disabled && /No system tray/.test(row.hint), JSON.stringify(row));
    } else {
      await page.waitForSelector(`${tray}:not([disabled])`);
      const trayBefore = await page.getAttribute(tray, 'aria-checked');
      await page.click(tray);
      const behavior = await page.evaluate(async () => {
        for (let i = 0; i < 50; i += 1) {
          const answer = await window.__QUORVANE__.invoke('get_desktop_behavior', {});
          if (answer?.closeToTray === false) return answer;
          await new Promise((r) => setTimeout(r, 100));
        }
        return window.__QUORVANE__.invoke('get_desktop_behavior', {});
      });
      check('the close-to-tray switch is stored at once', trayBefore === 'true' && behavior?.closeToTray === false
        && (await page.textContent('[data-testid="save-state"]')) === 'Settings are up to date.', JSON.stringify(behavior));
    }

    // A reload reads the stored configuration back into the page.
    await page.reload();
    await page.click('.nav-entry:has-text("Settings")', { timeout: 30000 });
    await page.waitForSelector('.settings-page');
    const after = {
      folder: await page.textContent('[data-testid="storage-path"]'),
      candidates: await page.textContent('[aria-label="Candidate clips per hour"]'),
      proxy: await page.textContent('[aria-label="Network proxy"]'),
      decode: await page.getAttribute('[aria-label="Hardware decoding"]', 'aria-checked'),
      state: await page.textContent('[data-testid="save-state"]'),
    };
    check('after a reload the page shows the stored settings',
      after.folder === clipFolder && after.candidates.includes('30 clips per hour') && after.proxy.includes('System proxy')
        && after.decode === 'false' && after.state === 'Settings are up to date.', JSON.stringify(after));

    // The speech model: progress, a pause with the retained part, then resume.
    const whisper = modelBlock(page, 'whisper');
    const initial = await waitForText(page, '[data-model="whisper"] [data-testid="model-status"]', /^(?!Checking model$)./);
    check('the missing speech model needs a download', initial === 'Download required', initial);
    await page.evaluate(() => {
      window.__modelStatuses = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-model="whisper"] [data-testid="model-status"]')?.textContent ?? '';
        if (window.__modelStatuses.at(-1) !== text) window.__modelStatuses.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click(whisper.action);
    const downloading = await waitForText(page, '[data-model="whisper"] [data-testid="model-status"]', /^Downloading/);
    check('the started download shows its progress', /^Downloading \d+%$/.test(downloading), downloading);
    const bar = await page.getAttribute('[role="progressbar"][aria-label="Base download progress"]', 'aria-valuenow').catch((e) => String(e));
    check('a progress bar follows the download', /^\d+$/.test(bar ?? ''), bar);
    await page.screenshot({ path: path.join(artifacts, 'settings-downloading-chromium.png'), fullPage: true });

    const paused = await waitForText(page, '[data-model="whisper"] [data-testid="model-status"]', /^Paused/, 60000);
    check('failing ranges pause the download at its retained part', paused === 'Paused 33%', paused);
    // What is kept and why the download stopped.
    check('the paused block says what is kept and why', /^Download paused at 2 MB of 6 MB\. 127\.0\.0\.1:\d+ returned 500 Internal Server Error instead of a ranged response\.$/
      .test(await whisper.detail()), await whisper.detail());
    check('the action resumes', (await page.textContent(whisper.action))?.trim() === 'Resume download');
    await page.screenshot({ path: path.join(artifacts, 'settings-paused-chromium.png'), fullPage: true });

    await page.click(whisper.action);
    const ready = await waitForText(page, '[data-model="whisper"] [data-testid="model-status"]', /^Ready$/, 60000);
    check('the resumed download ends with the verified model', ready === 'Ready', ready);
    check('the verified model shows its size and check', (await whisper.detail()) === '6 MB · SHA-256 verified', await whisper.detail());
    const seen = await page.evaluate(() => window.__modelStatuses);
    const resumedAt = seen.findIndex((s, i) => i > seen.indexOf('Paused 33%') && /^Downloading (3[3-9]|[4-9]\d)%$/.test(s));
    check('the resumed download continued from the retained part', resumedAt > 0, JSON.stringify(seen));
    const tasks = await page.evaluate(() => window.__QUORVANE__.invoke('get_model_download_tasks', {}));
    check('the back end has no running download left', tasks?.whisper?.running === false, JSON.stringify(tasks));

    // The vision-language model: both of its files from the same server.
    const gemma = modelBlock(page, 'gemma');
    await page.click(gemma.action);
    const gemmaReady = await waitForText(page, '[data-model="gemma"] [data-testid="model-status"]', /^Ready$/, 60000);
    check('the local model download ends verified', gemmaReady === 'Ready', `${gemmaReady} ${await gemma.detail()}`);
    check('the local model shows the size of both files', (await gemma.detail()) === '12 MB · Verified local model', await gemma.detail());
    const shields = () => page.locator('[data-model="gemma"] .model-verified').count();
    check('a verified model whose server runs has its verified shield', (await shields()) === 1, String(await shields()));
    await page.screenshot({ path: path.join(artifacts, 'settings-ready-chromium.png') });
    await page.locator('[data-section="network"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, 'settings-lower-sections-chromium.png') });

    // The Getting-started line of a freshly loaded page tells what is installed.
    const gettingStarted = async () => {
      await page.evaluate(() => localStorage.setItem('quorvane.onboarding.v2',
        JSON.stringify({ version: 2, status: 'active', sampleCoachDismissed: true })));
      await page.reload();
      return waitForText(page, '.getting-started-head .muted', /^(?!Checking local AI models$)./);
    };
    const readyLine = await gettingStarted();
    check('with both models verified, Getting started says local AI is ready', readyLine === 'Local AI is ready', readyLine);

    // A ready model whose server program is gone is no longer "Ready".
    rmSync(env.QUORVANE_LLAMA_SERVER);
    await page.reload();
    await page.click('.nav-entry:has-text("Settings")');
    const missing = await waitForText(page, '[data-model="gemma"] [data-testid="model-status"]', /^(?!Checking model$)./);
    check('a missing llama-server shows in Settings', missing === 'Server missing'
      && (await gemma.detail()) === `llama-server is missing (looked for ${env.QUORVANE_LLAMA_SERVER}), so local analysis cannot run. `
        + 'Reinstall Quorvane to restore it.', `${missing}: ${await gemma.detail()}`);
    check('a missing server leaves no verified shield beside it', (await shields()) === 0, String(await shields()));
    check('the speech model, whose server is there, stays ready', (await whisper.status()) === 'Ready', await whisper.status());
    const missingLine = await gettingStarted();
    check('and Getting started says which server is missing', missingLine === 'llama-server is missing · Reinstall Quorvane to restore it',
      missingLine);
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

let app;
let range;
try {
  const model = path.join(home, 'served-model.bin');
  const content = randomBytes(MODEL_BYTES);
  writeFileSync(model, content);
  // First range slow (the page sees the download run), then 12 failures in a
  // row, the first one slow so the back end reports the retained part before
  // it pauses, then slow ranges for the resumed download.
  const faults = path.join(home, 'faults.json');
  writeFileSync(faults, JSON.stringify(['slow:1500', '500:400', ...Array(11).fill('500'), 'slow:1200', 'slow:1200']));
  range = await startRangeServer(model, faults);
  const catalogue = path.join(home, 'catalogue.json');
  const sha256 = createHash('sha256').update(content).digest('hex');
  const hub = `http://127.0.0.1:${range.port}`;
  writeFileSync(catalogue, JSON.stringify({
    hubBase: hub,
    whisper: { sizeBytes: MODEL_BYTES, sha256, url: `${hub}/ggml-base.bin` },
    gemma: [{ fileName: 'model.gguf', sizeBytes: MODEL_BYTES, sha256 }, { fileName: 'mmproj.gguf', sizeBytes: MODEL_BYTES, sha256 }],
  }));
  env.QUORVANE_MODEL_CATALOGUE = catalogue;
  // The server programs the models need: present, until the end removes one.
  for (const [name, variable] of [['whisper-server', 'QUORVANE_WHISPER_SERVER'], ['llama-server', 'QUORVANE_LLAMA_SERVER']]) {
    env[variable] = path.join(home, 'servers', name);
    mkdirSync(path.dirname(env[variable]), { recursive: true });
    writeFileSync(env[variable], '#!/bin/sh\n', { mode: 0o755 });
  }
  const clipFolder = path.join(home, 'clips');
  mkdirSync(clipFolder, { recursive: true });
  writeFileSync(path.join(home, 'dialog-answers.jsonl'), `${JSON.stringify(clipFolder)}\n`);
  env.QUORVANE_TEST_DIALOG_ANSWERS = path.join(home, 'dialog-answers.jsonl');
  app = await startApp(appBinary, env);
  await settingsChecks(app, clipFolder);
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await stopApp(app);
  range?.child.kill();
  removeHome(home);
}
finish();
