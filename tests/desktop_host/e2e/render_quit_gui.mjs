// Quitting while a clip renders, in the real WebKitGTK window under a window
// manager (openbox) on a private Xvfb display: the window's close (Alt+F4,
// taken by the window manager) and SIGTERM each take the window off the
// screen at once and end the program promptly, with no renderer or ffmpeg
// process of it left; the next start puts the clip back in the queue. A close
// that did not end the program is told apart: the window manager never
// delivered it (the program logged no close request), or the program was
// given it and did not quit (what it logged then).
//
// The program gets no session bus: on a desktop session's bus with a tray
// host, the first close asks whether to keep running in the tray instead of
// quitting (and the test's tray icon would show on the user's panel).
//
// The render is the shipped renderer over the sample project, its ffmpeg paced
// to a fifth of real time (-readrate, a wrapper first in the program's ffmpeg
// setting), so it lasts at least five times the clip's length: far longer than
// the quit may take.
//
// usage: node render_quit_gui.mjs <quorvane_app> <sample installer> <ui folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  launchChromium, makeChecks, makeHome, removeHome, saveScreen, startApp, startOnManagedDisplay, stopApp, waitFor,
} from './harness.mjs';

const [appBinary, installer, uiDir, tempArg, artifactArg] = process.argv.slice(2);
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const CLIP = 'clip-002';
// The quit's bound: generous for a loaded machine, far below the render's length (40 s and more).
const QUIT_BOUND_MS = 10000;

function sessionLog(home) {
  const dir = path.join(home, 'data', 'Quorvane', 'logs');
  try {
    return readdirSync(dir).filter((f) => f.startsWith('client-')).map((f) => readFileSync(path.join(dir, f), 'utf8')).join('');
  } catch {
    return '';
  }
}

const CLOSE_ARRIVED = 'main window close requested';

// What the program logged from the close's arrival on (a few lines).
function afterClose(home) {
  const log = sessionLog(home);
  const at = log.indexOf(CLOSE_ARRIVED);
  return at < 0 ? null : log.slice(at).split('\n').slice(0, 5).join(' | ');
}

// Processes whose command line names a file of `home` (the renderer's spec and
// output, ffmpeg's temporary file), with what they run.
function processesOf(home) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let cmd = '';
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
    } catch {
      continue;
    }
    if (cmd.includes(home) && /render-local-video-spec|ffmpeg/.test(cmd)) found.push(`${pid}: ${cmd.slice(0, 160)}`);
  }
  return found;
}

// What a render leaves behind when it is not let tidy up: ffmpeg's partial
// output beside the masters, the renderer's work folder in the temp folder.
function leftovers(home) {
  const found = [];
  const walk = (dir, match) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const at = path.join(dir, e.name);
      if (match(e.name)) found.push(at);
      else if (e.isDirectory()) walk(at, match);
    }
  };
  walk(path.join(home, 'data'), (name) => name.endsWith('.part'));
  walk(path.join(home, 'tmp'), (name) => name.startsWith('quorvane-render-'));
  return found;
}

function visibleWindows(display) {
  const out = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Quorvane$'], {
    encoding: 'utf8', env: { ...process.env, DISPLAY: display },
  });
  return out.stdout.trim().split('\n').filter(Boolean);
}

