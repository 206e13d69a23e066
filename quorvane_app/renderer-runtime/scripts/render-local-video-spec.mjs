#!/usr/bin/env node
// Renders a video spec over its source video into an MP4:
//   node render-local-video-spec.mjs --spec <spec.json> --source main=<video> --output <file.mp4>
// Exit code 0 when the MP4 stands at the output path; otherwise one line on
// standard error and no file (the picture and the sound are encoded side by
// side into the work folder, joined into a temporary file beside the output,
// and that is renamed only when all three ffmpeg runs succeeded). While
// ffmpeg encodes, standard output carries lines "progress <fraction>"
// (frames written over the clip's frames, at most one per hundredth; 1 once
// the clip is joined).

import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';

import { buildAss } from './lib/ass.mjs';
import { captionItems } from './lib/captionMotion.mjs';
import { captionLayers } from './lib/captions.mjs';
import { mediaFile } from './lib/media.mjs';
import { progressReporter } from './lib/progress.mjs';
import { SpecError, buildCommand, checkSpec, joinArgs } from './lib/plan.mjs';
import { outputSize, sceneSpans } from './lib/scenes.mjs';
import { audioItems } from './lib/timing.mjs';
import { drawsEffect, effectStreamFrames } from './lib/effects/index.mjs';
import { flipCardFrames } from './lib/flipCard.mjs';
import { transitionOverlayFrames } from './lib/transitionOverlays.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function die(message) {
  process.stderr.write(`render failed: ${String(message).split('\n')[0]}\n`);
  process.exit(1);
}

function parseArgs(argv) {
  const sources = new Map();
  let spec;
  let output;
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) die(`missing value after ${key}`);
    if (key === '--spec') spec = value;
    else if (key === '--output') output = value;
    else if (key === '--source') {
      const eq = value.indexOf('=');
      if (eq <= 0) die(`--source takes id=path, got ${value}`);
      sources.set(value.slice(0, eq), path.resolve(value.slice(eq + 1)));
    } else die(`unknown argument ${key}`);
  }
  if (!spec || !output || sources.size === 0) die('usage: --spec <file> --source main=<video> --output <file.mp4>');
  return { spec: path.resolve(spec), sources, output: path.resolve(output) };
}

function isFile(p) {
  try {
    return statSync(p).isFile();
  } catch {
    return false;
  }
}

function tool(name) {
  const override = name === 'ffmpeg' ? process.env.QUORVANE_FFMPEG_PATH : undefined;
  if (override && isFile(override)) return override;
  const own = path.join(root, 'bin', name);
  if (isFile(own)) return own;
  if (name === 'ffprobe') {
    const ffmpeg = tool('ffmpeg');
    const beside = path.join(path.dirname(ffmpeg), 'ffprobe');
    if (path.isAbsolute(ffmpeg) && isFile(beside)) return beside;
  }
  return name;
}

const children = new Set();
let tempFile = null;
let workDir = null;

const stopAll = () => {
  for (const c of children) c.kill('SIGKILL');
};

function cleanUp() {
  if (tempFile) rmSync(tempFile, { force: true });
  if (workDir) rmSync(workDir, { recursive: true, force: true });
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    stopAll();
    cleanUp();
    process.exit(1);
  });
}

// ffmpeg's frames are megabytes each. glibc's malloc raises its mmap
// threshold past the size of the first large block freed, and from then on
// serves frames from heaps it keeps: a layer or a transition seen for half a
// second left its frames resident to the render's end, one heap per thread.
// With the threshold fixed, every freed frame goes back to the system.
const childEnv = {
  ...process.env,
  GLIBC_TUNABLES: [process.env.GLIBC_TUNABLES, 'glibc.malloc.mmap_threshold=1048576'].filter(Boolean).join(':'),
};

// Runs a program to its end. `feeds` are functions that write into the
// child's extra pipes (file descriptors 3, 4, ...), one each; `onLine` takes
// its standard output line by line instead of collecting it.
function run(program, args, cwd, feeds = [], onLine = null) {
  let child;
  return new Promise((resolve) => {
    let err = '';
    let out = '';
    child = spawn(program, args, { cwd, env: childEnv, stdio: ['ignore', 'pipe', 'pipe', ...feeds.map(() => 'pipe')] });
    children.add(child);
    feeds.forEach((feed, k) => feed(child.stdio[3 + k]));
    child.stdout.on('data', (d) => {
      out += d;
      if (!onLine) return;
      const lines = out.split('\n');
      out = lines.pop();
      lines.forEach(onLine);
    });
    child.stderr.on('data', (d) => (err += d));
    child.on('error', (e) => resolve({ code: -1, out, err: `cannot start ${program}: ${e.message}` }));
    child.on('close', (code, signal) => resolve({ code: code ?? -1, signal, out, err }));
  }).finally(() => {
    children.delete(child);
  });
}

