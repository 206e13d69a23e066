// Shared pieces of the end-to-end scripts: a private home for the program,
// starting it with the test bridge, ending it with its helper processes,
// headless Chromium, ok/FAIL lines with the closing count, and a private
// Xvfb display whose screen is read from its frame buffer.
import { spawn, spawnSync } from 'node:child_process';
import { createReadStream, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

export function makeHome(tempArg, prefix) {
  const tempBase = path.resolve(tempArg);
  mkdirSync(tempBase, { recursive: true });
  const home = mkdtempSync(path.join(tempBase, prefix));
  for (const dir of ['data', 'config', 'cache', 'tmp', 'runtime']) mkdirSync(path.join(home, dir), { recursive: true });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: path.join(home, 'runtime'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache'), TMPDIR: path.join(home, 'tmp'),
    GDK_BACKEND: 'x11',
    // Game-config syncs (start-up and every analysis) get a refusal at once instead of the network.
    QUORVANE_GAME_CONFIG_BASE_URL: 'http://127.0.0.1:1' };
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

// Polls `probe` until it answers something truthy, which it returns.
export async function waitFor(what, probe, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A loopback stub script of tests/stubs, answered once it reports its port.
export function startStubScript(script, args = []) {
  const child = spawn('python3', [script, ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const m = /^PORT (\d+)$/.exec(line);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('exit', (code) => reject(new Error(`${path.basename(script)} ended with ${code}`)));
  });
}

// The system opener the program starts by argv, first on the program's
// PATH: records each address it is given as a line of `recordFile`.
export function installRecordingOpener(home, env, recordFile) {
  const bin = path.join(home, 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${recordFile}'\n`, { mode: 0o755 });
  env.PATH = `${bin}:${env.PATH}`;
}

// A two-second test video with sound, made with ffmpeg for the test.
export function makeTestVideo(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440', '-t', '2', '-shortest', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', file]);
  if (made.status !== 0) throw new Error(`ffmpeg failed: ${made.stderr}`);
}

// The host's file dialogs answer with `answer` (a path or a list of paths),
// through its test hook, in the program started with `env`.
export function answerDialogsWith(home, env, answer) {
  writeFileSync(path.join(home, 'dialog-answers.jsonl'), `${JSON.stringify(answer)}\n`);
  env.QUORVANE_TEST_DIALOG_ANSWERS = path.join(home, 'dialog-answers.jsonl');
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

// A page of the program through the test bridge, its assets from `fileBase`,
// with the uncaught page errors collected.
export async function openBridgePage(context, app, fileBase) {
  await pointAssetsAt(context, fileBase);
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
  return { page, pageErrors };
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

// The sample project opened in the library, ready to open its first clip's
// editor: the clip's id and the label of that editor's window.
export async function sampleClipForEditor(page, sampleId) {
  await page.waitForSelector(`[data-project-id="${sampleId}"] .card-open`, { timeout: 60000 });
  await page.click(`[data-project-id="${sampleId}"] .card-open`);
  await page.waitForSelector('.clip-card button[aria-label="Edit video"]:not([disabled])', { timeout: 30000 });
  const clipId = await page.$eval('.clip-card', (c) => c.dataset.clipId);
  return { clipId, label: `editor-${sampleId}-${clipId}`.replace(/[^A-Za-z0-9_:/-]/g, '-') };
}

// The sample's first clip and its edit project, read through the bridge.
export async function loadClipBundle(context, app, sampleId) {
  const page = await context.newPage();
  await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
  await page.waitForFunction(() => !!window.__QUORVANE__?.invoke, null, { timeout: 30000 });
  return page.evaluate(async (localId) => {
    const artifacts = await window.__QUORVANE__.invoke('load_task_artifacts', { localId });
    const list = artifacts?.highlightScript?.highlights?.length ? artifacts.highlightScript.highlights : artifacts?.manifest?.highlights ?? [];
    const first = list[0] ?? {};
    const clipId = first.clipId ?? first.clip_id ?? first.id;
    const bundle = await window.__QUORVANE__.invoke('load_edit_project', { localId, clipId: clipId ? String(clipId) : undefined });
    return { clipId, bundle };
  }, sampleId);
}

// Builds the preview player's test page (preview/) with the web UI's sources
// as the product is built (production React) into <workDir>/preview-page.
export async function buildPreviewPage(uiDir, workDir) {
  const { pathToFileURL, fileURLToPath } = await import('node:url');
  const ui = path.resolve(uiDir);
  // The packages' ES module entries: through their CommonJS ones Node.js 18
  // sees no named exports.
  const importEsm = (name) => {
    const manifest = path.join(ui, 'node_modules', name, 'package.json');
    const entry = JSON.parse(readFileSync(manifest, 'utf8')).exports['.'].import;
    return import(pathToFileURL(path.join(path.dirname(manifest), entry)).href);
  };
  const vite = await importEsm('vite');
  const react = (await importEsm('@vitejs/plugin-react')).default;
  const fixtureDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'preview');
  const outDir = path.resolve(workDir, 'preview-page');
  const modules = path.join(ui, 'node_modules');
  await vite.build({
    configFile: false,
    root: fixtureDir,
    logLevel: 'warn',
    cacheDir: path.resolve(workDir, 'vite-cache'),
    plugins: [react()],
    resolve: { alias: { '@ui': path.join(ui, 'src'), react: path.join(modules, 'react'), 'react-dom': path.join(modules, 'react-dom') } },
    build: { outDir, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0, sourcemap: false, reportCompressedSize: false },
  });
  return outDir;
}

// The test page built and served on a free loopback port.
export async function startPreviewFixture(uiDir, workDir) {
  const outDir = await buildPreviewPage(uiDir, workDir);
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff',
    '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '') || 'index.html';
    const file = path.resolve(outDir, rel);
    let ok = false;
    try {
      ok = file.startsWith(outDir + path.sep) && statSync(file).isFile();
    } catch {
      // missing: 404 below
    }
    if (!ok) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Loads the preview test page and mounts the player in a box for a video
// spec ({spec}) or for a load_edit_project answer ({bundle}, as the editor does).
// Serves one video file with byte ranges over loopback, as the playback
// server does (the player seeks by range requests).
export function serveVideoFile(file) {
  const size = statSync(file).size;
  const server = http.createServer((req, res) => {
    const m = /bytes=(\d*)-(\d*)/.exec(req.headers.range ?? '');
    const start = m && m[1] ? Number(m[1]) : 0;
    const end = m && m[2] ? Math.min(Number(m[2]), size - 1) : size - 1;
    const head = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Access-Control-Allow-Origin': '*',
      'Content-Length': end - start + 1 };
    if (m) res.writeHead(206, { ...head, 'Content-Range': `bytes ${start}-${end}/${size}` });
    else res.writeHead(200, head);
    createReadStream(file, { start, end }).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

export async function openPreview(context, fixtureUrl, input, box) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(fixtureUrl);
  await page.waitForSelector('body[data-fixture="ready"]', { state: 'attached', timeout: 60000 });
  const info = await page.evaluate(([what, b]) => (what.bundle ? window.__preview.mountBundle(what.bundle, b)
    : window.__preview.mount(what.spec, b)), [input, box]);
  return { page, errors, info };
}

// Share of pixels whose colour differs by more than `threshold` in any
// channel between two PNG images of the same size, decoded by the page.
export function comparePngs(page, actualPng, goldenPng, threshold = 40) {
  return page.evaluate(async ([a, g, t]) => {
    const decode = async (b64) => {
      const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      return { w: bitmap.width, h: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
    };
    const [x, y] = await Promise.all([decode(a), decode(g)]);
    if (x.w !== y.w || x.h !== y.h) return { sizeDiffers: true, share: 1 };
    let differing = 0;
    for (let i = 0; i < x.data.length; i += 4) {
      if (Math.abs(x.data[i] - y.data[i]) > t || Math.abs(x.data[i + 1] - y.data[i + 1]) > t
        || Math.abs(x.data[i + 2] - y.data[i + 2]) > t) differing++;
    }
    return { sizeDiffers: false, share: differing / (x.w * x.h) };
  }, [actualPng.toString('base64'), goldenPng.toString('base64'), threshold]);
}

// Xvfb on a free display (it writes the number on the given descriptor),
// its screen kept in <fbDir>/Xvfb_screen0.
export function startDisplay(fbDir) {
  mkdirSync(fbDir, { recursive: true });
  const child = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-fbdir', fbDir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not report a display: ${errors}`)), 60000);
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const m = /^(\d+)\s*$/m.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve({ child, name: `:${m[1]}` });
      }
    });
  });
}

// A private Xvfb display with a window manager (openbox) on it, the sample
// project installed and the program started there (`env` gets the display):
// where the tests of the window's own frame and of quitting begin. The
// caller ends the program, then the manager and the display.
export async function startOnManagedDisplay({ appBinary, installer, env, fbDir }) {
  const display = await startDisplay(fbDir);
  env.DISPLAY = display.name;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  try {
    const installed = spawnSync(installer, [], { env, encoding: 'utf8' });
    if (installed.status !== 0) throw new Error(`sample install failed: ${installed.stderr}`);
    const app = await startApp(appBinary, env);
    return { display, wm, app, sampleId: installed.stdout.trim() };
  } catch (e) {
    wm.kill('SIGTERM');
    display.child.kill('SIGTERM');
    throw e;
  }
}

// The screen as the X server holds it (XWD, 32 bits per pixel, B G R X).
export function readScreen(fbDir) {
  const data = readFileSync(path.join(fbDir, 'Xvfb_screen0'));
  const header = data.readUInt32BE(0);
  const width = data.readUInt32BE(16), height = data.readUInt32BE(20), line = data.readUInt32BE(48), ncolors = data.readUInt32BE(76);
  const offset = header + ncolors * 12;
  const rgbAt = (x, y) => {
    const at = offset + y * line + x * 4;
    return (data[at + 2] << 16) | (data[at + 1] << 8) | data[at];
  };
  return { width, height, rgbAt };
}

// The CRC-32 of PNG chunks (zlib.crc32 needs Node.js 20.15 or later).
const crcTable = Int32Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c;
});
function crc32(bytes) {
  let c = -1;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

// An RGB PNG of width x height pixels given by rgbAt(x, y) = 0xRRGGBB.
export function encodePng(width, height, rgbAt) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) raw.writeUIntBE(rgbAt(x, y), y * (width * 3 + 1) + 1 + x * 3, 3);
  }
  const chunk = (type, body) => {
    const out = Buffer.alloc(12 + body.length);
    out.writeUInt32BE(body.length, 0);
    out.write(type, 4, 'ascii');
    body.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + body.length)), 8 + body.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Keeps the whole screen as a PNG test artifact.
