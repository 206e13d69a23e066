// Overlay effects drawn with the 2D canvas: signal break, loot shine, shockwave,
// manga speed tunnel, anime flame wipe, comic halftone, light leak, pixel
// dissolve, thermal killcam, CRT signal break and the rank card. See draw.mjs
// for the drawing rules.
//
// Each function is the editor's CSS for the effect read as canvas calls:
// lengths are composition pixels, percentages are of the composition (or of
// the element's own box where CSS says so), boxes are border-box (the editor's
// global rule), transforms apply about the element's centre, and labels sit
// on the line box of the editor's inherited line height.
import { createCanvas, drawBlurred } from '../canvasFactory.mjs';
import { flameWipePhase, speedTunnel } from '../effectMath.mjs';
import {
  clamp, fillRadial, IMPACT, interpolate, label, linearGradient, measureLine, num, parseColor, pseudoRandom as pr, ring, roundRect, scanlines,
  text, usableColor, withUsableColors,
} from './shapes.mjs';

const rad = (deg) => (deg * Math.PI) / 180;

// [r, g, b, a] of any colour CSS accepts, as the canvas reads it (a colour it
// cannot read leaves the probe black, as the browser ignores it).
let probe = null;
function colorOf(css) {
  const known = parseColor(css);
  if (known) return known;
  probe ??= createCanvas(1, 1).getContext('2d');
  probe.fillStyle = '#000000';
  probe.fillStyle = String(css);
  return parseColor(probe.fillStyle) ?? [0, 0, 0, 1];
}

const labelText = (c, fallback) => text(c.p.label, undefined) ?? text(c.item?.label, fallback);

/**
 * An effect label across the box (w, h) that wraps at spaces as the browser
 * does when it is wider than the box: lines stacked down from `top`, or up
 * from `bottom`, each centred.
 */
function wrappedLabel(g, box, s, { size, top, bottom, family = IMPACT, ...rest }) {
  const words = String(s).toUpperCase().trim().split(/\s+/);
  const fits = (line) => measureLine(g, line, { size, family, weight: 900 }).width <= box.w;
  const lines = [];
  for (const word of words) {
    const last = lines.length - 1;
    if (last >= 0 && fits(`${lines[last]} ${word}`)) lines[last] += ` ${word}`;
    else lines.push(word);
  }
  const height = measureLine(g, 'X', { size, family, weight: 900 }).height;
  const y0 = top !== undefined ? top : box.h - bottom - height * lines.length;
  lines.forEach((line, i) => label(g, box, line, { size, family, top: y0 + i * height, ...rest }));
}

// A full-width bar `height` tall at `top`, shifted `dx` along x.
function bar(g, c, top, height, dx, color, opacity) {
  g.save();
  g.globalAlpha = opacity;
  g.fillStyle = color;
  g.fillRect(dx, top, c.w, height);
  g.restore();
}

// Everything drawn so far at `opacity`, as a CSS group opacity.
function fadeAll(g, c, opacity) {
  if (opacity >= 1) return;
  g.save();
  g.globalCompositeOperation = 'destination-in';
  g.fillStyle = `rgba(0, 0, 0, ${Math.max(0, opacity)})`;
  g.fillRect(0, 0, c.w, c.h);
  g.restore();
}

// ---- the effects ----

function signalBreak(g, c) {
  scanlines(g, c, 0.35);
  const count = Math.max(1, Math.round(num(c.p.barCount, 16)));
  for (let k = 0; k < count; k++) {
    bar(g, c, pr(k + c.t) * c.h, 6 + 20 * pr(k + 4), (pr(k * 2 + c.t) - 0.5) * 140, [c.accent, c.color, '#FFFFFF'][k % 3], 0.5);
  }
  fillRadial(g, 0, 0, c.w, c.h, c.w / 2, c.h / 2, [['transparent', 0.5], ['rgba(2,6,23,0.8)', 1]]);
  // Two hard text shadows, the first listed on top, under the white text.
  const word = labelText(c, 'SIGNAL LOST');
  const face = { size: 48, top: 0.46 * c.h, family: "'Courier New', monospace" };
  for (const [dx, color] of [[3, c.color], [-3, c.accent], [0, '#FFFFFF']]) {
    g.save();
    g.translate(dx, 0);
    wrappedLabel(g, c, word, { ...face, color });
    g.restore();
  }
}

