// The ffmpeg command of one render: one input per scene (cut by input
// seeking), each scene retimed to its target length and composed from its
// layout's layers, the scenes joined back to back, the text burnt in from an
// ASS file, H.264 + AAC in MP4.

import { cropFor, normaliseLayoutId, sceneFrames } from './layout.mjs';
import { effectItems, NORMAL_BLEND } from './effectMath.mjs';
import { canvas, frameMask, frameShadow, hudBar, hudDivider, imageElement, shade } from './overlays.mjs';
import { sceneSpans, sceneTargetMs, sceneTransitions, sourceSpeed } from './scenes.mjs';
import { shapeFault } from './specShape.mjs';
import { audioVolumeExpr, cameraAt, plannedLayout, zoomLooks } from './timing.mjs';

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const even = (v) => Math.max(2, Math.round(v / 2) * 2);

export class SpecError extends Error {}

// Checks the parts of the spec the render needs; throws SpecError.
export function checkSpec(spec, sources) {
  if (!spec || typeof spec !== 'object' || Array.isArray(spec)) throw new SpecError('the video spec is not a JSON object');
  const fault = shapeFault(spec, 'VideoSpec');
  if (fault) throw new SpecError(`bad video spec: ${fault}; correct or remove that member`);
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
    return { ...seg, source, sourceStartMs: start, sourceEndMs: end, targetMs: sceneTargetMs(seg) };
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

// CSS brightness(b) saturate(1.14) as one colour matrix.
function blurLook(b) {
  const s = 1.14;
  const m = [
    [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s],
  ];
  const names = ['r', 'g', 'b'];
  return m.flatMap((row, i) => row.map((v, j) => `${names[i]}${names[j]}=${(v * b).toFixed(5)}`)).join(':');
}

// The `d` frames of a transition from the leaving scene's tail to the
// entering scene's head. Shaped reveals draw the entering scene through a
// mask made at a quarter of the size (smooth once scaled up).
function transitionPiece(graph, tail, head, kind, d, W, H, fps, label) {
  const mask = MASKS[kind];
  if (kind === 'zoom-blur' || kind === 'zoom-in-out') {
    zoomPiece(graph, tail, head, kind, d, W, H, fps, label);
  } else if (kind === 'flip') {
    flipPiece(graph, tail, head, d, W, H, fps, label);
  } else if (mask) {
    const [w, h] = [even(W / 4), even(H / 4)];
    graph.push(`color=c=black:s=${w}x${h}:r=${fps},trim=end_frame=${d},format=gray,geq=lum='255*clip(${mask(w, h, `N/${d}`)},0,1)',scale=${W}:${H}[${label}m]`,
      `[${head}]format=yuva420p[${label}a]`, `[${label}a][${label}m]alphamerge[${label}b]`,
      `[${tail}][${label}b]overlay=0:0:format=yuv420,format=yuv420p[${label}]`);
  } else {
    graph.push(`[${tail}][${head}]xfade=transition=${XFADE[kind] ?? 'slideleft'}:duration=${(d / fps).toFixed(6)}:offset=0[${label}]`);
  }
  return label;
}

// The composition's own background, seen where neither scene is drawn.
const STAGE = '0x040711';

// The zoom transitions: the leaving scene grows (and turns) while fading
// out, the entering one settles from its start scale (and angle) while fading
// in and coming into focus, both more saturated and contrasted as p rises.
// Every value is linear in p (timing.mjs's zoomLooks, the editor's numbers).
// Scales below 1 are drawn by zooming into a transparent margin.
function zoomChain(input, side, kind, d, W, H, fps, fade, label) {
  const [a, b] = [zoomLooks(kind, 0)[side], zoomLooks(kind, 1)[side]];
  const s0 = a.scale;
  const ds = b.scale - a.scale;
  const smin = Math.min(a.scale, b.scale);
  const chain = [`[${input}]format=yuva420p`];
  let zoom = `(${s0}+${ds}*on/${d})`;
  if (smin < 1) {
    const [pw, ph] = [even(W / smin), even(H / smin)];
    chain.push(`pad=${pw}:${ph}:(ow-iw)/2:(oh-ih)/2:color=black@0`);
    zoom = `${zoom}*${pw / W}`;
  }
  // zoompan counts its frames in `on`; rotate and eq in `n`.
  chain.push(`zoompan=z='${zoom}':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=${W}x${H}:fps=${fps}`);
  if (a.blurPx > 0 || b.blurPx > 0) {
    // The blur is the scene's own, so it shrinks and grows with its scale;
    // its radius is set frame by frame.
    const sigma = (n) => {
      const look = zoomLooks(kind, n / d)[side];
      return Math.max(0.01, look.blurPx * look.scale).toFixed(4);
    };
    const cmds = Array.from({ length: d }, (_, n) => `${(n / fps).toFixed(6)}-${((n + 1) / fps).toFixed(6)} [enter] gblur@${label} sigma ${sigma(n)}`);
    chain.push(`sendcmd=c='${cmds.join(';')}'`, `gblur@${label}=sigma=${sigma(0)}:steps=3`);
  }
  if (a.rotateDeg || b.rotateDeg) {
    chain.push(`rotate=a='(${a.rotateDeg}+${b.rotateDeg - a.rotateDeg}*n/${d})*PI/180':c=none`);
  }
  chain.push(`eq=saturation='${a.saturate}+${b.saturate - a.saturate}*n/${d}':contrast='${a.contrast}+${b.contrast - a.contrast}*n/${d}':eval=frame`,
    'format=yuva420p', `fade=t=${fade}:s=0:n=${d}:alpha=1`);
  return chain.join(',');
}

function zoomPiece(graph, tail, head, kind, d, W, H, fps, label) {
  graph.push(
    `color=c=${STAGE}:s=${W}x${H}:r=${fps},trim=end_frame=${d},format=yuv420p[${label}g]`,
    `${zoomChain(tail, 'leaving', kind, d, W, H, fps, 'out', `${label}lb`)}[${label}l]`,
    `${zoomChain(head, 'entering', kind, d, W, H, fps, 'in', `${label}eb`)}[${label}e]`,
    `[${label}g][${label}l]overlay=0:0:format=yuv420[${label}c]`,
    `[${label}c][${label}e]overlay=0:0:format=yuv420,format=yuv420p[${label}]`,
  );
}

// The card flip: each scene turned about its vertical axis in a perspective
// of 960 px, seen only while it faces the viewer (the leaving one in the
// first half, the entering one in the second). Corners are placed per frame;
// a transparent 2 px margin keeps the outside clear.
function flipPiece(graph, tail, head, d, W, H, fps, label) {
  const side = (input, from, to, angle, out) => {
    const th = `(${angle.replaceAll('P', `((in-1+${from})/${d})`)})*PI/180`;
    const corner = (sx, sy) => {
      const x = sx * (W / 2 + 2);
      const y = sy * (H / 2 + 2);
      const k = `960/(960+${x}*sin(${th}))`;
      return [`${W / 2 + 2}+${x}*cos(${th})*${k}`, `${H / 2 + 2}+${y}*${k}`];
    };
    const pts = [corner(-1, -1), corner(1, -1), corner(-1, 1), corner(1, 1)];
    const opts = pts.map(([x, y], i) => `x${i}='${x}':y${i}='${y}'`).join(':');
    graph.push(`[${input}]trim=start_frame=${from}:end_frame=${to},setpts=PTS-STARTPTS,format=yuva420p,pad=${W + 4}:${H + 4}:2:2:color=black@0,`
      + `perspective=${opts}:sense=destination:eval=frame,crop=${W}:${H}:2:2[${out}]`);
  };
  const first = Math.ceil(d / 2);
  const last = Math.floor(d / 2) + 1;
  graph.push(`color=c=${STAGE}:s=${W}x${H}:r=${fps},trim=end_frame=${d},format=yuv420p[${label}g]`);
  const layers = [];
  if (first > 0) {
    side(tail, 0, first, '-180*P', `${label}l`);
    layers.push([`${label}l`, 0]);
  } else graph.push(`[${tail}]nullsink`);
  if (last < d) {
    side(head, last, d, '180*(1-P)', `${label}e`);
    layers.push([`${label}e`, last]);
  } else graph.push(`[${head}]nullsink`);
  let base = `${label}g`;
  layers.forEach(([l, from], k) => {
    graph.push(`[${l}]setpts=PTS+${(from / fps).toFixed(6)}/TB[${l}t]`, `[${base}][${l}t]overlay=0:0:eof_action=pass:format=yuv420[${label}o${k}]`);
    base = `${label}o${k}`;
  });
  graph.push(`[${base}]format=yuv420p[${label}]`);
}

// Reveal masks of w x h at progress p (an expression): the iris grows to the
// corners; the clock wipe turns from twelve o'clock clockwise.
const MASKS = {
  iris: (w, h, p) => `(${p})*${(Math.hypot(w, h) / 2).toFixed(3)}-hypot(X+0.5-${w / 2},Y+0.5-${h / 2})+0.5`,
  'clock-wipe': (w, h, p) => `if(lt(mod(atan2((X+0.5)/${w}-0.5,0.5-(Y+0.5)/${h})+2*PI,2*PI),(${p})*2*PI),1,0)`,
};

// ffmpeg's own cuts for the other transition kinds; "none" is a plain cut.
const XFADE = { slide: 'slideleft', wipe: 'wiperight', fade: 'fade', iris: 'circleopen', 'clock-wipe': 'radial', flip: 'squeezeh',
  'zoom-blur': 'zoomin', 'zoom-in-out': 'zoomin' };

// crop + scale of a still crop to w x h. A crop enlarged two times or more
// is placed in fractions of a source pixel (cut at whole pixels, enlarged k
// times, no larger than the output, cut again), as a small region's edge
// moves by several output pixels for one source pixel.
function fineCrop(c, SW, SH, w, h) {
  const { x, y, w: cw, h: ch } = c.exact;
  const k = Math.min(4, Math.floor(w / cw), Math.floor(h / ch));
  if (k < 2) return `crop=${c.w}:${c.h}:${c.x}:${c.y},scale=${w}:${h}`;
  const x0 = Math.max(0, Math.floor(x));
  const y0 = Math.max(0, Math.floor(y));
  const x1 = Math.min(SW, Math.ceil(x + cw));
  const y1 = Math.min(SH, Math.ceil(y + ch));
  const fw = Math.min(k * (x1 - x0), Math.max(1, Math.round(k * cw)));
  const fh = Math.min(k * (y1 - y0), Math.max(1, Math.round(k * ch)));
  const fx = Math.min(k * (x1 - x0) - fw, Math.round(k * (x - x0)));
  const fy = Math.min(k * (y1 - y0) - fh, Math.round(k * (y - y0)));
  return `crop=${x1 - x0}:${y1 - y0}:${x0}:${y0}:exact=1,scale=${k * (x1 - x0)}:${k * (y1 - y0)},crop=${fw}:${fh}:${fx}:${fy}:exact=1,scale=${w}:${h}`;
}

// The camera over `frames` frames from scene frame `from`, or null when it holds still.
function cameraPath(reframe, from, frames, fps) {
  const keys = Array.isArray(reframe?.focusKeyframes) ? reframe.focusKeyframes.filter((k) => k && Number.isFinite(k.atMs)) : [];
  if (keys.length === 0) return null;
  const cams = Array.from({ length: frames }, (_, n) => cameraAt(reframe, ((from + n) / fps) * 1000));
  const same = (a, b) => Math.abs(a.focusX - b.focusX) < 1e-6 && Math.abs(a.focusY - b.focusY) < 1e-6 && Math.abs(a.zoom - b.zoom) < 1e-6;
  return cams.every((c) => same(c, cams[0])) ? null : { reframe, from, cams };
}

// A crop that follows the camera frame by frame: the largest crop of the path
// (its lowest zoom) is cut around the camera, and zoompan takes the frame's
// own crop out of it. Positions and zoom are ffmpeg expressions of the frame
// number, piece by piece between focus keyframes with their easing.
function movingCrop(B, path, SW, SH, w, h, fps) {
  const keys = path.reframe.focusKeyframes.filter((k) => k && Number.isFinite(k.atMs)).sort((a, b) => a.atMs - b.atMs);
  const own = { focusX: num(path.reframe.focusX, 0.5), focusY: num(path.reframe.focusY, 0.5), zoom: num(path.reframe.zoom, 1) };
  const read = (k) => ({ focusX: num(k.focusX, own.focusX), focusY: num(k.focusY, own.focusY), zoom: num(k.zoom, own.zoom) });
  const EASE = { linear: (u) => u, 'ease-in': (u) => `pow(${u},3)`, 'ease-out': (u) => `(1-pow(1-${u},3))`,
    'ease-in-out': (u) => `if(lt(${u},0.5),pow(2*${u},3)/2,1-pow(2*(1-${u}),3)/2)` };
  // One camera value as an expression of the scene time T (ms).
  const value = (T, field) => {
    let expr = String(read(keys[keys.length - 1])[field]);
    for (let i = keys.length - 2; i >= 0; i--) {
      const [a, b] = [keys[i], keys[i + 1]];
      const u = `((${T}-${a.atMs})/${Math.max(1e-6, b.atMs - a.atMs)})`;
      const e = (EASE[b.easing] ?? EASE['ease-in-out'])(u);
      expr = `if(lte(${T},${b.atMs}),${read(a)[field]}+${read(b)[field] - read(a)[field]}*${e},${expr})`;
    }
    return `if(lte(${T},${keys[0].atMs}),${read(keys[0])[field]},${expr})`;
  };
  const o = w / h;
  const a = (B.width * SW) / (B.height * SH);
  // Crop size (normalised) at zoom z, as cropFor computes it.
  const size = (z) => (a > o ? [((B.height / z) * o * SH) / SW, B.height / z] : [B.width / z, (((B.width / z) * SW) / (o * SH))]);
  const zmin = Math.min(...path.cams.map((c) => c.zoom));
  const [mw, mh] = size(zmin).map((v, i) => Math.min(i ? SH : SW, even(v * (i ? SH : SW))));
  const geometry = (T) => {
    const z = `max(1,${value(T, 'zoom')})`;
    const cw = a > o ? `(${B.height}/${z}*${o * SH}/${SW})` : `(${B.width}/${z})`;
    const ch = a > o ? `(${B.height}/${z})` : `(${B.width}/${z}*${SW}/${o * SH})`;
    const x = `clip(clip(${value(T, 'focusX')},0,1)-${cw}/2,${B.x},${B.x + B.width}-${cw})`;
    const y = `clip(clip(${value(T, 'focusY')},0,1)-${ch}/2,${B.y},${B.y + B.height}-${ch})`;
    return { cw, ch, x, y };
  };
  const bx = [Math.round(B.x * SW), Math.round((B.x + B.width) * SW) - mw];
  const by = [Math.round(B.y * SH), Math.round((B.y + B.height) * SH) - mh];
  // The outer cut centred on the frame's crop, kept inside the region.
  const outer = (g, axis) => (axis === 'x'
    ? `clip((${g.x}+${g.cw}/2)*${SW}-${mw / 2},${bx[0]},${Math.max(bx[0], bx[1])})`
    : `clip((${g.y}+${g.ch}/2)*${SH}-${mh / 2},${by[0]},${Math.max(by[0], by[1])})`);
  const cropT = `((${path.from}+n)*${1000 / fps})`;
  const zoomT = `((${path.from}+on)*${1000 / fps})`;
  const gc = geometry(cropT);
  const gz = geometry(zoomT);
  const q = (e) => e.replaceAll(',', '\\,');
  // zoompan cuts at whole pixels: at four times the size its steps are a quarter of a source pixel.
  return `crop=w=${mw}:h=${mh}:x='${q(`floor(${outer(gc, 'x')})`)}':y='${q(`floor(${outer(gc, 'y')})`)}',scale=${4 * mw}:${4 * mh},`
    + `zoompan=z='${q(`${mw}/(${gz.cw}*${SW})`)}':x='${q(`4*(${gz.x}*${SW}-floor(${outer(gz, 'x')}))`)}':y='${q(`4*(${gz.y}*${SH}-floor(${outer(gz, 'y')}))`)}'`
    + `:d=1:s=${w}x${h}:fps=${fps}`;
}

// The layers of one scene over its decoded, retimed video `v`: the blurred
// fill, each layout frame cropped, masked and bordered, by zIndex. Returns
// the label of the composed picture.
function composeScene({ graph, v, probe, W, H, fps, frames, reframe, layoutId, fromFrame = 0 }) {
  const { frames: layers, blurred, brightness } = sceneFrames(reframe, layoutId);
  // The camera at the span's first frame; focus keyframes move it per frame.
  const cam = cameraAt(reframe, (fromFrame / fps) * 1000);
  const focus = { x: cam.focusX, y: cam.focusY, zoom: cam.zoom };
  const sw = probe.width;
  const sh = probe.height;
  const parts = [];
  if (blurred) parts.push({ kind: 'blur' });
  for (const layer of layers) parts.push({ kind: 'layer', layer });
  const labels = parts.map((_, k) => `${v}s${k}`);
  graph.push(parts.length === 1 ? `[${v}]null[${labels[0]}]` : `[${v}]split=${parts.length}${labels.map((l) => `[${l}]`).join('')}`);
  let base = null;
  parts.forEach((part, k) => {
    const inLabel = labels[k];
    if (part.kind === 'blur') {
      // The gameplay region around the camera, grown 42 px a side and by 8 %,
      // blurred (30 px), darkened and saturated as the editor draws it; at an
      // eighth of the size, which looks the same once blurred.
      const gameplay = layers.find((l) => l.role === 'gameplay') ?? layers[0];
      const [gw, gh] = [W + 84, H + 84];
      const c = cropFor(gameplay.region, focus.x, focus.y, focus.zoom, sw, sh, gw, gh);
      const [sw8, sh8] = [even((gw * 1.08) / 8), even((gh * 1.08) / 8)];
      graph.push(
        `[${inLabel}]crop=${c.w}:${c.h}:${c.x}:${c.y},scale=${sw8}:${sh8},crop=${even(W / 8)}:${even(H / 8)},format=gbrp,gblur=sigma=3.75,`
          + `colorchannelmixer=${blurLook(brightness)},scale=${W}:${H},format=yuv420p,setsar=1[${v}bg]`,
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
    // The crop around the camera (gameplay) or the region's centre, scaled to
    // cover the frame or to fit inside it.
    const c = cropFor(layer.region, fx, fy, z, sw, sh, ow, oh);
    let cw = ow;
    let chh = oh;
    if (layer.fit === 'contain') {
      const s = Math.min(ow / c.w, oh / c.h);
      cw = even(c.w * s);
      chh = even(c.h * s);
    }
    const path = isGameplay ? cameraPath(reframe, fromFrame, frames, fps) : null;
    const chain = path ? movingCrop(layer.region, path, sw, sh, cw, chh, fps) : fineCrop(c, sw, sh, cw, chh);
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
    // A contained picture is masked and bordered where it is drawn.
    const mask = frameMask(layer, cw, chh, fps, `${v}b${k}`);
    if (mask.alpha) {
      graph.push(`${canvas(cw, chh, fps)},format=gray,geq=lum='255*(${mask.alpha})',loop=loop=-1:size=1,setpts=N/${fps}/TB,trim=end_frame=${frames}[${v}m${k}]`);
      graph.push(`[${inLabel}]${chain},setsar=1,format=yuva420p[${out}u]`, `[${out}u][${v}m${k}]alphamerge[${out}]`);
    } else {
      graph.push(`[${inLabel}]${chain},setsar=1[${out}]`);
    }
    const px = layer.fit === 'contain' ? ox + Math.round((ow - cw) / 2) : ox;
    const py = layer.fit === 'contain' ? oy + Math.round((oh - chh) / 2) : oy;
    // A frame raised above the others casts its shadow on what lies below.
    if (layer.z > 1) {
      const radius = layer.mask === 'rounded' ? layer.borderRadius || 12 : layer.borderRadius;
      const shadow = frameShadow(ow, oh, radius, layer.mask === 'circle', fps, frames, `${v}d${k}`);
      graph.push(shadow.graph, `[${base}][${v}d${k}]overlay=x=${ox - shadow.pad}:y=${oy - shadow.pad}:eof_action=pass:shortest=1[${v}e${k}]`);
      base = `${v}e${k}`;
    }
    graph.push(`[${base}][${out}]overlay=x=${px}:y=${py}:eof_action=pass:shortest=1[${v}o${k}]`);
    base = `${v}o${k}`;
    if (mask.border) {
      graph.push(mask.border, `[${base}][${v}b${k}]overlay=x=${px}:y=${py}[${v}r${k}]`);
      base = `${v}r${k}`;
    }
  });
  return base;
}

// A raw RGBA stream of W x H drawn while ffmpeg reads it. ffmpeg reads each
// input ahead into a queue of its own from the start, however late the
// stream's first frame is needed: up to 8 MB of frames here, at least one,
// so a small caption box may be drawn a few frames ahead and a layer of the
// composition's size one.
const PIPE_AHEAD_BYTES = 8 * 1024 * 1024;
const pipedInput = (source, W, H, fps) => ['-thread_queue_size', String(Math.max(1, Math.min(32, Math.floor(PIPE_AHEAD_BYTES / (W * H * 4))))),
  '-probesize', '32', '-f', 'rawvideo', '-pix_fmt', 'rgba',
  '-s', `${W}x${H}`, '-framerate', String(fps), '-i', source];

// The encoder is the render's long pole; the filters get a quarter of the
// processors (at least four threads): their slice threads are mostly woken
// for pieces too small to pay for more. The decoders share another quarter:
// every input's decoder is open from the start, each frame thread holding
// frames of its own, though the inputs are decoded one after the other. A
// single input gets at least four threads, several at least two each.
export const filterThreads = (processors) => (processors > 0 ? ['-filter_complex_threads', String(Math.max(4, Math.round(processors / 4)))] : []);
export const decoderThreads = (inputs, processors) => (processors > 0
  ? ['-threads', String(Math.max(inputs > 1 ? 2 : 4, Math.round(processors / 4 / inputs)))] : []);

/**
 * Effect items ({ item, from, to }, in their order) gathered into as few
 * layer streams as keep their stacking: { blend, items, spans } in the order
 * they are laid over the picture, spans the merged output frames [from, to)
 * where any of a stream's items is seen. An item joins the last stream of
 * its blending unless a later stream has an item seen at the same time
 * (which must stay under it); then it starts a new stream on top.
 */
export function layerStreams(items) {
  const streams = [];
  const overlaps = (a, b) => a.from < b.to && b.from < a.to;
  for (const e of items) {
    const blend = NORMAL_BLEND.has(e.item.effectType) ? 'normal' : 'screen';
    let last = -1;
    streams.forEach((s, i) => {
      if (s.blend === blend) last = i;
    });
    const blocked = last < 0 || streams.slice(last + 1).some((s) => s.items.some((o) => overlaps(o, e)));
    if (blocked) streams.push({ blend, items: [e] });
    else streams[last].items.push(e);
  }
  for (const s of streams) {
    const ranges = s.items.map((e) => [e.from, e.to]).sort((a, b) => a[0] - b[0]);
    s.spans = [];
    for (const [a, b] of ranges) {
      const top = s.spans[s.spans.length - 1];
      if (top && a <= top[1]) top[1] = Math.max(top[1], b);
      else s.spans.push([a, b]);
    }
  }
  return streams;
}

// What each scene reads of its source: from its start, its own length and,
// where it leaves through a transition, one source frame more (the leaving
// scene holds the source frame at its end while the next one enters, as
// the editor shows the frame at the cut's end time).
function sourceReads(segments, scenes, transitions) {
  return segments.map((seg, i) => {
    const srcMs = seg.sourceEndMs - seg.sourceStartMs;
    const exit = transitions.get(i);
    const extra = exit && exit.kind !== 'none' ? Math.min(exit.durationFrames, scenes[i + 1].frames) : 0;
    return { srcMs, extra, readMs: extra > 0 ? srcMs + srcMs / scenes[i].frames : srcMs };
  });
}

// Scenes that follow on in one source are read through one input, each
// cut from it as input seeking would cut it: every open input is a
// decoder with frames of its own from the start. The picture's command
// reads the video, the sound's command the same spans' audio. Returns each
// scene's video and audio pads and the trim that cuts it from a shared input.
function sceneInputs(cmd, segments, reads, probes, processors) {
  const { args, graph, sound } = cmd;
  const inputs = [];
  segments.forEach((seg, i) => {
    const last = inputs[inputs.length - 1];
    if (last && last.source === seg.source && segments[i - 1].sourceEndMs === seg.sourceStartMs) last.scenes.push(i);
    else inputs.push({ source: seg.source, startMs: seg.sourceStartMs, scenes: [i] });
  });
  const sceneInput = [];
  inputs.forEach((inp, k) => {
    const lastScene = inp.scenes[inp.scenes.length - 1];
    const endMs = segments[lastScene].sourceStartMs + reads[lastScene].readMs;
    // Each scene trims its own length; the shared read goes a little past
    // the last one, whose first frame may come a moment after its start.
    const readMs = endMs - inp.startMs + (inp.scenes.length > 1 ? 100 : 0);
    const span = ['-ss', (inp.startMs / 1000).toFixed(3), '-t', (readMs / 1000).toFixed(3), '-i', `file:${inp.source}`];
    args.push(...decoderThreads(inputs.length, processors), '-an', ...span);
    const hasAudio = probes.get(inp.source).hasAudio;
    const a = hasAudio ? sound.input++ : -1;
    if (hasAudio) sound.args.push('-vn', ...span);
    if (inp.scenes.length === 1) {
      sceneInput[lastScene] = { video: `${k}:v:0`, audio: `${a}:a:0`, cut: '' };
      return;
    }
    const n = inp.scenes.length;
    graph.push(`[${k}:v:0]split=${n}${inp.scenes.map((i) => `[in${i}v]`).join('')}`);
    if (hasAudio) sound.graph.push(`[${a}:a:0]asplit=${n}${inp.scenes.map((i) => `[in${i}a]`).join('')}`);
    for (const i of inp.scenes) {
      const at = ((segments[i].sourceStartMs - inp.startMs) / 1000).toFixed(3);
      const length = (reads[i].readMs / 1000).toFixed(3);
      // trim's duration counts from the first frame kept, as an input's -t does.
      sceneInput[i] = { video: `in${i}v`, audio: `in${i}a`, cut: (f) => `${f}=start=${at}:duration=${length},` };
    }
  });
  cmd.input = inputs.length;
  return sceneInput;
}

// One scene's picture: its source retimed to the scene's length (and held
// on its last frame for a transition out), composed by its layout, or by
// each layout of its plan in turn. Returns the picture's label; the spans
// of the "game-ui" layout go to `dividers`, which draw its HUD divider.
function sceneVideo(cmd, { i, seg, scene, read, input, probe }, dividers) {
  const { graph, W, H, fps } = cmd;
  const { srcMs, extra } = read;
  const { frames } = scene;
  const { video, cut } = input;
  const length = frames + extra;
  const rate = seg.targetMs / srcMs;
  const v = `v${i}`;
  graph.push(
    `[${video}]${cut ? cut('trim') : ''}setpts=(PTS-STARTPTS)*${rate.toFixed(6)},fps=${fps},tpad=stop=-1:stop_mode=clone,trim=end_frame=${length},setsar=1,format=yuv420p[${v}]`,
  );
  // A layout plan switches the scene's layout at its entries' times.
  const spans = [];
  for (let f = 0; f < length; f++) {
    const layoutId = normaliseLayoutId(plannedLayout(seg.reframe, (f / fps) * 1000));
    if (spans.length && spans[spans.length - 1].layoutId === layoutId) spans[spans.length - 1].to = f + 1;
    else spans.push({ layoutId, from: f, to: f + 1 });
  }
  for (const span of spans) {
    if (span.layoutId === 'game-ui' && span.from < frames) dividers.push([scene.startFrame + span.from, scene.startFrame + Math.min(span.to, frames)]);
  }
  if (spans.length === 1) {
    return composeScene({ graph, v, probe, W, H, fps, frames: length, reframe: seg.reframe, layoutId: spans[0].layoutId });
  }
  graph.push(`[${v}]split=${spans.length}${spans.map((_, k) => `[${v}p${k}]`).join('')}`);
  const parts = spans.map((span, k) => {
    graph.push(`[${v}p${k}]trim=start_frame=${span.from}:end_frame=${span.to},setpts=PTS-STARTPTS[${v}q${k}]`);
    return composeScene({ graph, v: `${v}q${k}`, probe, W, H, fps, frames: span.to - span.from, reframe: seg.reframe, layoutId: span.layoutId, fromFrame: span.from });
  });
  graph.push(`${parts.map((l) => `[${l}]`).join('')}concat=n=${parts.length}:v=1:a=0[${v}all]`);
  return `${v}all`;
}

// One scene's sound at 48 kHz stereo: its source's, retimed with the
// picture, or silence where the source has none; exactly the scene's length.
function sceneAudio({ sound: { graph }, fps }, { i, seg, scene, input, probe }) {
  const { audio, cut } = input;
  const samples = Math.round((scene.frames / fps) * 48000);
  if (probe.hasAudio) {
    const tempo = atempoChain(sourceSpeed(seg));
    graph.push(
      `[${audio}]${cut ? cut('atrim') : ''}asetpts=PTS-STARTPTS,${[...tempo, 'aresample=48000', 'aformat=sample_fmts=fltp:channel_layouts=stereo', 'apad', `atrim=end_sample=${samples}`].join(',')}[a${i}]`,
    );
  } else {
    graph.push(`anullsrc=r=48000:cl=stereo,atrim=end_sample=${samples},aformat=sample_fmts=fltp:channel_layouts=stereo[a${i}]`);
  }
  return `[a${i}]`;
}

// Scenes joined back to back. Where a transition joins two, the leaving
// scene's held tail and the entering scene's head are drawn into one piece.
function joinScenes(cmd, pictures, scenes, transitions) {
  const { graph, W, H, fps } = cmd;
  const pieces = [];
  const tails = [];
  pictures.forEach(({ label, extra }, i) => {
    const entry = i > 0 ? pictures[i - 1].extra : 0;
    const frames = scenes[i].frames;
    const cuts = [entry > 0 && ['h', 0, entry], frames > entry && ['m', entry, frames], extra > 0 && ['t', frames, frames + extra]].filter(Boolean);
    const out = (c) => `${label}${c}`;
    // Held to the output's pixel format: left open, the scale of a scene
    // drawn straight from the source may be given a transition's format
    // (4:4:4) and every frame would be converted back after the join.
    graph.push(`[${label}]format=yuv420p,${cuts.length === 1 ? 'null' : `split=${cuts.length}`}${cuts.map((c) => `[${out(c[0])}${cuts.length === 1 ? '' : 'x'}]`).join('')}`);
    for (const [c, from, to] of cuts) {
      if (cuts.length > 1) graph.push(`[${out(c)}x]trim=start_frame=${from}:end_frame=${to},setpts=PTS-STARTPTS[${out(c)}]`);
    }
    if (entry > 0) pieces.push(transitionPiece(graph, tails.pop(), out('h'), transitions.get(i - 1).kind, entry, W, H, fps, `tr${i}`));
    if (frames > entry) pieces.push(out('m'));
    if (extra > 0) tails.push(out('t'));
  });
  const joined = 'vjoin';
  graph.push(pieces.length === 1 ? `[${pieces[0]}]null[${joined}]` : `${pieces.map((p) => `[${p}]`).join('')}concat=n=${pieces.length}:v=1:a=0[${joined}]`);
  return joined;
}

// The shade over every scene, then the "game-ui" divider in its scenes.
function shadeScenes(cmd, video, dividers) {
  const { graph, W, H, fps } = cmd;
  graph.push(shade(W, H, fps, 'shade'), `[${video}][shade]overlay=0:0:format=yuv420[vsh]`);
  if (!dividers.length) return 'vsh';
  const divider = hudDivider(W, H, fps, 'divider');
  const when = dividers.map(([a, b]) => `between(n,${a},${b - 1})`).join('+');
  graph.push(divider.graph, `[vsh][divider]overlay=x=0:y=${divider.y}:enable='${when}'[vdiv]`);
  return 'vdiv';
}

// Overlay effects over the scenes, under the text, drawn into layer
// streams of the composition's size over their items' frames only. A
// screen stream is screened over the picture in RGB during its spans; a
// normal one is laid over it.
function effectLayers(cmd, video, scenes, drawsEffect, effectStream) {
  const { args, graph, W, H, fps, total } = cmd;
  const items = effectItems(scenes, fps)
    .map((item) => ({ item, from: Math.max(0, item.startFrame), to: Math.min(total, item.startFrame + item.durationFrames) }))
    .filter((e) => e.to > e.from && (!drawsEffect || drawsEffect(e.item.effectType)));
  layerStreams(items).forEach((stream, k) => {
    const source = effectStream ? effectStream(stream) : null;
    if (!source) return;
    args.push(...pipedInput(source, W, H, fps));
    const fx = `fx${k}`;
    const layer = `${cmd.input++}:v:0`;
    // Where each span's frames stand in the stream (`at`).
    const spans = [];
    let at = 0;
    for (const [from, to] of stream.spans) {
      spans.push({ from, to, at });
      at += to - from;
    }
    const fan = (from, labels) => graph.push(labels.length === 1 ? `[${from}]null[${labels[0]}]` : `[${from}]split=${labels.length}${labels.map((l) => `[${l}]`).join('')}`);
    const cut = (a, b) => `trim=start_frame=${a}:end_frame=${b},setpts=PTS-STARTPTS`;
    video = stream.blend === 'normal' ? laidOver(cmd, video, layer, fx, spans, fan, cut) : screenedOver(cmd, video, layer, fx, spans, fan, cut);
  });
  return video;
}

// A normal layer stream: each span's frames laid over the picture at its place.
function laidOver({ graph, fps }, video, layer, fx, spans, fan, cut) {
  graph.push(`[${layer}]format=yuva420p[${fx}y]`);
  fan(`${fx}y`, spans.map((_, j) => `${fx}p${j}`));
  spans.forEach((span, j) => {
    graph.push(`[${fx}p${j}]${cut(span.at, span.at + span.to - span.from)}+${(span.from / fps).toFixed(6)}/TB[${fx}s${j}]`,
      `[${video}][${fx}s${j}]overlay=0:0:eof_action=pass:format=yuv420[${fx}v${j}]`);
    video = `${fx}v${j}`;
  });
  return video;
}

// Screened in RGB: the picture's frames of the spans are joined into one
// run (the stream's frames, one for one), screened with the stream in one
// pass and cut again; the picture between the spans passes untouched.
// The stream's first frame, read when the graph starts, waits in a fifo:
// handed on at once, it would set the blend asking for the picture of
// its span, and every frame before that span would be decoded ahead and
// held in memory.
function screenedOver({ graph, total }, video, layer, fx, spans, fan, cut) {
  const pieces = [];
  let done = 0;
  for (const span of spans) {
    if (span.from > done) pieces.push({ from: done, to: span.from });
    pieces.push({ from: span.from, to: span.to, span });
    done = span.to;
  }
  if (done < total) pieces.push({ from: done, to: total });
  fan(video, pieces.map((_, j) => `${fx}c${j}`));
  pieces.forEach((piece, j) => graph.push(`[${fx}c${j}]${cut(piece.from, piece.to)}[${fx}t${j}]`));
  const runs = pieces.map((piece, j) => (piece.span ? `[${fx}t${j}]` : '')).join('');
  graph.push(`${runs}${spans.length > 1 ? `concat=n=${spans.length}:v=1:a=0,` : 'null,'}format=gbrp[${fx}r]`,
    `[${layer}]fifo,format=gbrp[${fx}l]`,
    `[${fx}r][${fx}l]blend=all_mode=screen:shortest=0:repeatlast=0,format=yuv420p[${fx}s]`);
  fan(`${fx}s`, spans.map((_, j) => `${fx}p${j}`));
  spans.forEach((span, j) => graph.push(`[${fx}p${j}]${cut(span.at, span.at + span.to - span.from)}[${fx}q${j}]`));
  graph.push(`${pieces.map((piece, j) => (piece.span ? `[${fx}q${spans.indexOf(piece.span)}]` : `[${fx}t${j}]`)).join('')}`
    + `${pieces.length > 1 ? `concat=n=${pieces.length}:v=1:a=0` : 'null'}[${fx}v]`);
  return `${fx}v`;
}

// The animated captions: each box of drawn frames laid over the picture from its first frame.
function captionBoxes(cmd, video, captions) {
  const { args, graph, fps } = cmd;
  captions.forEach((c, k) => {
    args.push(...pipedInput(c.input, c.width, c.height, fps));
    graph.push(`[${cmd.input++}:v:0]format=yuva420p,setpts=PTS-STARTPTS+${(c.from / fps).toFixed(6)}/TB[capt${k}]`,
      `[${video}][capt${k}]overlay=${c.x}:${c.y}:eof_action=pass:format=yuv420[vcapt${k}]`);
    video = `vcapt${k}`;
  });
  return video;
}

// The rest of the text, burnt in from the ASS file with the editor's faces.
function burntText({ graph }, video, assFile, fontsDir) {
  if (!assFile) return video;
  graph.push(`[${video}]subtitles=filename=${assFile}${fontsDir ? `:fontsdir=${fontsDir}` : ''}[vass]`);
  return 'vass';
}

// The transitions' own overlays, over both scenes and the captions: a raw
// RGBA stream of the composition's size from `transitionLayer`, else raw
// RGBA frames drawn by `overlayFrames` (a quarter of the size).
function transitionOverlays(cmd, video, transitions, transitionLayer, overlayFrames) {
  const { args, graph, W, H, fps } = cmd;
  for (const [i, t] of transitions) {
    if (!t.overlay) continue;
    const live = transitionLayer ? transitionLayer(t.type, t.durationFrames) : null;
    const drawn = !live && overlayFrames ? overlayFrames(t.type, t.durationFrames) : null;
    if (live) {
      args.push(...pipedInput(live, W, H, fps));
      graph.push(`[${cmd.input++}:v:0]format=yuva420p,setpts=PTS-STARTPTS+${(t.startFrame / fps).toFixed(6)}/TB[tro${i}]`);
    } else if (drawn) {
      args.push(...pipedInput(drawn.input, drawn.width, drawn.height, fps));
      graph.push(`[${cmd.input++}:v:0]scale=${W}:${H},format=yuva420p,setpts=PTS-STARTPTS+${(t.startFrame / fps).toFixed(6)}/TB[tro${i}]`);
    } else continue;
    graph.push(`[${video}][tro${i}]overlay=0:0:eof_action=pass:format=yuv420[vtro${i}]`);
    video = `vtro${i}`;
  }
  return video;
}

// Logo and image elements, each laid over the picture as overlays.mjs places it.
function imageLayers(cmd, video, images) {
  const { args, graph, W, H, fps } = cmd;
  images.forEach(({ file, element }, k) => {
    args.push('-i', `file:${file}`);
    const el = imageElement(element, cmd.input++, W, H, fps, `img${k}`);
    graph.push(el.graph, `[${video}][img${k}]${el.overlay}[vimg${k}]`);
    video = `vimg${k}`;
  });
  return video;
}

// The brand's HUD bar over the whole video, when the spec turns it on.
function hudLayer({ graph, W, fps, total }, video, spec) {
  if (spec.brand?.hudEnabled !== true) return video;
  graph.push(hudBar(W, fps, total, 'hudbar'), `[${video}][hudbar]overlay=0:0:format=yuv420[vhud]`);
  return 'vhud';
}

// Music and sound effects mixed over the scenes' own sound.
function mixAudio(cmd, audio) {
  const { sound, fps, total } = cmd;
  const { args, graph } = sound;
  const mixed = ['[asrc]'];
  audio.forEach(({ file, item, channels }, k) => {
    if (item.loop) args.push('-stream_loop', '-1');
    args.push('-i', `file:${file}`);
    const delay = Math.round((item.startFrame / fps) * 1000);
    const samples = Math.round((Math.min(item.durationFrames, total - item.startFrame) / fps) * 48000);
    if (samples <= 0) return;
    // A mono sound plays on both sides at its full level, as the editor plays it.
    const upmix = channels === 1 ? 'pan=stereo|c0=c0|c1=c0,' : '';
    graph.push(`[${sound.input++}:a:0]${upmix}aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,atrim=end_sample=${samples},asetpts=PTS-STARTPTS,`
      + `adelay=delays=${delay}:all=1,volume=eval=frame:volume='${audioVolumeExpr(total, item, fps)}'[mx${k}]`);
    mixed.push(`[mx${k}]`);
  });
  const totalSamples = Math.round((total / fps) * 48000);
  graph.push(mixed.length === 1 ? `[asrc]anull[aout]`
    : `${mixed.join('')}amix=inputs=${mixed.length}:duration=first:dropout_transition=0:normalize=0,apad,atrim=end_sample=${totalSamples}[aout]`);
}

// Every command's first arguments.
const HEAD = ['-hide_banner', '-nostdin', '-loglevel', 'error', '-y'];

// A filter graph inline, or read from its file.
const graphArgs = (graph, graphFile) => (graphFile ? ['-filter_complex_script', graphFile] : ['-filter_complex', graph.join(';')]);

// The picture's graph, its output pad and H.264 in MP4 at a constant rate.
function videoOutput({ graph, fps }, graphFile) {
  return [
    ...graphArgs(graph, graphFile),
    '-map', '[vout]',
    '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '20', '-pix_fmt', 'yuv420p',
    '-r', String(fps), '-fps_mode', 'cfr', '-f', 'mp4',
  ];
}

// The sound's graph, its output pad and AAC in MP4.
const audioOutput = ({ graph }, graphFile) => [...graphArgs(graph, graphFile), '-map', '[aout]', '-c:a', 'aac', '-b:a', '160k', '-ar', '48000', '-f', 'mp4'];

/**
 * The ffmpeg arguments, before the output, that join the picture's and the
 * sound's files into the clip: both copied, the index at the front.
 */
export const joinArgs = (videoFile, audioFile) => [...HEAD, '-i', `file:${videoFile}`, '-i', `file:${audioFile}`,
  '-map', '0:v:0', '-map', '1:a:0', '-c', 'copy', '-movflags', '+faststart', '-f', 'mp4'];

// The picture and the sound are two ffmpeg commands that run side by side
// and are then joined (joinArgs): ffmpeg filters and encodes on one thread
// per command, and on a busy machine that thread is the render's narrowest
// point.
// args: the picture's ffmpeg arguments before its output (an MP4 without
// sound); audio.args: the sound's, before its output (an MP4 of AAC alone);
// segments get outputMs.
// images: [{ file, element }] logo and image elements; audio: [{ file, item }]
// music and sound effects (timing.mjs's audio items).
// graphFile, audioGraphFile: where the two filter graphs are read from (the
// caller writes `graph` and `audio.graph` there; a graph of many layers
// outgrows one command-line argument).
// overlayFrames(type, frames): { input, width, height }: where ffmpeg reads
// a transition overlay's raw RGBA frames (a quarter of the size), or null.
// transitionLayer(type, frames): where ffmpeg reads the raw RGBA frames
// (W x H) of a transition's overlay drawn at full size, or null.
// drawsEffect(type): whether effect items of a type are drawn.
// effectStream(stream): where ffmpeg reads the raw RGBA frames (W x H) of a
// layer stream (layerStreams') over its spans, or null.
// captions: [{ input, width, height, x, y, from }] boxes of raw RGBA caption
// frames from output frame `from` on, read from `input` (captions.mjs).
// processors: how many the render may use, or null to leave ffmpeg's own
// thread counts.
export function buildCommand({ spec, segments, probes, width: W, height: H, assFile, fontsDir = null, images = [], audio = [], graphFile = null, audioGraphFile = null,
  overlayFrames = null, transitionLayer = null, drawsEffect = null, effectStream = null, captions = [], processors = null }) {
  const fps = num(spec.fps, 30);
  const scenes = sceneSpans(segments, fps);
  for (const seg of segments) seg.outputMs = seg.targetMs;
  const total = scenes.length ? scenes[scenes.length - 1].endFrame : 0;
  const transitions = sceneTransitions(spec, scenes, fps);
  // `input` counts the inputs given so far: the next one's index.
  const cmd = { args: [...HEAD, ...filterThreads(processors)], graph: [], W, H, fps, total, input: 0, sound: { args: [...HEAD], graph: [], input: 0 } };
  const reads = sourceReads(segments, scenes, transitions);
  const inputs = sceneInputs(cmd, segments, reads, probes, processors);
  const dividers = [];
  const pictures = [];
  const sounds = [];
  segments.forEach((seg, i) => {
    const part = { i, seg, scene: scenes[i], read: reads[i], input: inputs[i], probe: probes.get(seg.source) };
    pictures.push({ label: sceneVideo(cmd, part, dividers), extra: reads[i].extra });
    sounds.push(sceneAudio(cmd, part));
  });
  let video = joinScenes(cmd, pictures, scenes, transitions);
  cmd.sound.graph.push(`${sounds.join('')}concat=n=${segments.length}:v=0:a=1[asrc]`);
  video = shadeScenes(cmd, video, dividers);
  video = effectLayers(cmd, video, scenes, drawsEffect, effectStream);
  video = captionBoxes(cmd, video, captions);
  video = burntText(cmd, video, assFile, fontsDir);
  video = transitionOverlays(cmd, video, transitions, transitionLayer, overlayFrames);
  video = imageLayers(cmd, video, images);
  video = hudLayer(cmd, video, spec);
  cmd.graph.push(`[${video}]format=yuv420p[vout]`);
  mixAudio(cmd, audio);
  cmd.args.push(...videoOutput(cmd, graphFile));
  cmd.sound.args.push(...audioOutput(cmd.sound, audioGraphFile));
  return { args: cmd.args, graph: cmd.graph.join(';\n'), audio: { args: cmd.sound.args, graph: cmd.sound.graph.join(';\n') }, frames: total, fps, scenes };
}
