// End-to-end: headless Chromium plays fixture videos from the loopback
// playback server, seeks, and reaches the playing state; a screenshot of the
// page is kept as a test artifact.
//
// usage: node playback_e2e.mjs <playback_probe> <ui folder with node_modules> <temp base>
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const [probe, uiDir, tempArg] = process.argv.slice(2);
const tempBase = path.resolve(tempArg);
mkdirSync(tempBase, { recursive: true });
const work = mkdtempSync(path.join(tempBase, 'playback-e2e-'));
const require = createRequire(path.join(uiDir, 'package.json'));
const { chromium } = require('playwright-core');

let failed = 0;
function check(name, ok, detail = '') {
  if (!ok) failed += 1;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${ok || !detail ? '' : ` -- ${detail}`}`);
}

function ffmpeg(args) {
  const run = spawnSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', ...args]);
  if (run.status !== 0) throw new Error(`ffmpeg failed: ${run.stderr}`);
}

const mp4 = path.join(work, 'clip.mp4');
const webm = path.join(work, 'clip.webm');
ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=10', '-pix_fmt', 'yuv420p', '-c:v', 'libx264',
  '-g', '25', '-movflags', '+faststart', mp4]);
ffmpeg(['-f', 'lavfi', '-i', 'testsrc2=size=320x240:rate=25:duration=10', '-c:v', 'libvpx-vp9', '-b:v', '200k',
  '-deadline', 'realtime', webm]);

const server = spawn(probe, [mp4, webm], { stdio: ['pipe', 'pipe', 'inherit'] });
const urls = await new Promise((resolve, reject) => {
  let seen = '';
  const timer = setTimeout(() => reject(new Error('the probe did not print its URLs')), 20000);
  server.stdout.on('data', (chunk) => {
    seen += chunk;
    const lines = seen.split('\n').filter(Boolean);
    if (lines.length >= 2) { clearTimeout(timer); resolve(lines); }
  });
});

// Chromium keeps its certificate store and caches under the home: a private one.
const home = path.join(work, 'home');
mkdirSync(home);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'), XDG_CACHE_HOME: path.join(home, 'cache') },
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
});
try {
  const page = await browser.newPage();
  await page.setContent('<html><body style="margin:0;background:#111"><video id="v" muted width="320" height="240"></video></body></html>');
  for (const [name, url] of [['webm', urls[1]], ['mp4', urls[0]]]) {
    const outcome = await page.evaluate(async (src) => {
      const video = document.getElementById('v');
      const waitFor = (event) => new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${event} event`)), 15000);
        video.addEventListener(event, () => { clearTimeout(timer); resolve(); }, { once: true });
        video.addEventListener('error', () => { clearTimeout(timer); reject(new Error(`media error ${video.error && video.error.code}`)); }, { once: true });
      });
      video.src = src;
      const playing = waitFor('playing');
      await video.play();
      await playing;
      const seeked = waitFor('seeked');
      video.currentTime = 7.5;
      await seeked;
      return { time: video.currentTime, duration: video.duration, ready: video.readyState };
    }, url).catch((e) => ({ error: String(e) }));
    check(`${name}: plays and seeks through the playback server`,
      !outcome.error && Math.abs(outcome.time - 7.5) < 0.6 && Math.abs(outcome.duration - 10) < 0.5 && outcome.ready >= 2,
      JSON.stringify(outcome));
  }
  await page.screenshot({ path: path.join(tempBase, 'playback-e2e.png') });
} finally {
  await browser.close();
  server.stdin.end();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