export function saveScreen(fbDir, file) {
  const screen = readScreen(fbDir);
  writeFileSync(file, encodePng(screen.width, screen.height, screen.rgbAt));
}

// For window tests whose page calls https hosts: runs this script again in
// private user, network and mount namespaces with a private Xvfb display
// started outside them (its abstract socket would be private to one network
// namespace, and two servers could take one number). Outside, ends the
// process with the inner run's status, or 77 (skipped, saying why) where the
// machine allows no private namespaces. Inside, answers { display, fbDir }.
export async function inPrivateNamespaces(scriptUrl, tempArg, prefix) {
  if (process.env.QV_PRIVATE_NS_DISPLAY) return { display: process.env.QV_PRIVATE_NS_DISPLAY, fbDir: process.env.QV_PRIVATE_NS_FB };
  const probe = spawnSync('unshare', ['--user', '--map-root-user', '--net', '--mount', '--', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    console.log(`SKIP private user, network and mount namespaces are not available here: ${(probe.stderr || probe.error?.message || '').trim()}`);
    process.exit(77);
  }
  mkdirSync(path.resolve(tempArg), { recursive: true });
  const fbDir = mkdtempSync(path.join(path.resolve(tempArg), prefix));
  let status = 1;
  let display;
  try {
    display = await startDisplay(fbDir);
    const inner = spawn('unshare', ['--user', '--map-root-user', '--net', '--mount', '--',
      process.execPath, fileURLToPath(scriptUrl), ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, QV_PRIVATE_NS_DISPLAY: display.name, QV_PRIVATE_NS_FB: fbDir } });
    status = await new Promise((resolve) => {
      inner.on('error', (e) => {
        console.log(`FAIL run -- unshare: ${e.message}`);
        resolve(1);
      });
      inner.on('exit', (code) => resolve(code ?? 1));
    });
  } catch (e) {
    console.log(`FAIL run -- ${e.message}`);
  } finally {
    if (display) {
      const gone = new Promise((resolve) => display.child.once('exit', resolve));
      display.child.kill('SIGTERM');
      await gone;
    }
    rmSync(fbDir, { recursive: true, force: true });
  }
  process.exit(status);
}

