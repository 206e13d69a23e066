// Picture layers drawn over the joined scenes, as ffmpeg filter graph parts
// (handed to overlay as yuva420p, so a repeated image is converted once):
// the scenes' shade and the "game-ui" divider, logo and image elements with
// their entrance, the HUD's progress bar, and the layer masks and borders of
// scene frames. Shapes that do not move are drawn once (geq on one frame)
// and repeated by overlay; only the HUD bar is drawn anew on every frame.

import { ENTRY_SPRING, msToFrames, springExpr } from './timing.mjs';

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const f = (v) => +Number(v).toFixed(6);

function rgb(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex);
  const v = m ? parseInt(m[1], 16) : 0xffffff;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// One channel of a linear gradient through colour stops [at 0..1, '#RRGGBB'] at the position expression u.
function gradientChannel(u, stops, channel) {
  let expr = String(rgb(stops[stops.length - 1][1])[channel]);
  for (let i = stops.length - 2; i >= 0; i--) {
    const [a, ca] = stops[i];
    const [b, cb] = stops[i + 1];
    const [va, vb] = [rgb(ca)[channel], rgb(cb)[channel]];
    expr = `if(lt(${u},${f(b)}),${va}+${vb - va}*clip((${u}-${f(a)})/${f(Math.max(1e-6, b - a))},0,1),${expr})`;
  }
  return expr;
}

const gradientGeq = (u, stops, alpha) =>
  `geq=r='${gradientChannel(u, stops, 0)}':g='${gradientChannel(u, stops, 1)}':b='${gradientChannel(u, stops, 2)}':a='${alpha}'`;

// One transparent frame of w x h to draw on.
const canvas = (w, h, fps) => `color=c=black@0:s=${w}x${h}:r=${fps},trim=end_frame=1,format=rgba`;

/** The scene shade: darker at the top edge and much darker towards the bottom. */
export function shade(W, H, fps, label) {
  const knee = f(0.32 * H);
  const alpha = `255*if(lt(Y,${knee}),0.24*(1-Y/${knee}),0.62*(Y-${knee})/${f(H - 0.32 * H)})`;
  return `${canvas(W, H, fps)},geq=r=2:g=6:b=23:a='${alpha}',format=yuva420p[${label}]`;
}

/** The "game-ui" divider bar between reaction header and gameplay: its image and top edge. */
export function hudDivider(W, H, fps, label) {
  const u = `X/${W}`;
  // Two dark lines 5 px inside the bar's edges.
  const line = 'between(Y,5,6)+between(Y,11,12)';
  const stops = [[0, '#22D3EE'], [0.48, '#FACC15'], [1, '#FB7185']];
  const mix = (c, dark) => `(${gradientChannel(u, stops, c)})*(1-0.55*(${line}))+${dark}*0.55*(${line})`;
  return {
    graph: `${canvas(W, 18, fps)},geq=r='${mix(0, 2)}':g='${mix(1, 6)}':b='${mix(2, 23)}':a=255,format=yuva420p[${label}]`,
    y: Math.round(0.312 * H) - 9,
  };
}

/** The HUD's progress bar: 12 px at the top, a dark track and the gradient up to the frame's progress. */
export function hudBar(W, fps, durationFrames, label) {
  const p = durationFrames > 1 ? `clip(round(T*${fps})/${durationFrames - 1},0,1)` : '1';
  const edge = `(${p})*${W}`;
  const inside = `lt(X,${edge})`;
  const u = `X/max(1,${edge})`;
  const stops = [[0, '#00E5FF'], [0.5, '#FACC15'], [1, '#FF2E63']];
  const ch = (c, dark) => `if(${inside},${gradientChannel(u, stops, c)},${dark})`;
  return `color=c=black@0:s=${W}x12:r=${fps},trim=end_frame=${durationFrames},format=rgba,`
    + `geq=r='${ch(0, 2)}':g='${ch(1, 6)}':b='${ch(2, 23)}':a='if(${inside},255,128)',format=yuva420p[${label}]`;
}

/** geq alpha of a rounded rectangle of w x h with corner radius r (anti-aliased edge), its corner at (x0, y0). */
export function roundedAlpha(w, h, r, x0 = 0, y0 = 0) {
  const R = f(clamp(r, 0, Math.min(w, h) / 2));
  const [X, Y] = [x0 ? `(X-${x0})` : 'X', y0 ? `(Y-${y0})` : 'Y'];
  const dx = `max(max(${R}-${X}-0.5,${X}+0.5-${w}+${R}),0)`;
  const dy = `max(max(${R}-${Y}-0.5,${Y}+0.5-${h}+${R}),0)`;
  return `clip(${R}-hypot(${dx},${dy})+0.5,0,1)`;
}

/** geq alpha of the ellipse filling w x h (anti-aliased edge), its box's corner at (x0, y0). */
function ellipseAlpha(w, h, x0 = 0, y0 = 0) {
  const m = Math.min(w, h);
  const [X, Y] = [x0 ? `(X-${x0})` : 'X', y0 ? `(Y-${y0})` : 'Y'];
  return `clip(${f(m / 2)}-hypot((${X}+0.5-${f(w / 2)})*${f(m / w)},(${Y}+0.5-${f(h / 2)})*${f(m / h)})+0.5,0,1)`;
}

