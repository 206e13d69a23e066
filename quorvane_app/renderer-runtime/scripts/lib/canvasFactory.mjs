// Where the drawings get their scratch canvases: the render installs
// @napi-rs/canvas (canvasFonts.mjs), the editor's preview the browser's. The
// drawing modules import only this, so the same files draw in both.
let make = null;
// What the installed kind does as the drawings expect, by name: found out on first use.
const behaves = new Map();
// Scratch canvases of the installed kind kept by name (keptCanvas).
const kept = new Map();

/** Installs `(w, h) => canvas`, a canvas with a 2D context of that size. */
export function setCanvasFactory(factory) {
  make = factory;
  behaves.clear();
  kept.clear();
}

/** A new w x h canvas of the installed kind. */
export function createCanvas(w, h) {
  if (!make) throw new Error('no canvas factory is installed: import canvasFonts.mjs in the render, or install the browser canvas first');
  return make(w, h);
}

/**
 * The w x h canvas of the installed kind kept under `name`: the same one
 * while its size holds, with whatever was last drawn on it.
 */
export function keptCanvas(name, w, h) {
  let canvas = kept.get(name);
  if (!canvas || canvas.width !== w || canvas.height !== h) kept.set(name, (canvas = createCanvas(w, h)));
  return canvas;
}

function found(name, probe) {
  if (!behaves.has(name)) behaves.set(name, probe(createCanvas(16, 16).getContext('2d')));
  return behaves.get(name);
}

// WebKitGTK takes `filter` and draws as if it were unset: a square drawn
// blurred must leave some colour beside it.
const canvasFilterBlurs = () => found('filter blurs', (g) => {
  g.filter = 'blur(2px)';
  g.fillStyle = '#000';
  g.fillRect(6, 6, 4, 4);
  return g.getImageData(4, 8, 1, 1).data[3] > 0;
});

/**
 * Whether text outlined off the canvas still casts its shadow onto it
 * (WebKitGTK leaves such an outline out, shadow and all; fills and
 * images it keeps).
 */
export const outlineOffCanvasCastsShadow = () => found('outline off the canvas casts its shadow', (g) => {
  g.font = '12px sans-serif';
  g.lineWidth = 4;
  g.shadowColor = '#000';
  g.shadowOffsetX = 1000;
  g.translate(-1000, 0);
  g.strokeText('H', 2, 13);
  return g.getImageData(0, 0, 16, 16).data.some((v, i) => i % 4 === 3 && v > 0);
});

/**
 * Runs `paint(ctx)` blurred by `px` canvas pixels, as `g.filter =
 * 'blur(px)'` does (the blur in the canvas's pixels, whatever the
 * transform). Where the canvas ignores `filter`, `paint` draws with g's
 * transform on a layer a blur's reach wider than g, which is blurred
 * pixel by pixel and laid on g with g's alpha, compositing and clip. A
 * wide blur leaves no detail a layer of a fraction of the size loses, so
 * the layer is painted that much smaller, and blurred less by what its
 * pixels and the enlargement already spread.
 */
export function drawBlurred(g, px, paint) {
  if (canvasFilterBlurs()) {
    const before = g.filter;
    g.filter = `blur(${px}px)`;
    paint(g);
    g.filter = before;
    return;
  }
  if (!(px > 0)) {
    paint(g);
    return;
  }
  const f = Math.max(1, Math.floor(px / 2));
  const reach = Math.ceil(3 * px) + f;
  const [w, h] = [Math.ceil((g.canvas.width + 2 * reach) / f), Math.ceil((g.canvas.height + 2 * reach) / f)];
  // Kept in memory, not drawn on a GPU: its pixels are read back at once.
  const layer = createCanvas(w, h).getContext('2d', { willReadFrequently: true });
  const t = g.getTransform();
  layer.setTransform(t.a / f, t.b / f, t.c / f, t.d / f, (t.e + reach) / f, (t.f + reach) / f);
  paint(layer);
  const image = layer.getImageData(0, 0, w, h);
  // A pixel's box spreads f^2 / 12 and the enlargement's tent f^2 / 6.
  gaussianBlur(image.data, w, h, Math.sqrt(px * px - (f * f) / 4) / f);
  layer.putImageData(image, 0, 0);
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.imageSmoothingEnabled = true;
  g.drawImage(layer.canvas, -reach, -reach, w * f, h * f);
  g.restore();
}