// A card of (w, h) with a border, rounded corners and a glow, centred at the
// origin; `inside` draws its content clipped to the padding box, whose top
// left corner it gets as the origin.
function card(g, { w, h, radius, border, color, glow, scale, background }, inside) {
  g.save();
  g.shadowColor = color;
  g.shadowBlur = glow * scale;
  roundRect(g, -w / 2, -h / 2, w, h, radius);
  g.fillStyle = color;
  g.fill();
  g.restore();
  const [iw, ih] = [w - 2 * border, h - 2 * border];
  g.save();
  roundRect(g, -iw / 2, -ih / 2, iw, ih, radius - border);
  g.clip();
  g.translate(-iw / 2, -ih / 2);
  g.fillStyle = linearGradient(g, 160, 0, 0, iw, ih, [[background[0]], [background[1]]]);
  g.fillRect(0, 0, iw, ih);
  inside({ w: iw, h: ih });
  g.restore();
}

// The shine band of the cards: `width` wide at `left` over the box's height,
// skewed about its centre, a white gradient across it.
function shine(g, left, width, height, skewDeg, peak) {
  g.save();
  g.translate(left + width / 2, height / 2);
  g.transform(1, 0, Math.tan(rad(skewDeg)), 1, 0, 0);
  g.fillStyle = linearGradient(g, 90, -width / 2, -height / 2, width, height, [['transparent'], [peak], ['transparent']]);
  g.fillRect(-width / 2, -height / 2, width, height);
  g.restore();
}

function lootShineReveal(g, c) {
  const pop = interpolate(c.t, [0, 8, 16], [0.78, 1.08, 1]);
  g.save();
  g.shadowColor = c.color;
  g.shadowBlur = 10;
  for (let k = 0; k < 34; k++) {
    const x = (0.2 + 0.6 * pr(k)) * c.w;
    const y = (0.75 - ((c.t * (0.004 + 0.006 * pr(k + 2))) % 0.6)) * c.h;
    g.fillStyle = k % 2 ? c.color : c.accent;
    g.beginPath();
    g.arc(x + 3, y + 3, 3, 0, 2 * Math.PI);
    g.fill();
  }
  g.restore();
  g.save();
  g.translate(c.w / 2, 0.42 * c.h);
  g.scale(pop, pop);
  card(g, { w: 360, h: 480, radius: 24, border: 4, color: c.color, glow: 60, scale: pop, background: ['#1E1B4B', '#020617'] }, (box) => {
    shine(g, (interpolate(c.t, [0, c.d], [-40, 140]) / 100) * box.w, 0.3 * box.w, box.h, -20, 'rgba(255,255,255,0.6)');
    wrappedLabel(g, box, '?', { size: 180, color: c.color, top: 90 });
    wrappedLabel(g, box, labelText(c, 'MYTHIC DROP'), { size: 40, color: '#FFFFFF', bottom: 40 });
  });
  g.restore();
}

function shockwaveDistort(g, c) {
  const [fx, fy] = [num(c.p.focusX, 0.5) * c.w, num(c.p.focusY, 0.46) * c.h];
  const flash = interpolate(c.t, [0, 3, 10], [0, 0.58, 0]);
  if (flash > 0) {
    g.save();
    g.globalAlpha = flash;
    fillRadial(g, 0, 0, c.w, c.h, fx, fy, [['#FFFFFF'], ['transparent', 0.4]], { circle: true });
    g.restore();
  }
  for (let k = 0; k < 10; k++) {
    ring(g, fx, fy, { size: 200, border: 4, color: k % 2 ? c.accent : c.color, scale: Math.max(0, (c.t - k * 2) * 0.25),
      opacity: clamp(1 - (c.t - k * 2) / 24, 0, 1) });
  }
}

