// The ffmpeg command of one render: one input per scene (cut by input
// seeking), each scene retimed to its target length and composed from its
// layout's layers, the scenes joined back to back, the text burnt in from an
// ASS file, H.264 + AAC in MP4.

import { cropFor, sceneFrames } from './layout.mjs';

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const even = (v) => Math.max(2, Math.round(v / 2) * 2);

export class SpecError extends Error {}

// Output size in pixels by format.
export function outputSize(spec, probe) {
  const f = spec.format;
  if (f === '16:9') return [1920, 1080];
  if (f === '1:1') return [1080, 1080];
  if (f === '4:5') return [1080, 1350];
  if (f === 'original') {
    const m = Array.isArray(spec.sourceMedia) ? spec.sourceMedia[0] : undefined;
    const w = num(m?.width, probe?.width ?? 1920);
    const h = num(m?.height, probe?.height ?? 1080);
    return [even(w), even(h)];
  }
  return [1080, 1920];
}

// Checks the parts of the spec the render needs; throws SpecError.
export function checkSpec(spec, sources) {
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw new SpecError('the video spec is not a JSON object');
  if (!Array.isArray(spec.segments) || spec.segments.length === 0) throw new SpecError('the video spec has no segments');
  const fps = num(spec.fps, 30);
  if (!(fps >= 1 && fps <= 120)) throw new SpecError(`fps ${spec.fps} is outside 1..120`);
  const firstId = Array.isArray(spec.sourceMedia) && typeof spec.sourceMedia[0]?.id === 'string' ? spec.sourceMedia[0].id : 'main';
  return spec.segments.map((seg, i) => {
    const label = typeof seg?.id === 'string' ? seg.id : `#${i + 1}`;
    if (!seg || typeof seg !== 'object') throw new SpecError(`segment ${label} is not an object`);
    const start = num(seg.sourceStartMs, NaN);
    const end = num(seg.sourceEndMs, NaN);
    if (!(start >= 0) || !(end > start)) throw new SpecError(`segment ${label} has no usable source range`);
    const mediaId = typeof seg.sourceMediaId === 'string' ? seg.sourceMediaId : firstId;
    const source = sources.get(mediaId);
    if (!source) throw new SpecError(`segment ${label} uses source "${mediaId}", which was not given`);
    const target = num(seg.targetDurationMs, end - start);
    return { ...seg, source, sourceStartMs: start, sourceEndMs: end, targetMs: target > 0 ? target : end - start };
  });
}

function atempoChain(factor) {
  const parts = [];
  let f = factor;
  while (f < 0.5) {
    parts.push('atempo=0.5');
    f /= 0.5;
  }
  while (f > 100) {
    parts.push('atempo=100');
    f /= 100;
  }
  if (Math.abs(f - 1) > 1e-6) parts.push(`atempo=${f.toFixed(6)}`);
  return parts;
}