function runOrThrow(cmd, args, options = {}) {
  const out = spawnSync(cmd, args, { encoding: 'utf8', ...options });
  if (out.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${out.error?.message ?? out.stderr}`);
  return out.stdout;
}

// Inside the private namespaces: loopback up, the hosts on 127.0.0.1, and a
// certificate for them from a fresh CA that the private trust file accepts.
export function privateNetwork(home, hosts) {
  runOrThrow('ip', ['link', 'set', 'lo', 'up']);
  // Name lookups that skip address families the machine has no address of
  // (WebKit's) find nothing while loopback is all there is.
  runOrThrow('ip', ['addr', 'add', '10.254.0.1/32', 'dev', 'lo']);
  const tls = path.join(home, 'tls');
  mkdirSync(tls);
  const at = (f) => path.join(tls, f);
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  runOrThrow('openssl', ['req', '-x509', ...ec, '-keyout', at('ca.key'), '-out', at('ca.pem'), '-days', '2',
    '-subj', '/CN=Quorvane test CA', '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  runOrThrow('openssl', ['req', ...ec, '-keyout', at('host.key'), '-out', at('host.csr'), '-subj', `/CN=${hosts[0]}`]);
  writeFileSync(at('host.ext'), `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}\nextendedKeyUsage=serverAuth\n`);
  runOrThrow('openssl', ['x509', '-req', '-in', at('host.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-out', at('host.pem'), '-days', '2', '-extfile', at('host.ext')]);
  const trust = '/etc/ssl/certs/ca-certificates.crt';
  writeFileSync(at('trust.pem'), readFileSync(trust, 'utf8') + readFileSync(at('ca.pem'), 'utf8'));
  writeFileSync(at('hosts'), `127.0.0.1 localhost\n::1 localhost\n${hosts.map((h) => `127.0.0.1 ${h}\n`).join('')}`);
  runOrThrow('mount', ['--bind', at('trust.pem'), trust]);
  runOrThrow('mount', ['--bind', at('hosts'), '/etc/hosts']);
  return { cert: at('host.pem'), key: at('host.key'), ca: at('ca.pem') };
}

// The program's window as the X server places it.
export function windowGeometry(display) {
  const env = { ...process.env, DISPLAY: display };
  const found = spawnSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Quorvane$'], { encoding: 'utf8', env, timeout: 60000 });
  const id = found.stdout?.trim().split('\n')[0];
  if (!id) throw new Error('the program shows no window');
  const shell = Object.fromEntries(runOrThrow('xdotool', ['getwindowgeometry', '--shell', id], { env }).trim().split('\n')
    .map((l) => l.split('=')));
  return { x: Number(shell.X), y: Number(shell.Y), width: Number(shell.WIDTH), height: Number(shell.HEIGHT) };
}

// Calls `probe` every 100 ms until `done` holds for its answer or the time
// is up (generous: the suite runs many programs at once); the last answer.
export async function poll(probe, done, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  let value = await probe();
  while (!done(value) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 100));
    value = await probe();
  }
  return value;
}

// A window of the screen (its place and size from the X server) as PNG.
export function windowPng(fbDir, win) {
  const screen = readScreen(fbDir);
  return encodePng(win.width, win.height, (x, y) => screen.rgbAt(win.x + x, win.y + y));
}

// Share of 16 x 16 cells of a box of two same-sized images whose mean colour
// differs by more than 24 in a channel: blind to the few pixels that text
// layout moves between the engines, not to another page. With `slack`, the
// box of the first image may sit up to that many pixels higher or lower (the
// engines' line heights add up down a page). Worked out in Chromium's page.
export function cellShare(page, a, b, box, slack = 0) {
  return page.evaluate(async ([x, y, r, most]) => {
    const decode = async (b64) => createImageBitmap(await (await fetch(`data:image/png;base64,${b64}`)).blob());
    const cells = (bitmap, dy) => {
      const w = Math.ceil(r.width / 16), h = Math.ceil(r.height / 16);
      const canvas = new OffscreenCanvas(w, h);
      const ctx = canvas.getContext('2d');
      ctx.imageSmoothingQuality = 'high';
      ctx.drawImage(bitmap, r.x, r.y + dy, r.width, r.height, 0, 0, w, h);
      return ctx.getImageData(0, 0, w, h).data;
    };
    const [first, second] = await Promise.all([decode(x), decode(y)]);
    const q = cells(second, 0);
    let best = 1;
    for (let dy = -most; dy <= most; dy++) {
      const p = cells(first, dy);
      let differing = 0;
      for (let i = 0; i < p.length; i += 4) {
        if (Math.abs(p[i] - q[i]) > 24 || Math.abs(p[i + 1] - q[i + 1]) > 24 || Math.abs(p[i + 2] - q[i + 2]) > 24) differing++;
      }
      best = Math.min(best, differing / (p.length / 4));
    }
    return best;
  }, [a.toString('base64'), b.toString('base64'), box, slack]);
}

// Below this share of differing cells the window and Chromium show the same
// page (the same page measures about 0.03, another page 0.10 or more).
export const LOOKS_SAME = 0.06;

// Polls until the window's box looks like Chromium's page in the same state
// (both re-read each time: either may still be drawing or animating); the
// last share and Chromium's look.
export function waitForWindowLook(page, fbDir, win, box = { x: 0, y: 0, width: win.width, height: win.height },
  timeoutMs = 60000) {
  return poll(async () => {
    const look = await page.screenshot();
    return { share: await cellShare(page, windowPng(fbDir, win), look, box), look };
  }, (seen) => seen.share < LOOKS_SAME, timeoutMs);
}

// Closes the modal first-run dialog with "Not now" in the window and in
// Chromium. The window is clicked only once it shows the dialog as Chromium
// does, and again while it still shows it: a click that reaches a page still
// loading on a busy machine is lost, and a dialog left open would swallow
// every later click. Answers how like Chromium's dialog the window looked
// before (below `LOOKS_SAME`) and whether it then stopped showing it.
export async function dismissFirstRun({ page, display, fbDir, win }) {
  const selector = '.onboarding-dialog button:has-text("Not now")';
  await page.waitForSelector('.onboarding-dialog', { timeout: 60000 });
  const dialog = await waitForWindowLook(page, fbDir, win);
  const box = await page.locator(selector).boundingBox();
  const clickWindow = () => spawnSync('xdotool', ['mousemove', String(Math.round(win.x + box.x + box.width / 2)),
    String(Math.round(win.y + box.y + box.height / 2)), 'click', '1'], { env: { ...process.env, DISPLAY: display } });
  clickWindow();
  await page.click(selector);
  await page.waitForSelector('.onboarding-dialog', { state: 'detached' });
  const whole = { x: 0, y: 0, width: win.width, height: win.height };
  const stillShown = async () => await cellShare(page, windowPng(fbDir, win), dialog.look, whole) < LOOKS_SAME;
  let shown = true;
  for (let attempt = 0; attempt < 4 && shown; attempt++) {
    if (attempt > 0) clickWindow();
    shown = await poll(stillShown, (still) => !still, 15000);
  }
  return { dialog: dialog.share, closed: !shown };
}
