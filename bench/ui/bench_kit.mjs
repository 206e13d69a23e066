// What the web UI benchmarks share: the built UI served from loopback (every
// unknown path answers index.html), headless Chromium, and the median.
import { spawn } from 'node:child_process';
import { createReadStream, existsSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

// Serves `dist` on a free port of 127.0.0.1; resolves with { server, origin }.
export async function serveBuiltUi(dist) {
  const server = http.createServer((req, res) => {
    let file = path.join(dist, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = path.join(dist, 'index.html');
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// Debian's Chromium through the UI folder's playwright-core.
export function launchBenchChromium(uiDir) {
  const require = createRequire(path.join(path.resolve(uiDir), 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// `count` processes that spin on a processor each, beside the benchmark: each
// stops by itself after `seconds` (also when this script is killed), and all
// are ended by the returned stop().
export function startCpuLoad(count, seconds = 600) {
  const spin = `const end = Date.now() + ${Math.round(seconds * 1000)}; while (Date.now() < end);`;
  const children = Array.from({ length: count }, () => spawn(process.execPath, ['-e', spin], { stdio: 'ignore' }));
  const stop = () => { for (const child of children) if (child.exitCode === null) child.kill('SIGKILL'); };
  process.once('exit', stop);
  return stop;
}

// The machine's load beside a figure: the spinning processes started and the
// one-minute load average.
export const loadText = (spinners) => `${spinners} spinning processes beside it, load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} processors`;

// `--name=value` options and the positional arguments, in their order.
export function benchArgs(argv) {
  const options = {};
  const positional = [];
  for (const arg of argv) {
    const match = /^--([a-z-]+)=(.*)$/.exec(arg);
    if (match) options[match[1]] = match[2];
    else positional.push(arg);
  }
  return { options, positional };
}
