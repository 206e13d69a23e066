// Canvas forms of the CSS the editor's effect view is built from: its shared
// pieces (scanlines, rays, rings, labels), CSS gradients, boxes with borders
// and padding, and text placed the way the browser lays out a line. All sizes
// are composition pixels; elements use the UI's border-box sizing, so a
// border lies inside an element's width and height.
import { interpolate, pseudoRandom } from '../effectMath.mjs';
import { clamp, num, spring, text } from '../timing.mjs';

export { clamp, interpolate, num, pseudoRandom, spring, text };

/** The preview's effect-label face (the shipped Anton first) and its UI face. */
export const IMPACT = "Anton, Impact, 'Arial Black', sans-serif";
export const INTER = "'Inter Variable', Inter, Arial, sans-serif";

const RAD = Math.PI / 180;

/** The editor's settle: a soft spring carried through from → peak → to. */
export function settle(t, fps, from, peak, to) {
  return interpolate(spring(t, fps, { mass: 0.6, damping: 10, stiffness: 170 }), [0, 0.6, 1], [from, peak, to]);
}

// ---- Colours and gradients ----

const NAMED = { transparent: [0, 0, 0, 0], white: [255, 255, 255, 1], black: [0, 0, 0, 1] };

/** [r, g, b, a] of a hex, rgb()/rgba() or basic named CSS colour; null for anything else. */
export function parseColor(css) {
  const s = String(css).trim().toLowerCase();
  if (Object.hasOwn(NAMED, s)) return NAMED[s];
  let m = /^#([0-9a-f]{3,8})$/.exec(s);
  if (m) {
    let h = m[1];
    if (h.length === 3 || h.length === 4) h = [...h].map((ch) => ch + ch).join('');
    if (h.length !== 6 && h.length !== 8) return null;
    const v = (i) => parseInt(h.slice(i, i + 2), 16);
    return [v(0), v(2), v(4), h.length === 8 ? v(6) / 255 : 1];
  }
  m = /^rgba?\(([^)]*)\)$/.exec(s);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    if (parts.length < 3 || parts.some((x) => !Number.isFinite(x))) return null;
    return [parts[0], parts[1], parts[2], parts.length > 3 ? clamp(parts[3], 0, 1) : 1];
  }
  return null;
}

const rgba = ([r, g, b, a]) => `rgba(${r},${g},${b},${a})`;

/**
 * `css` when the canvas can paint it, else transparent: the browser drops a
 * declaration with a colour it cannot read (drawing nothing), where the canvas
 * would keep its last colour or throw.
 */
export function usableColor(g, css) {
  if (parseColor(css)) return css;
  const before = g.fillStyle;
  g.fillStyle = '#010203';
  g.fillStyle = String(css);
  const ok = g.fillStyle !== '#010203';
  g.fillStyle = before;
  return ok ? css : 'transparent';
}

/**
 * A table of effect drawings that take the item's colour and accent as the
 * browser does: one it cannot read draws nothing instead of the canvas keeping
 * its last colour or throwing.
 */
export function withUsableColors(table) {
  return Object.fromEntries(Object.entries(table).map(([type, draw]) => [type,
    (g, c) => draw(g, { ...c, color: usableColor(g, c.color), accent: usableColor(g, c.accent) })]));
}

/**
 * Adds CSS colour stops to a canvas gradient. `stops` are [colour, at] with
 * `at` a fraction or undefined (spread evenly as CSS does). The browser blends
 * stops with premultiplied alpha and the canvas does not, so a transparent
 * stop takes its neighbours' colour at zero alpha (split in two between two
 * different colours) instead of fading through black.
 */
export function addStops(grad, stops) {
  const at = stops.map(([, a]) => a);
  if (at[0] === undefined) at[0] = 0;
  if (at[at.length - 1] === undefined) at[at.length - 1] = 1;
  for (let i = 1; i < at.length; i++) if (at[i] !== undefined) at[i] = Math.max(at[i], at[i - 1] ?? at[i]);
  for (let i = 1; i < at.length; i++) {
    if (at[i] !== undefined) continue;
    let j = i;
    while (at[j] === undefined) j++;
    for (let k = i; k < j; k++) at[k] = at[i - 1] + ((at[j] - at[i - 1]) * (k - i + 1)) / (j - i + 1);
  }
  const colors = stops.map(([c]) => parseColor(c));
  const put = (o, c, fallback) => grad.addColorStop(clamp(o, 0, 1), c ? rgba(c) : fallback);
  stops.forEach(([css], i) => {
    const c = colors[i];
    if (!c || c[3] > 0) return put(at[i], c, css);
    const near = (d) => {
      for (let k = i + d; k >= 0 && k < stops.length; k += d) if (colors[k] && colors[k][3] > 0) return colors[k];
      return null;
    };
    const [before, after] = [near(-1), near(1)];
    const clear = (n) => (n ? [n[0], n[1], n[2], 0] : c);
    if (before && after && rgba(before) !== rgba(after)) {
      put(at[i], clear(before));
      put(at[i], clear(after));
    } else put(at[i], clear(before ?? after));
  });
  return grad;
}

