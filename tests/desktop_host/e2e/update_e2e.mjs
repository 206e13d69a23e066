// End-to-end: the software update flow in headless Chromium against the real
// program. A loopback stub stands in for the update service and a small
// script for the update helper program. A required offer is handed to the
// helper (start_update_helper) and the program quits (quit_for_update) with
// exit code 0; an optional offer is prepared silently and its "Update ready"
// toast can be postponed with "Later" while the workspace stays open.
//
// usage: node update_e2e.mjs <quorvane_app> <ui folder> <stub folder> <temp base> <artifact folder>
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, removeHome, startApp, stopApp, waitFor } from './harness.mjs';

const [appBinary, uiDir, stubDir, tempArg, artifactArg] = process.argv.slice(2);
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const SHA = 'ab'.repeat(32);

function startStub(dir, answers) {
  writeFileSync(path.join(dir, 'script.json'), JSON.stringify(answers));
  const child = spawn('python3', [path.join(stubDir, 'http_stub.py'), '--script', path.join(dir, 'script.json'),
    '--log', path.join(dir, 'requests.jsonl')], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let seen = '';
    child.on('exit', (code) => reject(new Error(`stub ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /PORT (\d+)/.exec(seen);
      if (m) resolve({ child, port: Number(m[1]) });
    });
  });
}

const requests = (dir) => existsSync(path.join(dir, 'requests.jsonl'))
  ? readFileSync(path.join(dir, 'requests.jsonl'), 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];

// One program run against an offer; `body` drives the page.
async function scenario(name, offer, helperState, body) {
  const { home, env } = makeHome(tempArg, `update-e2e-${name}-`);
  const stubDir = path.join(home, 'stub');
  mkdirSync(stubDir, { recursive: true });
  const stub = await startStub(stubDir, [
    { match: { path: '/updates/check' }, repeat: true, body_json: offer },
    { match: { path: '/updates/report' }, repeat: true, status: 204 },
  ]);
  // The stand-in helper: records its request and writes a working state.
  const helper = path.join(home, 'quorvane_update_helper');
  writeFileSync(helper, `#!/bin/sh\ncp "$2" "${home}/received-request.json"\n`
    + `printf '%s' '${JSON.stringify(helperState)}' > "$(dirname "$2")/update-state.json"\nsleep 8\n`);
  chmodSync(helper, 0o755);
  const dataDir = path.join(home, 'data', 'Quorvane');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'state.json'), JSON.stringify({
    config: { serverUrl: `http://127.0.0.1:${stub.port}`, installId: 'e2e-install', userId: 'anonymous', usageAnalytics: false },
    tasks: [],
  }));
  let app = null;
  let context = null;
  try {
    app = await startApp(appBinary, { ...env, QUORVANE_UPDATE_HELPER_PATH: helper });
    context = await launchChromium(uiDir, home);
    // The page names the build's service address; the update rows go to the stub.
    await context.addInitScript((base) => {
      const define = Object.defineProperty;
      Object.defineProperty = function (target, key, descriptor) {
        if (target === window && key === '__QUORVANE__' && descriptor?.value?.invoke) {
          const shell = descriptor.value;
          const rewrite = (command, args) => (command === 'check_client_update' || command === 'report_client_update'
            ? { ...args, serverUrl: base } : args);
          descriptor = { ...descriptor, value: Object.freeze({ ...shell, invoke: (command, args) => shell.invoke(command, rewrite(command, args)) }) };
        }
        return define.call(this, target, key, descriptor);
      };
    }, `http://127.0.0.1:${stub.port}`);
    const page = await context.newPage();
    const pageErrors = [];
    page.on('pageerror', (e) => pageErrors.push(e.message));
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    await body({ app, page, home, stubDir });
    check(`${name}: no page errors`, pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context?.close().catch(() => {});
    await stopApp(app);
    stub.child.kill('SIGKILL');
    removeHome(home);
  }
}

try {
  await scenario('required', { status: 'force_update', version: '0.2.0', force: true, downloadUrl: 'https://downloads.example/q.deb', sha256: SHA },
    { state: 'helper_ready', targetVersion: '0.2.0', silent: false }, async ({ app, page, home, stubDir }) => {
      await page.screenshot({ path: path.join(artifacts, 'update-required-chromium.png') }).catch(() => {});
      // The program may have quit already, before the screenshot was taken.
      const gone = app.child.exitCode !== null || app.child.signalCode !== null;
      const code = gone ? app.child.exitCode : await Promise.race([
        new Promise((resolve) => app.child.once('exit', (c) => resolve(c))),
        new Promise((resolve) => setTimeout(() => resolve('still running'), 45000)),
      ]);
      check('required: the program quits for the update with exit code 0', code === 0, String(code));
      const paths = requests(stubDir).map((r) => `${r.method} ${r.path}`);
      check('required: checked, then reported install_started', paths[0] === 'POST /updates/check'
        && requests(stubDir).some((r) => r.path === '/updates/report' && JSON.parse(r.body).eventType === 'install_started'), paths.join(', '));
      const received = JSON.parse(readFileSync(path.join(home, 'received-request.json'), 'utf8'));
      check('required: the helper got a forced request that relaunches', received.updateMode === 'force'
        && received.relaunchAfterInstall === true && received.silent === false && received.targetVersion === '0.2.0', JSON.stringify(received));
    });

  await scenario('optional', { status: 'optional_update', version: '0.3.0', downloadUrl: 'https://downloads.example/q.deb', sha256: SHA, notes: 'Fixes' },
    { state: 'ready', targetVersion: '0.3.0', silent: true }, async ({ app, page, home }) => {
      await page.waitForSelector('text=Update ready', { timeout: 30000 });
      await page.screenshot({ path: path.join(artifacts, 'update-ready-toast-chromium.png') });
      const received = JSON.parse(readFileSync(path.join(home, 'received-request.json'), 'utf8'));
      check('optional: prepared silently', received.updateMode === 'optional' && received.silent === true, JSON.stringify(received));
      await page.click('button:has-text("Later")');
      await new Promise((r) => setTimeout(r, 2500));
      check('optional: postponed, the program keeps running', app.child.exitCode === null);
      check('optional: no gate over the workspace', (await page.locator('text=A required update must be installed').count()) === 0);
      check('optional: the toast is gone and stays gone', (await page.locator('text=Update ready').count()) === 0);
    });
} catch (error) {
  check('scenarios ran', false, String(error?.stack ?? error));
}
finish();
