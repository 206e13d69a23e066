// Shared pieces of the end-to-end scripts: a private home for the program,
// starting it with the test bridge, ending it with its helper processes,
// headless Chromium, and ok/FAIL lines with the closing count.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, mkdirSync, mkdtempSync, realpathSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';

export function makeHome(tempArg, prefix) {
  const tempBase = path.resolve(tempArg);
  mkdirSync(tempBase, { recursive: true });
  const home = mkdtempSync(path.join(tempBase, prefix));
  for (const dir of ['data', 'config', 'cache', 'tmp', 'runtime']) mkdirSync(path.join(home, dir), { recursive: true });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: path.join(home, 'runtime'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), TMPDIR: path.join(home, 'tmp'),
    GDK_BACKEND: 'x11' };
  return { home, env };
}

export function startApp(appBinary, env) {
  // Its own process group, so the web view's helper processes end with it.
  const child = spawn(appBinary, [], { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error('the program did not report its test bridge')), 60000);
    child.on('exit', (code) => reject(new Error(`the program ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /quorvane test bridge: (http:\/\/127\.0\.0\.1:(\d+)) token=([0-9a-f]+)/.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve({ child, origin: m[1], port: Number(m[2]), token: m[3] });
      }
    });
  });
}

export async function stopApp(app) {
  if (!app) return;
  const gone = app.child.exitCode !== null || app.child.signalCode !== null;
  const ended = gone ? Promise.resolve() : new Promise((resolve) => app.child.once('exit', resolve));
  try {
    process.kill(-app.child.pid, 'SIGKILL');
  } catch {
    // already gone
  }
  await ended;
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

// The first-run onboarding dialog is modal; scripts that test other pages
// start with it skipped unless they ask for a first run ({ firstRun: true }).
export async function launchChromium(uiDir, home, { firstRun = false, ...options } = {}) {
  const require = createRequire(path.join(uiDir, 'package.json'));
  const { chromium } = require('playwright-core');
  const context = await chromium.launchPersistentContext(path.join(home, 'chromium-profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 800 },
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    ...options,
  });
  if (!firstRun) {
    await context.addInitScript(() => {
      if (!localStorage.getItem('quorvane.onboarding.v2')) {
        localStorage.setItem('quorvane.onboarding.v2', JSON.stringify({ version: 2, status: 'skipped' }));
      }
    });
  }
  return context;
}

export function makeChecks() {
  const results = [];
  const check = (name, ok, detail = '') => {
    results.push({ name, ok });
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : ` -- ${detail}`}`);
    return ok;
  };
  const finish = () => {
    const failed = results.filter((r) => !r.ok).length;
    console.log(`${results.length - failed} passed, ${failed} failed`);
    process.exit(failed === 0 && results.length > 0 ? 0 : 1);
  };
  return { check, finish };
}

// The test bridge serves no local files, so the page's asset URLs are pointed
// at this loopback server, which serves only files inside the test's home.
export function startHomeFileServer(home) {
  const root = realpathSync(home);
  const types = { '.jpg': 'image/jpeg', '.mp4': 'video/mp4' };
  const server = http.createServer((req, res) => {
    let real = '';
    try {
      real = realpathSync(decodeURIComponent(req.url.slice('/asset/'.length)));
    } catch {
      // missing: 404 below
    }
    if (!real.startsWith(root + path.sep) || !statSync(real).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(real)] ?? 'application/octet-stream' });
    createReadStream(real).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Makes the page's asset base the given URL (test only; the page is unchanged).
export function pointAssetsAt(context, base) {
  return context.addInitScript((assetBase) => {
    const define = Object.defineProperty;
    Object.defineProperty = function (target, key, descriptor) {
      if (target === window && key === '__QUORVANE__' && descriptor && descriptor.value) {
        descriptor = { ...descriptor, value: Object.freeze({ ...descriptor.value, assetBase }) };
      }
      return define.call(Object, target, key, descriptor);
    };
  }, base);
}

// The frame of a script against the sample project: install it, let the
// script prepare its home (`beforeStart`, with the sample's localId), start
// the home file server and the program, run `body`, and always clean up. A
// failure anywhere is the check "run".
export async function withSampleApp({ appBinary, installer, home, env, check, beforeStart }, body) {
  let app;
  let server;
  try {
    const installed = spawnSync(installer, [], { env, encoding: 'utf8' });
    if (installed.status !== 0) throw new Error(`sample install failed: ${installed.stderr}`);
    const sampleId = installed.stdout.trim();
    await beforeStart?.(sampleId);
    server = await startHomeFileServer(home);
    app = await startApp(appBinary, env);
    await body(app, sampleId, `http://127.0.0.1:${server.address().port}/asset/`);
  } catch (e) {
    check('run', false, e.stack ?? String(e));
  } finally {
    await stopApp(app);
    server?.close();
    removeHome(home);
  }
}