// The canvas hands every frame's pixels over in memory of its own that V8
// does not count, freed only once the frame's object is collected; left to
// V8, which sees little garbage, the written frames of a 30 s clip pile up
// past a hundred megabytes. The feeds collect after every COLLECT_BYTES
// written (a full collection of this small heap takes a few milliseconds).
const COLLECT_BYTES = 8 * 1024 * 1024;
v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc');
let written = 0;

// Writes frames into a pipe as fast as its reader takes them. A reader that
// goes away ends the feed; ffmpeg's own failure is what is reported.
async function feed(stream, frames) {
  let gone = false;
  stream.on('error', () => {
    gone = true;
  });
  stream.on('close', () => {
    gone = true;
  });
  try {
    for (const frame of frames) {
      if (gone) return;
      written += frame.length;
      if (written >= COLLECT_BYTES) {
        written = 0;
        collect();
      }
      if (!stream.write(frame)) await new Promise((resolve) => {
        const done = () => {
          stream.off('drain', done);
          stream.off('close', done);
          resolve();
        };
        stream.on('drain', done);
        stream.on('close', done);
      });
    }
    stream.end();
  } catch (e) {
    stream.destroy();
    stopAll();
    failure ??= e;
  }
}

let failure = null;

const lastLine = (text) =>
  text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean)
    .pop() ?? '';

async function probe(file) {
  const r = await run(tool('ffprobe'), ['-v', 'error', '-show_entries', 'stream=codec_type,width,height', '-of', 'json', `file:${file}`]);
  if (r.code !== 0) throw new SpecError(`cannot read source video ${file}: ${lastLine(r.err) || 'ffprobe failed'}`);
  const streams = JSON.parse(r.out).streams ?? [];
  const video = streams.find((s) => s.codec_type === 'video');
  if (!video) throw new SpecError(`source video ${file} has no video stream`);
  return { width: video.width, height: video.height, hasAudio: streams.some((s) => s.codec_type === 'audio') };
}

// Whether a face can be drawn: shipped beside the script or installed.
async function drawableFaces() {
  const names = new Set(existsSync(path.join(root, 'fonts')) ? ['inter', 'anton', 'bangers', 'bebas neue'] : []);
  const r = await run('fc-list', [':', 'family']);
  if (r.code === 0) for (const name of r.out.split(/[\n,]/)) if (name.trim()) names.add(name.trim().toLowerCase());
  return (family) => names.has(String(family).trim().toLowerCase());
}