/** CSS linear-gradient(deg, …) over the box (x, y, w, h): the line through its centre long enough to reach its corners. */
export function linearGradient(g, deg, x, y, w, h, stops) {
  const [sx, sy] = [Math.sin(deg * RAD), -Math.cos(deg * RAD)];
  const half = (Math.abs(w * sx) + Math.abs(h * sy)) / 2;
  const [cx, cy] = [x + w / 2, y + h / 2];
  return addStops(g.createLinearGradient(cx - sx * half, cy - sy * half, cx + sx * half, cy + sy * half), stops);
}

/**
 * Fills the box (x, y, w, h) with a CSS radial gradient centred at (cx, cy):
 * an ellipse of radii (rx, ry), or a circle when they are equal. Omitted radii
 * are CSS's default size, the farthest corner (an ellipse keeps the aspect of
 * its closest sides).
 */
export function fillRadial(g, x, y, w, h, cx, cy, stops, { circle = false, rx, ry } = {}) {
  if (rx === undefined) {
    const [dx, dy] = [Math.max(cx - x, x + w - cx), Math.max(cy - y, y + h - cy)];
    if (circle) rx = ry = Math.hypot(dx, dy);
    else {
      const [sx, sy] = [Math.min(cx - x, x + w - cx), Math.min(cy - y, y + h - cy)];
      const k = sy > 0 ? sx / sy : 1;
      ry = Math.sqrt(dx * dx / (k * k) + dy * dy);
      rx = ry * k;
    }
  }
  if (!(rx > 0) || !(ry > 0)) return;
  g.save();
  g.beginPath();
  g.rect(x, y, w, h);
  g.clip();
  g.translate(cx, cy);
  g.scale(1, ry / rx);
  g.fillStyle = addStops(g.createRadialGradient(0, 0, 0, 0, 0, rx), stops);
  const k = rx / ry;
  g.fillRect(x - cx, (y - cy) * k, w, h * k);
  g.restore();
}

// ---- Element boxes ----

/** Transform the context by a CSS transform list about an origin (ox, oy): [['translate', x, y] | ['scale', s] | ['rotate', deg] | ['skewX', deg]]. */
export function cssTransform(g, ox, oy, list) {
  g.translate(ox, oy);
  for (const [op, a, b = 0] of list) {
    if (op === 'translate') g.translate(a, b);
    else if (op === 'scale') g.scale(a, b || a);
    else if (op === 'rotate') g.rotate(a * RAD);
    else if (op === 'skewX') g.transform(1, 0, Math.tan(a * RAD), 1, 0, 0);
  }
  g.translate(-ox, -oy);
}

/** A border of width b drawn inside the box (x, y, w, h), on the sides asked for. */
export function borderBox(g, x, y, w, h, b, color, sides = 'trbl') {
  g.fillStyle = color;
  if (sides.includes('t')) g.fillRect(x, y, w, b);
  if (sides.includes('b')) g.fillRect(x, y + h - b, w, b);
  if (sides.includes('l')) g.fillRect(x, y, b, h);
  if (sides.includes('r')) g.fillRect(x + w - b, y, b, h);
}

/** A rounded rectangle path. */
export function roundRect(g, x, y, w, h, r) {
  const k = Math.max(0, Math.min(r, w / 2, h / 2));
  g.beginPath();
  g.moveTo(x + k, y);
  g.arcTo(x + w, y, x + w, y + h, k);
  g.arcTo(x + w, y + h, x, y + h, k);
  g.arcTo(x, y + h, x, y, k);
  g.arcTo(x, y, x + w, y, k);
  g.closePath();
}

// ---- Text ----

/** The line height the composition's text inherits (a multiple of the font size). */
export const LINE_HEIGHT = 1.45;

/**
 * Sets the font and measures `s` as the browser lays it out on one line:
 * its advance (with CSS letter spacing after every character), the line's
 * height and its baseline below the line's top. The font's ascent and
 * descent are whole pixels and the leading the line height leaves over them
 * is split with its upper half rounded down, as the browser does.
 */
export function measureLine(g, s, { size, family, weight = 400, spacing = 0 }) {
  g.font = `${weight} ${size}px ${family}`;
  g.letterSpacing = '0px';
  const m = g.measureText(s);
  const ascent = Math.round(m.fontBoundingBoxAscent);
  const descent = Math.round(m.fontBoundingBoxDescent);
  const height = LINE_HEIGHT * size;
  return { width: m.width + spacing * [...s].length, height, baseline: Math.floor((height - ascent - descent) / 2) + ascent };
}

