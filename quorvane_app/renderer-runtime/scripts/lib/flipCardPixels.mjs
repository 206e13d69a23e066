// The loadout flip's overlay: a card ("LOADOUT SYNC" and three rows lighting
// up one by one) turning about its upright axis and tipped back 8 degrees in
// a perspective of 960 px, centred on the frame. The flat card is drawn on
// the 2D canvas at twice the size and laid into the frame through the
// perspective pixel by pixel (each pixel the mean of four samples). The
// render and the editor's preview draw it here alike (canvasFactory.mjs).
import { createCanvas } from './canvasFactory.mjs';
import { interpolate } from './effectMath.mjs';
import { drawLine, INTER, LINE_HEIGHT, measureLine } from './effects/shapes.mjs';
import { transitionOverlayOpacity, transitionProgress } from './scenes.mjs';

const CARD = { width: 460, padding: 28, border: 3, radius: 20, lineHeight: LINE_HEIGHT, title: 38, titleGap: 18, row: 26, rowPad: 10 };
const ROWS = ['PRIMARY', 'ABILITY', 'ULT READY'];
const PERSPECTIVE = 960;
const TILT = (8 * Math.PI) / 180;
const S = 2;

// The card's own height: its border, padding, title line and the rows (each
// a 1 px rule, padding and one line), in the editor's box model.
const cardHeight = () => 2 * (CARD.border + CARD.padding) + CARD.title * CARD.lineHeight + CARD.titleGap
  + ROWS.length * (1 + 2 * CARD.rowPad + CARD.row * CARD.lineHeight);

// One line of text whose line box's top is `top`, placed as the browser places it.
function line(g, text, x, top, size, color) {
  drawLine(g, text, x, top, measureLine(g, text, { size, family: INTER, weight: 900 }), { color });
}

// The flat card at progress p, at S times its size.
function drawCard(g, p) {
  const w = CARD.width;
  const h = cardHeight();
  g.setTransform(S, 0, 0, S, 0, 0);
  g.clearRect(0, 0, w, h);
  g.beginPath();
  g.roundRect(0, 0, w, h, CARD.radius);
  g.fillStyle = 'rgba(2,6,23,0.85)';
  g.fill();
  // The border, inside the card's size: the card's outline less the one b inside it.
  const b = CARD.border;
  g.roundRect(b, b, w - 2 * b, h - 2 * b, CARD.radius - b);
  g.fillStyle = '#38BDF8';
  g.fill('evenodd');
  const left = b + CARD.padding;
  const inner = w - 2 * left;
  let top = left;
  line(g, 'LOADOUT SYNC', left, top, CARD.title, '#38BDF8');
  top += CARD.title * CARD.lineHeight + CARD.titleGap;
  ROWS.forEach((row, k) => {
    g.globalAlpha = p > k * 0.2 ? 1 : 0.3;
    g.fillStyle = 'rgba(148,163,184,0.4)';
    g.fillRect(left, top, inner, 1);
    line(g, row, left, top + 1 + CARD.rowPad, CARD.row, '#FFFFFF');
    g.globalAlpha = 1;
    top += 1 + 2 * CARD.rowPad + CARD.row * CARD.lineHeight;
  });
}

let card = null;

// The flat card's RGBA, premultiplied: the render's canvas gives its raw
// pixels so; the browser's gives straight alpha.
function cardTexture(p, tw, th) {
  if (!card || card.width !== tw || card.height !== th) {
    const canvas = createCanvas(tw, th);
    card = { canvas, g: canvas.getContext('2d'), width: tw, height: th };
  }
  drawCard(card.g, p);
  if (typeof card.canvas.data === 'function') return card.canvas.data();
  const tex = card.g.getImageData(0, 0, tw, th).data;
  for (let i = 0; i < tex.length; i += 4) {
    const a = tex[i + 3] / 255;
    tex[i] *= a;
    tex[i + 1] *= a;
    tex[i + 2] *= a;
  }
  return tex;
}

/**
 * The overlay of a loadout flip of `d` frames over a W x H frame: one raw
 * RGBA Buffer (straight alpha) a frame.
 */
export function* flipCardFrames(d, W, H) {
  for (let n = 0; n < d; n++) {
    const out = Buffer.alloc(W * H * 4);
    flipCardPixels(transitionProgress(n, d), W, H, out);
    yield out;
  }
}