// One run: a render started through the test bridge, then `quit`. Answers
// whether the next start finds the clip queued again.
async function quitDuringRender(name, quit) {
  const { home, env } = makeHome(tempArg, 'render-quit-gui-');
  const fbDir = path.join(home, 'fb');
  const paced = path.join(home, 'bin', 'ffmpeg');
  mkdirSync(path.dirname(paced), { recursive: true });
  writeFileSync(paced, '#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 0.2 "$@"\n', { mode: 0o755 });
  env.QUORVANE_FFMPEG_PATH = paced;
  env.DBUS_SESSION_BUS_ADDRESS = 'disabled:';
  let display;
  let wm;
  let app;
  let context;
  try {
    let localId;
    ({ display, wm, app, sampleId: localId } = await startOnManagedDisplay({ appBinary, installer, env, fbDir }));
    await waitFor('the window', () => visibleWindows(display.name).length > 0, 60000);
    context = await launchChromium(uiDir, home);
    const page = await context.newPage();
    await page.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    await page.waitForFunction(() => !!window.__QUORVANE__?.invoke, null, { timeout: 30000 });
    const states = () => page.evaluate((id) => window.__QUORVANE__.invoke('get_clip_render_states', { localId: id }), localId);
    await page.evaluate((id) => window.__QUORVANE__.invoke('enqueue_clip_renders', { request: { localId: id, clipIds: ['clip-002'], force: true } }),
      localId);
    await waitFor('ffmpeg rendering the clip', () => processesOf(home).some((p) => /ffmpeg .*-readrate/.test(p)), 60000);
    const before = (await states()).find((s) => s.clipId === CLIP)?.status;
    await context.close();
    context = undefined;
    saveScreen(fbDir, path.join(artifacts, `render-quit-${name}-before.png`));

    let exitCode = null;
    const exited = new Promise((resolve) => app.child.once('exit', (code, signal) => {
      exitCode = code ?? signal;
      resolve(Date.now());
    }));
    const start = Date.now();
    const focus = quit(app, display.name);
    let hiddenAt = null;
    for (let i = 0; i < 400 && hiddenAt === null; i++) {
      if (visibleWindows(display.name).length === 0) hiddenAt = Date.now();
      else await sleep(25);
    }
    const endedAt = await Promise.race([exited, sleep(QUIT_BOUND_MS).then(() => null)]);
    const left = processesOf(home);
    check(`${name}: the render was running when the quit came`, before === 'rendering', before);
    const given = afterClose(home);
    if (focus) {
      check(`${name}: the window manager delivered the close to the program`, given !== null,
        `the window manager never delivered the close: the program logged no close request (${focus})`);
    }
    const ignored = given === null ? '' : ` -- the program was given the close and did not quit; it logged: ${given}`;
    // Generous for a loaded machine; before, it stayed until the render's end.
    check(`${name}: the window leaves the screen at once`, hiddenAt !== null && hiddenAt - start < 5000,
      hiddenAt === null ? `still shown${ignored}` : `${hiddenAt - start} ms`);
    check(`${name}: the program ends within ${QUIT_BOUND_MS / 1000} s, with exit code 0`, endedAt !== null && exitCode === 0,
      endedAt === null ? `still running${ignored}` : `ended with ${exitCode}`);
    if (endedAt !== null) console.log(`     ${name}: window gone after ${hiddenAt - start} ms, program after ${endedAt - start} ms`);
    check(`${name}: no renderer or ffmpeg process is left`, left.length === 0, left.join('\n'));
    check(`${name}: nor a partial video or the renderer's work folder`, leftovers(home).length === 0, leftovers(home).join('\n'));
    await stopApp(app);
    app = undefined;

    // The interrupted render is taken up again at the next start.
    app = await startApp(appBinary, env);
    context = await launchChromium(uiDir, home);
    const again = await context.newPage();
    await again.goto(`${app.origin}/#qv-bridge-token=${app.token}`);
    await again.waitForFunction(() => !!window.__QUORVANE__?.invoke, null, { timeout: 30000 });
    const resumed = await waitFor('the clip back in the queue', async () => {
      const list = await again.evaluate((id) => window.__QUORVANE__.invoke('get_clip_render_states', { localId: id }), localId);
      const status = list.find((s) => s.clipId === CLIP)?.status;
      return status === 'queued' || status === 'rendering' ? status : null;
    }, 30000).catch((e) => String(e));
    check(`${name}: the next start takes the render up again`, resumed === 'queued' || resumed === 'rendering', resumed);
  } catch (e) {
    check(`${name}: run`, false, e.stack ?? String(e));
  } finally {
    await context?.close().catch(() => {});
    await stopApp(app);
    wm?.kill('SIGTERM');
    display?.child.kill('SIGTERM');
    for (const p of processesOf(home)) process.kill(Number(p.split(':')[0]), 'SIGKILL');
    removeHome(home);
  }
}

// The window manager's close of the focused window (openbox binds Alt+F4).
// Answers which window the manager held active at the key press.
await quitDuringRender('alt+f4', (_app, display) => {
  const env = { ...process.env, DISPLAY: display };
  const id = visibleWindows(display)[0];
  const active = () => spawnSync('xdotool', ['getactivewindow'], { encoding: 'utf8', env }).stdout.trim();
  // A busy machine can be slow to hand the focus over; a few tries, bounded.
  for (let i = 0; i < 20 && active() !== id; i++) spawnSync('xdotool', ['windowactivate', '--sync', id], { env, timeout: 5000 });
  const atKey = active();
  spawnSync('xdotool', ['key', 'alt+F4'], { env });
  return `active window at the key press: ${atKey || 'none'}, the program's: ${id}`;
});
await quitDuringRender('sigterm', (app) => {
  app.child.kill('SIGTERM');
});
finish();