// The blur of the filter's definition on RGBA pixels: a Gaussian of
// standard deviation s over premultiplied colour; from s = 2 on, three box
// blurs of the width it names (exact for small s, where boxes are coarse).
// Only the rows from the first to the last with colour, and a blur's reach
// around them, can change.
function gaussianBlur(rgba, w, h, s) {
  const reach = Math.ceil(3 * s) + 1;
  let [top, bottom] = [h, -1];
  for (let y = 0; y < h; y++) {
    for (let i = 4 * y * w + 3, end = 4 * (y + 1) * w; i < end; i += 4) {
      if (rgba[i] !== 0) {
        top = Math.min(top, y);
        bottom = y;
        break;
      }
    }
  }
  if (bottom < 0) return;
  const [y0, y1] = [Math.max(0, top - reach), Math.min(h, bottom + reach + 1)];
  const rows = y1 - y0;
  const n = w * rows;
  const base = 4 * y0 * w;
  let from = new Float32Array(4 * n);
  let to = new Float32Array(4 * n);
  for (let i = 0; i < 4 * n; i += 4) {
    const a = rgba[base + i + 3] / 255;
    from[i] = rgba[base + i] * a;
    from[i + 1] = rgba[base + i + 1] * a;
    from[i + 2] = rgba[base + i + 2] * a;
    from[i + 3] = rgba[base + i + 3];
  }
  const passes = s < 2 ? [[gaussianPass(s)]] : boxSizes(s).map(([size, left]) => [boxPass, size, left]);
  // Rows, then columns; each pass reads `from` and writes `to`.
  for (const [len, step, lines, lineStep] of [[w, 4, rows, 4 * w], [rows, 4 * w, w, 4]]) {
    for (const [pass, size, left] of passes) {
      for (let line = 0; line < lines; line++) pass(from, to, line * lineStep, step, len, size, left);
      [from, to] = [to, from];
    }
  }
  for (let i = 0; i < 4 * n; i += 4) {
    const a = from[i + 3];
    const k = a > 0 ? 255 / a : 0;
    rgba[base + i] = from[i] * k;
    rgba[base + i + 1] = from[i + 1] * k;
    rgba[base + i + 2] = from[i + 2] * k;
    rgba[base + i + 3] = a;
  }
}

// The mean of a box of `size` pixels whose window starts `left` pixels
// before the pixel it writes (transparent beyond the line), by running sums.
function boxPass(from, to, start, step, len, size, left) {
  let [r, g, b, a] = [0, 0, 0, 0];
  for (let j = 0, o = start; j < Math.min(size - left - 1, len); j++, o += step) {
    r += from[o];
    g += from[o + 1];
    b += from[o + 2];
    a += from[o + 3];
  }
  const k = 1 / size;
  for (let i = 0, o = start; i < len; i++, o += step) {
    if (i - left + size - 1 < len) {
      const at = o + (size - left - 1) * step;
      r += from[at];
      g += from[at + 1];
      b += from[at + 2];
      a += from[at + 3];
    }
    if (i - left - 1 >= 0) {
      const at = o - (left + 1) * step;
      r -= from[at];
      g -= from[at + 1];
      b -= from[at + 2];
      a -= from[at + 3];
    }
    to[o] = r * k;
    to[o + 1] = g * k;
    to[o + 2] = b * k;
    to[o + 3] = a * k;
  }
}

function boxSizes(s) {
  const d = Math.floor((s * 3 * Math.sqrt(2 * Math.PI)) / 4 + 0.5);
  const half = Math.floor(d / 2);
  if (d % 2 === 1) return [[d, half], [d, half], [d, half]];
  // Even: one box leaning left, one right, one a pixel wider centred.
  return [[d, half], [d, half - 1], [d + 1, half]];
}

function gaussianPass(s) {
  const r = Math.ceil(3 * s);
  const weights = Array.from({ length: 2 * r + 1 }, (_, k) => Math.exp(-((k - r) ** 2) / (2 * s * s)));
  const total = weights.reduce((x, y) => x + y, 0);
  const kernel = Float32Array.from(weights, (x) => x / total);
  return (from, to, start, step, len) => {
    for (let i = 0; i < len; i++) {
      let [r0, g0, b0, a0] = [0, 0, 0, 0];
      for (let j = Math.max(0, i - r); j <= Math.min(len - 1, i + r); j++) {
        const [o, k] = [start + j * step, kernel[j - i + r]];
        r0 += from[o] * k;
        g0 += from[o + 1] * k;
        b0 += from[o + 2] * k;
        a0 += from[o + 3] * k;
      }
      const o = start + i * step;
      to[o] = r0;
      to[o + 1] = g0;
      to[o + 2] = b0;
      to[o + 3] = a0;
    }
  };
}
