// End-to-end: the real program (built with the test bridge) serves the UI to
// headless Debian Chromium over loopback; the page invokes commands and
// receives an emitted event through the WebSocket bridge; requests with a
// wrong token, Origin or Host are refused.
//
// usage: node bridge_e2e.mjs <quorvane_app> <ui folder with node_modules> <temp base>
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, removeHome, startApp, stopApp } from './harness.mjs';

const [appBinary, uiDir, tempArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'bridge-e2e-');
const { check, finish } = makeChecks();
// The UI's package carries the product version (a unit test holds it equal).
const productVersion = JSON.parse(fs.readFileSync(path.join(uiDir, 'package.json'), 'utf8')).version;

// One raw request with exactly the headers given; resolves with the status.
function rawStatus(port, requestPath, headers) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, path: requestPath, headers, setHost: false });
    req.on('response', (res) => { res.resume(); resolve(res.statusCode); });
    req.on('upgrade', (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on('error', (e) => resolve(`error ${e.message}`));
    req.end();
  });
}

async function guardChecks({ port, token, origin }) {
  const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
  const host = `127.0.0.1:${port}`;
  const cases = [
    { name: 'page with exact Host', path: '/', headers: { Host: host }, want: 200 },
    { name: 'page with Host localhost', path: '/', headers: { Host: `localhost:${port}` }, want: 403 },
    { name: 'bridge with token, Origin, Host', path: `/__bridge?token=${token}`,
      headers: { ...upgrade, Host: host, Origin: origin }, want: 101 },
    { name: 'bridge with wrong token', path: `/__bridge?token=${token.slice(1)}0`,
      headers: { ...upgrade, Host: host, Origin: origin }, want: 403 },
    { name: 'bridge without token', path: '/__bridge', headers: { ...upgrade, Host: host, Origin: origin }, want: 403 },
    { name: 'bridge with foreign Origin', path: `/__bridge?token=${token}`,
      headers: { ...upgrade, Host: host, Origin: 'http://evil.example' }, want: 403 },
    { name: 'bridge with Origin prefix trick', path: `/__bridge?token=${token}`,
      headers: { ...upgrade, Host: host, Origin: `${origin}.evil.example` }, want: 403 },
    { name: 'bridge without Origin', path: `/__bridge?token=${token}`, headers: { ...upgrade, Host: host }, want: 403 },
    { name: 'bridge with rebinding Host', path: `/__bridge?token=${token}`,
      headers: { ...upgrade, Host: `evil.example:${port}`, Origin: origin }, want: 403 },
    // The WebSocket handler also answers paths that only start with its own.
    ...['/__bridge/x', '/__bridge/', '/__bridge;x', '/__bridge/x?token=0'].map((path) => (
      { name: `upgrade at ${path} without token and Origin`, path, headers: { ...upgrade, Host: host }, want: 403 })),
    { name: 'upgrade at a sub-path with token, Origin, Host', path: `/__bridge/x?token=${token}`,
      headers: { ...upgrade, Host: host, Origin: origin }, want: 101 },
    { name: 'upgrade at the page without token', path: '/', headers: { ...upgrade, Host: host }, want: 403 },
  ];
  for (const c of cases) {
    const status = await rawStatus(port, c.path, c.headers);
    check(`guard: ${c.name}`, status === c.want, `status ${status}, want ${c.want}`);
  }
}

async function browserChecks({ origin, token }) {
  const context = await launchChromium(uiDir, home);
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/#qv-bridge-token=${token}`);
    // The workspace shows either the library or, when start-up failed, its
    // start-up failure notice: never an empty page.
    await page.waitForSelector('.library, .sign-in-page', { timeout: 30000 })
      .then(() => check('UI loads and renders the workspace', true),
        (e) => check('UI loads and renders the workspace', false, String(e)));
    const version = await page.evaluate(() => window.__QUORVANE__.invoke('plugin:app|version', {})).catch((e) => String(e));
    check('the version is read through the bridge', version === productVersion, String(version));

    const config = await page.evaluate(async () => {
      const c = await window.__QUORVANE__.invoke('load_config', {});
      return c === null || typeof c === 'object';
    }).catch((e) => String(e));
    check('invoke load_config answers', config === true, String(config));

    const event = await page.evaluate(() => new Promise((resolve, reject) => {
      const shell = window.__QUORVANE__;
      const handler = shell.registerCallback(resolve);
      shell.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler })
        .then(() => shell.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n: 7 } }), reject);
      setTimeout(() => reject(new Error('no event')), 10000);
    })).catch((e) => ({ error: String(e) }));
    check('emitted event reaches the listening page', event?.event === 'e2e-ping' && event?.payload?.n === 7,
      JSON.stringify(event));

    const refused = await page.evaluate(() => window.__QUORVANE__.invoke('plugin:window|maximize', {})
      .then(() => 'resolved', (e) => e));
    check('permission table applies over the bridge', refused === 'Command plugin:window|maximize not allowed by ACL',
      refused);

    const wrongToken = await context.newPage();
    await wrongToken.goto(`${origin}/#qv-bridge-token=${'0'.repeat(64)}`);
    const wrongAnswer = await wrongToken.evaluate(() => window.__QUORVANE__.invoke('load_config', {})
      .then(() => 'resolved', (e) => e));
    check('wrong token is refused', wrongAnswer === 'bridge closed', wrongAnswer);

    const foreign = await context.newPage();
    await foreign.goto('about:blank');
    const foreignAnswer = await foreign.evaluate((url) => new Promise((resolve) => {
      const ws = new WebSocket(url);
      ws.onopen = () => resolve('open');
      ws.onclose = () => resolve('closed');
    }), `ws://${origin.slice('http://'.length)}/__bridge?token=${token}`);
    check('right token from a foreign Origin is refused', foreignAnswer === 'closed', foreignAnswer);
  } finally {
    await context.close();
  }
}

let app;
try {
  app = await startApp(appBinary, env);
  await guardChecks(app);
  await browserChecks(app);
} catch (e) {
  check('run', false, e.stack ?? String(e));
} finally {
  await stopApp(app);
  removeHome(home);
}
finish();