// args: the ffmpeg arguments before the output; segments get outputMs.
export function buildCommand({ spec, segments, probes, width: W, height: H, assFile }) {
  const fps = num(spec.fps, 30);
  const args = ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y'];
  const graph = [];
  const joins = [];
  let doneMs = 0;
  let doneFrames = 0;
  segments.forEach((seg, i) => {
    const probe = probes.get(seg.source);
    const srcMs = seg.sourceEndMs - seg.sourceStartMs;
    args.push('-ss', (seg.sourceStartMs / 1000).toFixed(3), '-t', (srcMs / 1000).toFixed(3), '-i', `file:${seg.source}`);
    // Frame counts from the running total, so rounding never adds up.
    const endFrames = Math.round(((doneMs + seg.targetMs) * fps) / 1000);
    const frames = Math.max(1, endFrames - doneFrames);
    seg.outputMs = seg.targetMs;
    doneMs += seg.targetMs;
    doneFrames += frames;
    const rate = seg.targetMs / srcMs;
    const { frames: layers, focus, blurred, brightness } = sceneFrames(seg.reframe);
    const sw = probe.width;
    const sh = probe.height;
    const v = `v${i}`;
    graph.push(
      `[${i}:v:0]setpts=(PTS-STARTPTS)*${rate.toFixed(6)},fps=${fps},tpad=stop=-1:stop_mode=clone,trim=end_frame=${frames},setsar=1,format=yuv420p[${v}]`,
    );
    const parts = [];
    if (blurred) parts.push({ kind: 'blur' });
    for (const layer of layers) parts.push({ kind: 'layer', layer });
    const labels = parts.map((_, k) => `${v}s${k}`);
    graph.push(parts.length === 1 ? `[${v}]null[${labels[0]}]` : `[${v}]split=${parts.length}${labels.map((l) => `[${l}]`).join('')}`);
    let base = null;
    parts.forEach((part, k) => {
      const inLabel = labels[k];
      if (part.kind === 'blur') {
        const gameplay = layers.find((l) => l.role === 'gameplay') ?? layers[0];
        const c = cropFor(gameplay.region, gameplay.region.x + gameplay.region.width / 2, gameplay.region.y + gameplay.region.height / 2, 1, sw, sh, W, H);
        const b = brightness.toFixed(3);
        graph.push(
          `[${inLabel}]crop=${c.w}:${c.h}:${c.x}:${c.y},scale=${even(W / 8)}:${even(H / 8)},boxblur=4:2,colorchannelmixer=rr=${b}:gg=${b}:bb=${b},scale=${W}:${H},setsar=1[${v}bg]`,
        );
        base = `${v}bg`;
        return;
      }
      const { layer } = part;
      const ow = even(layer.rect.width * W);
      const oh = even(layer.rect.height * H);
      const ox = Math.round(layer.rect.x * W);
      const oy = Math.round(layer.rect.y * H);
      const isGameplay = layer.role === 'gameplay';
      const fx = isGameplay ? focus.x : layer.region.x + layer.region.width / 2;
      const fy = isGameplay ? focus.y : layer.region.y + layer.region.height / 2;
      const z = isGameplay ? focus.zoom : 1;
      let chain;
      if (layer.fit === 'contain') {
        const c = cropFor(layer.region, layer.region.x + layer.region.width / 2, layer.region.y + layer.region.height / 2, 1, sw, sh, layer.region.width * sw, layer.region.height * sh);
        chain = `crop=${c.w}:${c.h}:${c.x}:${c.y},scale=${ow}:${oh}:force_original_aspect_ratio=decrease:force_divisible_by=2`;
      } else {
        const c = cropFor(layer.region, fx, fy, z, sw, sh, ow, oh);
        chain = `crop=${c.w}:${c.h}:${c.x}:${c.y},scale=${ow}:${oh}`;
      }
      const out = `${v}l${k}`;
      const fillsFrame = base === null && layer.fit === 'cover' && ow === W && oh === H && ox === 0 && oy === 0;
      if (fillsFrame) {
        graph.push(`[${inLabel}]${chain},setsar=1[${out}]`);
        base = out;
        return;
      }
      if (base === null) {
        graph.push(`color=c=0x020617:s=${W}x${H}:r=${fps},format=yuv420p,trim=end_frame=${frames}[${v}c]`);
        base = `${v}c`;
      }
      graph.push(`[${inLabel}]${chain},setsar=1[${out}]`);
      const centred = layer.fit === 'contain' ? `x=${ox}+(${ow}-w)/2:y=${oy}+(${oh}-h)/2` : `x=${ox}:y=${oy}`;
      graph.push(`[${base}][${out}]overlay=${centred}:eof_action=pass:shortest=1[${v}o${k}]`);
      base = `${v}o${k}`;
    });
    const samples = Math.round((frames / fps) * 48000);
    if (probe.hasAudio) {
      const tempo = atempoChain(srcMs / seg.targetMs);
      graph.push(
        `[${i}:a:0]asetpts=PTS-STARTPTS,${[...tempo, 'aresample=48000', 'aformat=sample_fmts=fltp:channel_layouts=stereo', 'apad', `atrim=end_sample=${samples}`].join(',')}[a${i}]`,
      );
    } else {
      graph.push(`anullsrc=r=48000:cl=stereo,atrim=end_sample=${samples},aformat=sample_fmts=fltp:channel_layouts=stereo[a${i}]`);
    }
    joins.push(`[${base}][a${i}]`);
  });
  graph.push(`${joins.join('')}concat=n=${segments.length}:v=1:a=1[vj][aout]`);
  graph.push(assFile ? `[vj]subtitles=filename=${assFile},format=yuv420p[vout]` : `[vj]format=yuv420p[vout]`);
  args.push(
    '-filter_complex', graph.join(';'),
    '-map', '[vout]', '-map', '[aout]',
    '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '20', '-pix_fmt', 'yuv420p',
    '-r', String(fps), '-fps_mode', 'cfr',
    '-c:a', 'aac', '-b:a', '160k', '-ar', '48000',
    '-movflags', '+faststart', '-f', 'mp4',
  );
  return { args, frames: doneFrames, fps };
}