/** Draws `s` with its line box's left edge at x and top at y (font set by measureLine). */
export function drawLine(g, s, x, y, line, { color, spacing = 0 } = {}) {
  g.textAlign = 'left';
  g.textBaseline = 'alphabetic';
  g.letterSpacing = `${spacing}px`;
  if (color) g.fillStyle = color;
  g.fillText(s, x, y + line.baseline);
  g.letterSpacing = '0px';
}

/**
 * The editor's effect label: an upper-case line centred across the whole
 * composition, its box's top at `top` (or its bottom at `bottom`), in the
 * label face at weight 900. `prepare(line)` may clip or shadow before the
 * text is filled. Returns the line's box.
 */
export function label(g, c, s, { size, color, top, bottom, family = IMPACT, prepare } = {}) {
  const word = String(s).toUpperCase();
  const line = measureLine(g, word, { size, family, weight: 900 });
  const y = top !== undefined ? top : c.h - bottom - line.height;
  const x = (c.w - line.width) / 2;
  g.save();
  prepare?.({ x: 0, y, w: c.w, h: line.height });
  drawLine(g, word, x, y, line, { color });
  g.restore();
  return { x: 0, y, w: c.w, h: line.height };
}

// ---- The effect view's shared pieces ----

/**
 * Horizontal scanlines: every 6 px from the bottom, 2 px of colour fading out
 * over the next pixel (drawn as that pixel at half strength, its mean).
 */
export function scanlines(g, c, opacity, color = 'rgba(0,0,0,0.6)') {
  if (!(opacity > 0)) return;
  const col = parseColor(color) ?? [0, 0, 0, 0.6];
  g.save();
  g.globalAlpha *= opacity;
  const solid = rgba(col);
  const fade = rgba([col[0], col[1], col[2], col[3] / 2]);
  for (let y0 = c.h; y0 > 0; y0 -= 6) {
    g.fillStyle = solid;
    g.fillRect(0, y0 - 2, c.w, 2);
    g.fillStyle = fade;
    g.fillRect(0, y0 - 3, c.w, 1);
  }
  g.restore();
}

/**
 * Rays from (cx, cy) (fractions of the composition): bars of `length`, each
 * turned about its own left middle and pushed out along itself, white and the
 * effect colour by turns, fading out along their length.
 */
export function rays(g, c, { count, cx, cy, length, spin = 0 }) {
  for (let k = 0; k < count; k++) {
    const h = 4 + 6 * pseudoRandom(k);
    g.save();
    g.translate(cx * c.w, cy * c.h + h / 2);
    g.rotate(((360 / count) * k + spin) * RAD);
    g.translate(60 + 40 * pseudoRandom(k + 50), 0);
    g.fillStyle = linearGradient(g, 90, 0, -h / 2, length, h, [[k % 2 ? c.color : '#FFFFFF'], ['transparent']]);
    g.fillRect(0, -h / 2, length, h);
    g.restore();
  }
}

/**
 * A circle of outer diameter `size` centred at (x, y) in pixels, its border
 * `border` wide inside that size, scaled about its centre. `dash` draws the
 * border dashed as the browser does.
 */
export function ring(g, x, y, { size, border, color, scale = 1, opacity = 1, dash = false }) {
  if (!(scale > 0) || !(opacity > 0)) return;
  const r = (size - border) / 2;
  g.save();
  g.globalAlpha *= opacity;
  g.translate(x, y);
  g.scale(scale, scale);
  g.strokeStyle = color;
  g.lineWidth = border;
  if (dash) g.setLineDash(dashes(2 * Math.PI * r, border));
  // Clockwise from the top, where the browser starts a round border's dashes.
  g.beginPath();
  g.arc(0, 0, r, -Math.PI / 2, 1.5 * Math.PI);
  g.stroke();
  g.restore();
}

/** The editor's Ring at (cx, cy), fractions of the composition. */
export function cssRing(g, c, { cx, cy, ...rest }) {
  ring(g, cx * c.w, cy * c.h, rest);
}

/**
 * The browser's dashes for a border `width` wide along a closed path of
 * `length`: two widths on and one off (three and two for borders under
 * 3 px), the gap stretched or shrunk so a whole number of dashes fits.
 */
export function dashes(length, width) {
  const dash = (width >= 3 ? 2 : 3) * width;
  const gap = (width >= 3 ? 1 : 2) * width;
  const fewer = Math.max(1, Math.floor(length / (dash + gap)));
  const [a, b] = [(length - fewer * dash) / fewer, (length - (fewer + 1) * dash) / (fewer + 1)];
  return [dash, b <= 0 || Math.abs(a - gap) < Math.abs(b - gap) ? a : b];
}