function mangaSpeedTunnel(g, c) {
  const { focusX, focusY, inner, length, lines } = speedTunnel(c.p, c.t, c.fps, c.w, c.h);
  const [fx, fy] = [focusX * c.w, focusY * c.h];
  g.fillStyle = usableColor(g, text(c.p.backgroundColor, '#000000'));
  g.fillRect(0, 0, c.w, c.h);
  for (const { start, height, turnDeg } of length > 0 ? lines : []) {
    g.save();
    // transform-origin 0 50%: the line turns about the middle of its left end.
    g.translate(fx, fy + height / 2);
    g.rotate(rad(turnDeg));
    g.translate(start, 0);
    g.fillStyle = linearGradient(g, 90, 0, -height / 2, length, height, [['transparent'], [c.color]]);
    g.fillRect(0, -height / 2, length, height);
    g.restore();
  }
  fillRadial(g, 0, 0, c.w, c.h, fx, fy, [['rgba(255,255,255,0.35)'], ['transparent', inner / 2]], { circle: true });
}

// The flame wipe's three blurred sheets. Blurred this much they hold no
// detail a quarter of the size loses, so they are drawn there (blur and all
// scaled with them) and laid over the frame at full size: the blur of the
// full-size sheets takes the most of a frame's time.
const SHEET_SCALE = 4;
let sheets = null;
function flameSheets(c, wipe, spread) {
  const [sw, sh] = [Math.ceil(c.w / SHEET_SCALE), Math.ceil(c.h / SHEET_SCALE)];
  if (!sheets || sheets.width !== sw || sheets.height !== sh) sheets = createCanvas(sw, sh);
  const s = sheets.getContext('2d');
  s.setTransform(1, 0, 0, 1, 0, 0);
  s.clearRect(0, 0, sw, sh);
  s.scale(sw / c.w, sh / c.h);
  const [bw, bh] = [1.4 * c.w, 0.4 * c.h];
  for (let k = 0; k < 3; k++) {
    s.save();
    // The sheet's centre, moved by a share of its own width, then scaled about it;
    // its blur is in its own pixels, so it grows with the scale.
    s.translate(-0.2 * c.w + bw / 2 + (wipe - 1) * 1.2 * bw, (0.1 + 0.3 * k) * c.h + bh / 2);
    s.scale(spread, spread);
    drawBlurred(s, (18 * spread) / SHEET_SCALE, (b) => {
      b.fillStyle = linearGradient(b, 90, -bw / 2, -bh / 2, bw, bh, [[c.color], [c.accent], ['transparent']]);
      b.beginPath();
      b.ellipse(0, 0, bw / 2, bh / 2, 0, 0, 2 * Math.PI);
      b.fill();
    });
    s.restore();
  }
  return sheets;
}

function animeFlameWipe(g, c) {
  const phase = flameWipePhase(c.p, c.t);
  if (phase.phase === 'black') {
    g.fillStyle = '#000000';
    g.fillRect(0, 0, c.w, c.h);
    return;
  }
  const u = phase.u;
  const burst = num(c.p.burstFrames, 48);
  const ember = num(c.p.emberFrames, 30);
  const wipe = interpolate(u, [0, 6], [0, 1]);
  const spread = interpolate(u, [26, burst], [1, 1.6]);
  const particles = Math.max(20, Math.round(num(c.p.particleCount, 90)));
  g.fillStyle = usableColor(g, text(c.p.backgroundColor, '#21001F'));
  g.fillRect(0, 0, c.w, c.h);
  g.drawImage(flameSheets(c, wipe, spread), 0, 0, c.w, c.h);
  if (u >= 34 && u <= burst + ember - 4) {
    for (let k = 0; k < particles; k++) {
      g.fillStyle = k % 2 ? c.accent : c.color;
      g.beginPath();
      g.arc(pr(k) * c.w + 2.5, (1 - (((u - 34) * (0.008 + 0.01 * pr(k + 3))) % 1)) * c.h + 2.5, 2.5, 0, 2 * Math.PI);
      g.fill();
    }
  }
  fadeAll(g, c, phase.fadeOut);
}

// One 26 px tile of the halftone's dot grid: radial-gradient(color 28%,
// transparent 30%), an ellipse to the tile's farthest corner.
const dotTiles = new Map();
function dotTile(color) {
  if (!dotTiles.has(color)) {
    const tile = createCanvas(26, 26);
    fillRadial(tile.getContext('2d'), 0, 0, 26, 26, 13, 13, [[color, 0.28], ['transparent', 0.3]]);
    dotTiles.set(color, tile);
  }
  return dotTiles.get(color);
}