// Channels of a sound file's first audio stream.
async function audioChannels(file, what) {
  const r = await run(tool('ffprobe'), ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=channels', '-of', 'json', `file:${file}`]);
  if (r.code !== 0) throw new SpecError(`cannot read ${what} ${file}: ${lastLine(r.err) || 'ffprobe failed'}`);
  const stream = (JSON.parse(r.out).streams ?? [])[0];
  if (!stream) throw new SpecError(`${what} ${file} has no sound`);
  return stream.channels;
}

const ffmpegError = (r) => new Error(`ffmpeg: ${lastLine(r.err) || (r.signal ? `ended by ${r.signal}` : `exit code ${r.code}`)}`);

async function main() {
  const args = parseArgs(process.argv.slice(2));
  let spec;
  try {
    spec = JSON.parse(readFileSync(args.spec, 'utf8'));
  } catch (e) {
    throw new SpecError(`cannot read video spec ${args.spec}: ${e.message}`);
  }
  for (const file of args.sources.values()) if (!isFile(file)) throw new SpecError(`source video ${file} not found`);
  const outDir = path.dirname(args.output);
  if (!existsSync(outDir)) throw new SpecError(`output folder ${outDir} does not exist`);
  const segments = checkSpec(spec, args.sources);
  workDir = mkdtempSync(path.join(tmpdir(), 'quorvane-render-'));
  // Scene lengths on the output timeline for the headers.
  for (const seg of segments) seg.outputMs = seg.targetMs;
  const fps = Number.isFinite(spec.fps) ? spec.fps : 30;
  const scenes = sceneSpans(segments, fps);
  const frame = scenes[scenes.length - 1].endFrame;
  const media = { specDir: path.dirname(args.spec), workDir, counter: { next: 0 } };
  // The sources, the faces and the sounds are looked up side by side, and
  // taken (failures too) in the order the render uses them.
  const sources = [...new Set(segments.map((s) => s.source))];
  const sourcesProbed = Promise.all(sources.map(probe));
  const facesFound = drawableFaces();
  const soundsRead = (async () => {
    const found = [];
    for (const item of audioItems(spec, scenes, frame, fps)) {
      const what = item.loop ? 'the music' : `sound effect ${item.id}`;
      const file = mediaFile(item.src, { ...media, what });
      if (file && item.startFrame < frame) found.push({ item, file, what });
    }
    return Promise.all(found.map(async ({ item, file, what }) => ({ item, file, channels: await audioChannels(file, what) })));
  })();
  for (const p of [sourcesProbed, facesFound, soundsRead]) p.catch(() => {});
  const probed = await sourcesProbed;
  const probes = new Map(sources.map((file, k) => [file, probed[k]]));
  const [width, height] = outputSize(spec, probed[0]);
  let items;
  try {
    items = captionItems(spec, fps);
  } catch (e) {
    throw new SpecError(`captions: ${e.message}`);
  }
  // The captions are drawn animated on a canvas layer; the rest of the text is burnt in.
  const ass = buildAss({ ...spec, segments }, width, height, await facesFound, { captions: false });
  let assFile = null;
  if (ass) {
    writeFileSync(path.join(workDir, 'text.ass'), ass);
    assFile = 'text.ass';
  }
  const images = (Array.isArray(spec.elements) ? spec.elements : [])
    .filter((el) => el && el.enabled === true && (el.type === 'logo' || el.type === 'media') && typeof el.media?.src === 'string')
    .map((element) => ({ element, file: mediaFile(element.media.src, { ...media, what: `the picture of element ${element.id}` }) }))
    .filter((i) => i.file);
  const audio = await soundsRead;
  // The editor's faces, shipped beside the script, reached by a relative name.
  let fontsDir = null;
  if (assFile && existsSync(path.join(root, 'fonts'))) {
    symlinkSync(path.join(root, 'fonts'), path.join(workDir, 'fonts'));
    fontsDir = 'fonts';
  }
  // Canvas layers are drawn frame by frame while ffmpeg reads them, each
  // through a pipe of its own.
  const feeds = [];
  const piped = (frames) => {
    feeds.push((stream) => feed(stream, frames()));
    return `pipe:${2 + feeds.length}`;
  };
  const overlayFrames = (type, frames) => {
    const drawn = transitionOverlayFrames(type, frames, width, height);
    return drawn && { input: piped(drawn.frames), width: drawn.width, height: drawn.height };
  };
  const effectStream = (stream) => piped(() => effectStreamFrames(stream, { w: width, h: height, fps }));
  const transitionLayer = (type, d) => (type === 'loadout_flip_card' ? piped(() => flipCardFrames(d, width, height)) : null);
  const captions = captionLayers(items, width, height, fps, frame).map((layer) => ({
    input: piped(function* captionFrames() {
      for (let n = layer.from; n < layer.to; n++) yield layer.frame(n);
    }),
    width: layer.width, height: layer.height, x: layer.x, y: layer.y, from: layer.from,
  }));
  const { args: ffArgs, graph, audio: sound } = buildCommand({ spec, segments, probes, width, height, assFile, fontsDir, images, audio,
    graphFile: 'graph.txt', audioGraphFile: 'audio.txt', overlayFrames, transitionLayer, drawsEffect, effectStream, captions,
    processors: availableParallelism() });
  writeFileSync(path.join(workDir, 'graph.txt'), graph);
  writeFileSync(path.join(workDir, 'audio.txt'), sound.graph);
  const [videoFile, audioFile] = [path.join(workDir, 'picture.mp4'), path.join(workDir, 'sound.m4a')];
  // A failed side stops the other: the render has failed either way.
  const stopOnFailure = (r) => {
    if (r.code !== 0) stopAll();
    return r;
  };
  const soundRun = run(tool('ffmpeg'), [...sound.args, `file:${audioFile}`], workDir).then(stopOnFailure);
  const shown = progressReporter(frame, (line) => {
    if (line !== 'progress 1.00\n') process.stdout.write(line);
  });
  const pictureRun = run(tool('ffmpeg'), ['-progress', 'pipe:1', '-nostats', ...ffArgs, `file:${videoFile}`], workDir, feeds, shown)
    .then(stopOnFailure);
  const [soundDone, pictureDone] = await Promise.all([soundRun, pictureRun]);
  if (failure) throw failure;
  // The side that failed first is the one to report; the other was stopped.
  const failed = [soundDone, pictureDone].filter((r) => r.code !== 0);
  if (failed.length) throw ffmpegError(failed.find((r) => r.signal !== 'SIGKILL') ?? failed[0]);
  tempFile = path.join(outDir, `.${path.basename(args.output)}.${randomBytes(6).toString('hex')}.part`);
  const joined = await run(tool('ffmpeg'), [...joinArgs(videoFile, audioFile), `file:${tempFile}`], workDir);
  if (joined.code !== 0) throw ffmpegError(joined);
  if (!isFile(tempFile) || statSync(tempFile).size === 0) throw new Error('ffmpeg wrote no video');
  renameSync(tempFile, args.output);
  tempFile = null;
  process.stdout.write('progress 1.00\n');
}

main()
  .then(() => {
    cleanUp();
    process.exit(0);
  })
  .catch((e) => {
    cleanUp();
    die(e instanceof Error ? e.message : e);
  });
