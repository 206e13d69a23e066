// End-to-end: a task created from a video in headless Chromium against the
// real program is analysed by the real pipeline (media core, built-in
// classifier, voice activity detection, smart-clip stages) with the
// whisper-server and llama-server stand-ins on their fixed ports, ends with
// its clips on the task detail page, and its clip's automatic render makes a
// master with the shipped renderer.
//
// usage: node analysis_e2e.mjs <quorvane_app> <sample installer> <ui folder> <stub folder> <temp base> <artifact folder>
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchChromium, makeChecks, makeHome, openBridgePage, withSampleApp } from './harness.mjs';

const [appBinary, installer, uiDir, stubDir, tempArg, artifactArg] = process.argv.slice(2);
const { home, env } = makeHome(tempArg, 'analysis-e2e-');
const artifacts = path.resolve(artifactArg);
mkdirSync(artifacts, { recursive: true });
const { check, finish } = makeChecks();

function run(program, args) {
  const done = spawnSync(program, args, { encoding: 'utf8', env });
  if (done.status !== 0) throw new Error(`${program} failed: ${done.stderr}`);
}

// 75 s of detailed picture (a gameplay session needs a minute) with a spoken sentence.
function makeVideo(file) {
  mkdirSync(path.dirname(file), { recursive: true });
  const speech = path.join(home, 'speech.wav');
  run('espeak-ng', ['-w', speech, 'Triple kill in the middle lane. Let us go, that was amazing.']);
  run('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i',
    "nullsrc=s=192x144:r=2:d=75,geq=lum='random(1)*255':cb=128:cr=128", '-i', speech, '-af', 'apad', '-t', '75',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', file]);
}

// The stand-in servers, model files the catalogue vouches for, and the
// language model's answer per stage.
function installModelStandIns() {
  const resources = path.join(home, 'resources');
  for (const [folder, program, stub] of [['whisper-runtime', 'whisper-server', 'whisper_server_stub.py'],
    ['llama-runtime', 'llama-server', 'llama_server_stub.py']]) {
    mkdirSync(path.join(resources, folder), { recursive: true });
    symlinkSync(path.join(stubDir, stub), path.join(resources, folder, program));
  }
  // The shipped renderer from the build's own resource folder.
  symlinkSync(path.resolve(path.dirname(appBinary), '..', 'share', 'quorvane', 'renderer-runtime'),
    path.join(resources, 'renderer-runtime'));
  const appData = path.join(home, 'data', 'Quorvane');
  const whisper = path.join(appData, 'models', 'whisper', 'ggml-base.bin');
  mkdirSync(path.dirname(whisper), { recursive: true });
  writeFileSync(whisper, 'tiny whisper model bytes');
  const gemma = path.join(appData, 'models', 'gemma-4-e4b');
  mkdirSync(gemma, { recursive: true });
  writeFileSync(path.join(gemma, 'weights.gguf'), 'www');
  writeFileSync(path.join(gemma, 'projector.gguf'), 'pp');
  writeFileSync(path.join(gemma, 'b8093469224f83f5c38f691eb906c380e9e63114.verified'), '');
  const catalogue = path.join(home, 'catalogue.json');
  writeFileSync(catalogue, JSON.stringify({
    whisper: { sizeBytes: readFileSync(whisper).length, sha256: createHash('sha256').update(readFileSync(whisper)).digest('hex') },
    gemma: [{ fileName: 'weights.gguf', sizeBytes: 3 }, { fileName: 'projector.gguf', sizeBytes: 2 }],
  }));
  const routed = (marker, answer) => ({ content_json: answer, match: { contains: marker }, repeat: true });
  const answers = path.join(home, 'answers.json');
  writeFileSync(answers, JSON.stringify([
    routed('You determine whether sampled frames', { is_game_video: true, game_slug: 'arena-legends', game_name: 'Arena Legends',
      genre: 'moba', tags: ['moba'], reason: 'minimap and ability bar', confidence: 0.92 }),
    routed('You summarize one rolling long-video window', {
      current_window_summary: { summary: 'team fight', events: [], has_payoff: true, highlight_potential: 0.8, candidate_hints: [] },
      updated_rolling_summary: { story_so_far: 'pushing mid', open_threads: [], confirmed_payoffs: [] } }),
    routed('You localize evidenced events', { events: [] }),
    routed('You generate a game highlight script', { highlights: [{ start_sec: 0, end_sec: 75.0, highlight_score: 0.9, confidence: 0.9,
      highlight_type: 'kill', title: 'Triple kill', reason: 'three takedowns', evidence_summary: 'kill feed',
      description: 'a fight in mid', timeline: [] }] }),
    routed('You are a precision analyzer', {}),
  ]));
  Object.assign(env, { QUORVANE_RESOURCE_DIR: resources, QUORVANE_MODEL_CATALOGUE: catalogue });
  // The servers start in a clean environment: the stand-ins read their
  // switches from the resource folder.
  writeFileSync(path.join(resources, 'stand-ins.json'), JSON.stringify({
    QV_STUB_LLM_SCRIPT: answers,
    QV_STUB_ARGV_LOG: path.join(home, 'starts.jsonl'),
  }));
}

async function analysisChecks(app, video, fileBase) {
  const context = await launchChromium(uiDir, home, { viewport: { width: 1400, height: 900 } });
  try {
    const { page, pageErrors } = await openBridgePage(context, app, fileBase);
    await page.waitForSelector('[data-project-id]', { timeout: 120000 });
    const started = await page.evaluate((sourceVideoPath) => window.__QUORVANE__.invoke('start_task', {
      request: { sourceVideoPath }, authContext: { accessToken: '' },
    }), video).catch((e) => ({ error: String(e) }));
    // The task as stored after the enqueue: the queue's worker may already run it.
    check('start_task answers the new task', ['queued', 'running'].includes(started?.status), JSON.stringify(started));
    const card = `[data-project-id="${started?.localId}"]`;
    const ended = await page.waitForSelector(`${card}[data-status="failed"], ${card}[data-status="completed"]`, { timeout: 240000 })
      .then((el) => el.getAttribute('data-status'), (e) => String(e));
    const tasks = await page.evaluate(() => window.__QUORVANE__.invoke('get_tasks', {}));
    const task = tasks.find((t) => t.localId === started?.localId);
    check('the analysis completes the task', ended === 'completed' && task?.status === 'completed',
      `${ended} ${task?.status} ${task?.error ?? ''}`);
    // The card followed the task's events: its clip count and the source's
    // length arrive without the page being opened again (well before the
    // 30 s refresh that runs only while a task is active).
    const results = await page.waitForFunction((selector) => {
      const el = document.querySelector(selector);
      const text = `${el?.querySelector('.card-results')?.textContent ?? ''} | ${el?.querySelector('.card-source')?.textContent ?? ''}`;
      return /\b1 clip\b/.test(text) && /Local · 1:15 · /.test(text) ? text : false;
    }, card, { timeout: 10000 }).then((h) => h.jsonValue(), async () => page.$eval(card, (el) => el.textContent));
    check('the library card shows the clip count and the source length once the analysis finished',
      /\b1 clip\b/.test(results) && /Local · 1:15 · /.test(results), results);
    await page.screenshot({ path: path.join(artifacts, 'analysis-library-card-chromium.png') });

    await page.click(`${card} .card-open`);
    await page.waitForSelector('[role="tablist"][aria-label="Clip status"]', { timeout: 120000 });
    // The automatic render moves the clip from tab to tab while the page is
    // open: follow it to whichever tab holds it now.
    const cards = await page.waitForFunction(() => {
      const shown = document.querySelectorAll('.clip-card').length;
      if (shown) return shown;
      const tabs = [...document.querySelectorAll('[role="tab"]')];
      const active = tabs.find((e) => e.getAttribute('aria-selected') === 'true');
      const withClips = tabs.find((e) => !/ 0$/.test(e.textContent));
      if (withClips && withClips !== active) withClips.click();
      return false;
    }, null, { timeout: 120000, polling: 250 })
      .then((h) => h.jsonValue(), (e) => String(e));
    check('the task detail page shows the clips of the analysis', typeof cards === 'number' && cards > 0, String(cards));
    await page.screenshot({ path: path.join(artifacts, 'analysis-task-detail-chromium.png') });
    const starts = readFileSync(path.join(home, 'starts.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l).program);
    check('the model servers ran one after another', JSON.stringify(starts) ===
      JSON.stringify(['whisper-server', 'llama-server', 'whisper-server', 'llama-server']), JSON.stringify(starts));
    // The analysis asked for an automatic render of its clips.
    let render = null;
    for (let i = 0; i < 480 && !['ready', 'failed'].includes(render?.status); i++) {
      const states = await page.evaluate((localId) => window.__QUORVANE__.invoke('get_clip_render_states', { localId }), started?.localId);
      render = states[0] ?? null;
      if (!['ready', 'failed'].includes(render?.status)) await new Promise((r) => setTimeout(r, 500));
    }
    check('the automatic render makes a master of the analysed clip', render?.status === 'ready', JSON.stringify(render));
    check('no uncaught page error', pageErrors.length === 0, pageErrors.join('; '));
  } finally {
    await context.close();
  }
}

const video = path.join(home, 'videos', 'match.mp4');
await withSampleApp({
  appBinary, installer, home, env, check,
  beforeStart: () => {
    makeVideo(video);
    installModelStandIns();
  },
}, (app, sampleId, fileBase) => analysisChecks(app, video, fileBase));
finish();