function comicHalftone(g, c) {
  const scale = interpolate(c.t, [0, 14], [1.24, 1]);
  g.save();
  g.translate(c.w / 2, c.h / 2);
  g.scale(scale, scale);
  g.translate(-c.w / 2, -c.h / 2);
  g.fillStyle = g.createPattern(dotTile(c.color), 'repeat');
  g.fillRect(0, 0, c.w, c.h);
  // The conic's spokes (6° of every 18°, clockwise from straight up), their
  // alpha the radial mask's: whole to 10 % of the farthest corner, none past 60 %.
  const [cx, cy] = [0.5 * c.w, 0.45 * c.h];
  const R = Math.hypot(Math.max(cx, c.w - cx), Math.max(cy, c.h - cy));
  const [r, gr, b, a] = colorOf(c.accent);
  const mask = g.createRadialGradient(cx, cy, 0, cx, cy, R);
  mask.addColorStop(0.1, `rgba(${r},${gr},${b},${a})`);
  mask.addColorStop(0.6, `rgba(${r},${gr},${b},0)`);
  g.fillStyle = mask;
  g.beginPath();
  for (let deg = 0; deg < 360; deg += 18) {
    g.moveTo(cx, cy);
    g.arc(cx, cy, R, rad(deg - 90), rad(deg + 6 - 90));
    g.closePath();
  }
  g.fill();
  g.restore();
}

function lightLeakTransition(g, c) {
  const x = interpolate(c.t, [0, c.d], [-45, 115]) / 100;
  const [a, b] = [usableColor(g, text(c.p.leakColorA, 'rgba(251,113,133,0.8)')), usableColor(g, text(c.p.leakColorB, 'rgba(250,204,21,0.78)'))];
  fillRadial(g, 0, 0, c.w, c.h, x * c.w, 0.3 * c.h, [[a], ['transparent', 0.7]], { rx: 0.5 * c.w, ry: 0.7 * c.h });
  fillRadial(g, 0, 0, c.w, c.h, (1 - x) * c.w, 0.7 * c.h, [[b], ['transparent', 0.7]], { rx: 0.45 * c.w, ry: 0.6 * c.h });
}

function pixelDissolveReveal(g, c) {
  const cols = Math.max(6, Math.round(Math.sqrt(0.84 * num(c.p.blockCount, 120))));
  const size = c.w / cols;
  const rows = Math.ceil(c.h / size);
  const progress = c.d <= 1 ? 1 : c.t / (c.d - 1);
  for (let r = 0; r < rows; r++) {
    for (let k = 0; k < cols; k++) {
      if (pr(r * cols + k + 1) < progress) continue;
      g.fillStyle = (r + k) % 5 === 0 ? c.accent : c.color;
      g.fillRect(k * size, r * size, size + 1, size + 1);
    }
  }
}

// The thermal layer's gradient row by row through contrast(k): the CSS filter
// maps every channel v to (v - ½)·k + ½, clamped.
function thermalGradient(g, c, k) {
  const stops = [[0, '#FFFFFF'], [0.2, '#FACC15'], [0.45, c.color], [0.75, c.accent], [1, '#020617']]
    .map(([at, col]) => [at, colorOf(col)]);
  const img = g.createImageData(1, c.h);
  for (let y = 0; y < c.h; y++) {
    const u = (y + 0.5) / c.h;
    let i = 1;
    while (i < stops.length - 1 && u > stops[i][0]) i++;
    const [[a0, c0], [a1, c1]] = [stops[i - 1], stops[i]];
    const s = clamp((u - a0) / (a1 - a0), 0, 1);
    for (let ch = 0; ch < 3; ch++) {
      const v = (c0[ch] + (c1[ch] - c0[ch]) * s) / 255;
      img.data[y * 4 + ch] = Math.round(clamp((v - 0.5) * k + 0.5, 0, 1) * 255);
    }
    img.data[y * 4 + 3] = 255;
  }
  const column = createCanvas(1, c.h);
  column.getContext('2d').putImageData(img, 0, 0);
  g.drawImage(column, 0, 0, c.w, c.h);
}