/** Paints the flip at progress p into `out`, W x H RGBA (straight alpha), zeroed. */
export function flipCardPixels(p, W, H, out) {
  const cw = CARD.width;
  const ch = cardHeight();
  const tw = Math.ceil(cw * S);
  const th = Math.ceil(ch * S);
  const [cx, cy] = [W / 2, H / 2];
  const opacity = transitionOverlayOpacity(p);
  if (!(opacity > 0)) return;
  const tex = cardTexture(p, tw, th);
  // rotateY(a) rotateX(8deg) about the card's centre: a card point (u, v)
  // goes to x = A u + B v, y = F v, z = C u + D v, seen at x d / (d - z).
  const a = (interpolate(p, [0, 1], [-24, 18]) * Math.PI) / 180;
  const A = Math.cos(a);
  const B = Math.sin(TILT) * Math.sin(a);
  const C = -Math.sin(a);
  const D = Math.sin(TILT) * Math.cos(a);
  const F = Math.cos(TILT);
  const dd = PERSPECTIVE;
  const project = (u, v) => {
    const k = dd / (dd - (C * u + D * v));
    return [cx + (A * u + B * v) * k, cy + F * v * k];
  };
  const corners = [project(-cw / 2, -ch / 2), project(cw / 2, -ch / 2), project(-cw / 2, ch / 2), project(cw / 2, ch / 2)];
  const x0 = Math.max(0, Math.floor(Math.min(...corners.map((q) => q[0]))) - 1);
  const x1 = Math.min(W, Math.ceil(Math.max(...corners.map((q) => q[0]))) + 1);
  const y0 = Math.max(0, Math.floor(Math.min(...corners.map((q) => q[1]))) - 1);
  const y1 = Math.min(H, Math.ceil(Math.max(...corners.map((q) => q[1]))) + 1);
  // Bilinear sample of the premultiplied card (nothing outside it) added into acc.
  const acc = new Float64Array(4);
  const add = (ix, iy, w) => {
    if (w <= 0 || ix < 0 || iy < 0 || ix >= tw || iy >= th) return;
    const i = (iy * tw + ix) * 4;
    acc[0] += tex[i] * w;
    acc[1] += tex[i + 1] * w;
    acc[2] += tex[i + 2] * w;
    acc[3] += tex[i + 3] * w;
  };
  const sample = (sx, sy) => {
    // The card point seen at screen (sx, sy): solve the two linear equations of the perspective.
    const X = sx - cx;
    const Y = sy - cy;
    const m11 = dd * A + X * C;
    const m12 = dd * B + X * D;
    const m21 = Y * C;
    const m22 = dd * F + Y * D;
    const det = m11 * m22 - m12 * m21;
    const tx = ((X * dd * m22 - m12 * Y * dd) / det + cw / 2) * S - 0.5;
    const ty = ((m11 * Y * dd - X * dd * m21) / det + ch / 2) * S - 0.5;
    const ix = Math.floor(tx);
    const iy = Math.floor(ty);
    if (ix < -1 || iy < -1 || ix >= tw || iy >= th) return;
    const fx = tx - ix;
    const fy = ty - iy;
    if (ix >= 0 && iy >= 0 && ix + 1 < tw && iy + 1 < th) {
      const i = (iy * tw + ix) * 4;
      const j = i + tw * 4;
      const [w00, w10, w01, w11] = [(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy];
      acc[0] += tex[i] * w00 + tex[i + 4] * w10 + tex[j] * w01 + tex[j + 4] * w11;
      acc[1] += tex[i + 1] * w00 + tex[i + 5] * w10 + tex[j + 1] * w01 + tex[j + 5] * w11;
      acc[2] += tex[i + 2] * w00 + tex[i + 6] * w10 + tex[j + 2] * w01 + tex[j + 6] * w11;
      acc[3] += tex[i + 3] * w00 + tex[i + 7] * w10 + tex[j + 3] * w01 + tex[j + 7] * w11;
      return;
    }
    add(ix, iy, (1 - fx) * (1 - fy));
    add(ix + 1, iy, fx * (1 - fy));
    add(ix, iy + 1, (1 - fx) * fy);
    add(ix + 1, iy + 1, fx * fy);
  };
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      acc.fill(0);
      sample(x + 0.25, y + 0.25);
      sample(x + 0.75, y + 0.25);
      sample(x + 0.25, y + 0.75);
      sample(x + 0.75, y + 0.75);
      const alpha = acc[3] / 4;
      if (alpha <= 0) continue;
      const o = (y * W + x) * 4;
      out[o] = Math.min(255, Math.round((acc[0] * 255) / acc[3]));
      out[o + 1] = Math.min(255, Math.round((acc[1] * 255) / acc[3]));
      out[o + 2] = Math.min(255, Math.round((acc[2] * 255) / acc[3]));
      out[o + 3] = Math.round(alpha * opacity);
    }
  }
}