// The shadow under a raised layout frame: 0 18px 42px rgba(2, 6, 23, 0.55),
// a blur of 42 px being a Gaussian of 21 px deviation, seen only outside the
// frame's own outline.
const SHADOW = { dy: 18, sigma: 21, alpha: 0.55, pad: 84 };

/**
 * The drop shadow of a frame of w x h (corner radius `radius`, or an ellipse
 * when `circle`) as one still picture of (w + 2 pad) x (h + 2 pad) repeated
 * over `frames`, to be laid at the frame's corner less `pad`.
 */
export function frameShadow(w, h, radius, circle, fps, frames, label) {
  const P = SHADOW.pad;
  const outline = (y0) => (circle ? ellipseAlpha(w, h, P, y0) : roundedAlpha(w, h, radius, P, y0));
  return {
    graph: `${canvas(w + 2 * P, h + 2 * P, fps)},format=gbrap,geq=r=2:g=6:b=23:a='${f(255 * SHADOW.alpha)}*${outline(P + SHADOW.dy)}',`
      + `gblur=sigma=${SHADOW.sigma}:steps=3:planes=8,geq=r=2:g=6:b=23:a='alpha(X,Y)*(1-${outline(P)})',format=yuva420p,`
      + `loop=loop=-1:size=1,setpts=N/${fps}/TB,trim=end_frame=${frames}[${label}]`,
    pad: P,
  };
}

/**
 * Logo and image elements: the filter chain of the picture (input `input`)
 * and the overlay that places it. Logos hold still; images rise into place
 * on the entrance spring and fade in over five frames.
 */
export function imageElement(el, input, W, H, fps, label) {
  const logo = el.type === 'logo';
  const size = el.size && typeof el.size === 'object' ? el.size : logo ? { width: 0.2, height: 0.1 } : { width: 0.42, height: 0.3 };
  const w = Math.max(1, Math.round(num(size.width, 0.2) * W));
  const h = Math.max(1, Math.round(num(size.height, 0.1) * H));
  const media = el.media;
  const cover = media.fit === 'cover';
  const start = msToFrames(num(el.startMs, 0), fps);
  const length = Math.max(1, msToFrames(num(el.endMs, 0) - num(el.startMs, 0), fps));
  const opacity = clamp(num(media.opacity, 1), 0, 1);
  const radius = num(media.borderRadius, 0);
  const chain = [
    'format=rgba',
    cover ? `scale=${w}:${h}:force_original_aspect_ratio=increase,crop=${w}:${h}` : `scale=${w}:${h}:force_original_aspect_ratio=decrease,pad=${w}:${h}:0:0:color=black@0`,
    'setsar=1',
  ];
  const alpha = [radius > 0 ? roundedAlpha(w, h, radius) : null, opacity < 1 ? String(f(opacity)) : null].filter(Boolean);
  if (alpha.length) chain.push(`geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='alpha(X,Y)*${alpha.join('*')}'`);
  // Converted once, then repeated.
  chain.push('format=yuva420p', 'loop=loop=-1:size=1', `setpts=N/${fps}/TB`, `trim=end_frame=${length}`);
  if (!logo) chain.push('fade=t=in:s=0:n=5:alpha=1');
  chain.push(`setpts=PTS+${f(start / fps)}/TB`);
  const x = Math.round(num(el.position?.x, 0.05) * W);
  const top = Math.round(num(el.position?.y, 0.05) * H);
  const y = logo ? String(top) : `${top}+(1-${springExpr(`t-${f(start / fps)}`, ENTRY_SPRING)})*20`;
  return { graph: `[${input}:v:0]${chain.join(',')}[${label}]`, overlay: `overlay=x=${x}:y='${y}':eof_action=pass:format=yuv420` };
}

/** Mask (rect, rounded, circle) and border of a layout frame of w x h: the alpha and the border image, or nulls. */
export function frameMask(layer, w, h, fps, label) {
  const radius = layer.mask === 'circle' ? Math.min(w, h) / 2 : layer.mask === 'rounded' ? layer.borderRadius || 12 : layer.borderRadius;
  const circle = layer.mask === 'circle';
  const alpha = circle ? ellipseAlpha(w, h) : radius > 0 ? roundedAlpha(w, h, radius) : null;
  let border = null;
  if (layer.borderWidth > 0) {
    const bw = layer.borderWidth;
    // The ring between the frame's outline and the same outline bw pixels inside.
    const inner = circle
      ? `clip(${f(Math.min(w, h) / 2 - bw)}-hypot((X+0.5-${f(w / 2)})*${f(Math.min(w, h) / w)},(Y+0.5-${f(h / 2)})*${f(Math.min(w, h) / h)})+0.5,0,1)`
      : `if(between(X,${bw},${w - bw - 1})*between(Y,${bw},${h - bw - 1}),${radius > bw ? roundedInner(w, h, radius, bw) : 1},0)`;
    const outer = alpha ?? '1';
    border = `${canvas(w, h, fps)},geq=r=255:g=255:b=255:a='229.5*(${outer})*(1-(${inner}))',format=yuva420p[${label}]`;
  }
  return { alpha, border };
}

function roundedInner(w, h, r, bw) {
  const R = f(r - bw);
  const dx = `max(max(${f(r)}-X-0.5,X+0.5-${w}+${f(r)}),0)`;
  const dy = `max(max(${f(r)}-Y-0.5,Y+0.5-${h}+${f(r)}),0)`;
  return `clip(${R}-hypot(${dx},${dy})+0.5,0,1)`;
}

export { canvas, gradientGeq };