// The gradient's 'color' blend meets only the effect's own layer in the
// editor (an isolated group, empty below it), so it draws as the plain
// gradient, which the whole layer then screens over the picture.
function thermalKillcam(g, c) {
  const pulse = 1 + 0.12 * Math.sin(c.t / 3);
  // A colour the browser cannot read drops the whole gradient.
  if (c.color !== 'transparent' && c.accent !== 'transparent') thermalGradient(g, c, pulse);
  scanlines(g, c, num(c.p.scanlineOpacity, 0.36));
  ring(g, 0.5 * c.w, 0.42 * c.h, { size: 260, border: 5, color: '#FFFFFF', scale: pulse });
}

function crtSignalBreak(g, c) {
  scanlines(g, c, num(c.p.scanlineOpacity, 0.25), 'rgba(255,255,255,0.5)');
  for (let k = 0; k < 7; k++) {
    bar(g, c, ((k + pr(k + c.t) * 0.6) / 7) * c.h, 24, (pr(k * 5 + c.t) - 0.5) * 2 * 34 * c.power, k % 2 ? c.color : c.accent, 0.35);
  }
  fillRadial(g, 0, 0, c.w, c.h, c.w / 2, c.h / 2, [['transparent', 0.55], ['rgba(0,0,0,0.85)', 1]]);
}

// The rank card turned about its upright axis under a 1200 px perspective:
// drawn flat once, then column by column, each column moved to where the
// turn puts it and stretched upright by its depth.
const PERSPECTIVE = 1200;
let flat = null;
function threeRankCard(g, c) {
  const [w, h, m] = [430, 560, 110];
  const strength = num(c.item?.strength, 5);
  flat ??= createCanvas(w + 2 * m, h + 2 * m);
  const f = flat.getContext('2d');
  f.setTransform(1, 0, 0, 1, 0, 0);
  f.clearRect(0, 0, flat.width, flat.height);
  f.translate(m + w / 2, m + h / 2);
  card(f, { w, h, radius: 28, border: 5, color: c.color, glow: 50, scale: 1, background: ['#1E293B', '#020617'] }, (box) => {
    shine(f, ((((c.t * 4) % 200) - 50) / 100) * box.w, 0.35 * box.w, box.h, -18, 'rgba(255,255,255,0.35)');
    wrappedLabel(f, box, text(c.p.title, 'MVP'), { size: 82, color: '#FFFFFF', top: 28 });
    wrappedLabel(f, box, 'S+', { size: 120, color: c.color, top: 170 });
    wrappedLabel(f, box, text(c.p.statLabel, undefined) ?? text(c.item?.label, 'CLUTCH'), { size: 30, color: '#CBD5E1', bottom: 90 });
    wrappedLabel(f, box, text(c.p.statValue, `${Math.round(strength * 7.8)} KDA`), { size: 44, color: '#FFFFFF', bottom: 36 });
  });
  const a = rad(10 * Math.sin(c.t / 14));
  const [cos, sin] = [Math.cos(a), Math.sin(a)];
  const [cx, cy] = [c.w / 2, 0.46 * c.h];
  const half = w / 2 + m;
  // A point x of the card lands at x' = x·cos·d / (d + x·sin), so x = x'·d / (d·cos − x'·sin).
  const source = (xd) => (xd * PERSPECTIVE) / (PERSPECTIVE * cos - xd * sin);
  const [left, right] = [-half, half].map((x) => (x * cos * PERSPECTIVE) / (PERSPECTIVE + x * sin));
  for (let px = Math.floor(cx + left); px < Math.ceil(cx + right); px++) {
    const x0 = Math.max(-half, source(px - cx));
    const x1 = Math.min(half, source(px + 1 - cx));
    if (!(x1 > x0)) continue;
    const k = PERSPECTIVE / (PERSPECTIVE + ((x0 + x1) / 2) * sin);
    g.drawImage(flat, x0 + half, 0, x1 - x0, flat.height, px, cy - (k * flat.height) / 2, 1, k * flat.height);
  }
}

export const DRAW = withUsableColors({
  signal_break: signalBreak,
  loot_shine_reveal: lootShineReveal,
  shockwave_distort: shockwaveDistort,
  manga_speed_tunnel: mangaSpeedTunnel,
  anime_flame_wipe: animeFlameWipe,
  comic_halftone: comicHalftone,
  light_leak_transition: lightLeakTransition,
  pixel_dissolve_reveal: pixelDissolveReveal,
  thermal_killcam: thermalKillcam,
  crt_signal_break: crtSignalBreak,
  three_rank_card: threeRankCard,
});
