// Overlay effects of light: the white flash, the bloom flash with its ring,
// and the impact zoom's rays and ring. See index.mjs for the drawing rules.
import { interpolate, pseudoRandom } from '../effectMath.mjs';

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// '#RRGGBB' at alpha a; CSS fades a colour to `transparent` in premultiplied
// colour, which is the colour itself at falling alpha.
function rgba(hex, a) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex));
  const v = m ? parseInt(m[1], 16) : 0xffffff;
  return `rgba(${(v >> 16) & 255},${(v >> 8) & 255},${v & 255},${a})`;
}

// radial-gradient(circle at (x, y), white 0%, colour at `mid`, transparent at `end`) over the whole frame.
function whiteBloom(g, c, x, y, color, mid, end) {
  const R = Math.hypot(Math.max(x, c.w - x), Math.max(y, c.h - y));
  const grad = g.createRadialGradient(x, y, 0, x, y, R);
  grad.addColorStop(0, '#FFFFFF');
  grad.addColorStop(mid, rgba(color, 1));
  grad.addColorStop(end, rgba(color, 0));
  g.fillStyle = grad;
  g.fillRect(0, 0, c.w, c.h);
}

// A circle of `size` with a border of b (border-box, as the editor's global
// rule sizes every box) centred on (x, y), scaled by s about its centre.
function ring(g, x, y, size, b, color, s = 1, alpha = 1) {
  if (!(s > 0) || !(alpha > 0)) return;
  const outer = (size / 2) * s;
  const inner = Math.max(0, size / 2 - b) * s;
  g.beginPath();
  g.arc(x, y, outer, 0, 2 * Math.PI);
  g.arc(x, y, inner, 0, 2 * Math.PI, true);
  g.globalAlpha = alpha;
  g.fillStyle = color;
  g.fill();
  g.globalAlpha = 1;
}

// `count` bars from (x, y) at even angles (plus spin), each 4..10 px thick and
// `length` long, starting 60..100 px out, fading from white or the colour.
function rays(g, c, count, x, y, length, spin = 0) {
  for (let k = 0; k < count; k++) {
    const thick = 4 + 6 * pseudoRandom(k);
    const from = 60 + 40 * pseudoRandom(k + 50);
    const color = k % 2 ? c.color : '#FFFFFF';
    g.save();
    // The bar's box hangs from the point by its top-left corner and turns about its left middle.
    g.translate(x, y + thick / 2);
    g.rotate((((360 / count) * k + spin) * Math.PI) / 180);
    const grad = g.createLinearGradient(from, 0, from + length, 0);
    grad.addColorStop(0, rgba(color, 1));
    grad.addColorStop(1, rgba(color, 0));
    g.fillStyle = grad;
    g.fillRect(from, -thick / 2, length, thick);
    g.restore();
  }
}

export const DRAW = {
  flash_white: (g, c) => whiteBloom(g, c, 0.5 * c.w, 0.44 * c.h, c.color, 0.34, 0.72),
  white_flash_bloom: (g, c) => {
    whiteBloom(g, c, 0.5 * c.w, 0.45 * c.h, c.color, 0.4, 0.75);
    ring(g, 0.5 * c.w, 0.45 * c.h, 360, 12, c.color, interpolate(c.t, [0, c.d], [0.28, num(c.p.ringScale, 2.2)]));
  },
  impact_zoom_blur: (g, c) => {
    rays(g, c, Math.max(1, Math.round(num(c.p.rayCount, 32))), 0.5 * c.w, 0.45 * c.h, 0.7 * c.h);
    ring(g, 0.5 * c.w, 0.45 * c.h, 220 + (540 * num(c.p.ringScale, 1) * c.t) / Math.max(1, c.d), 10, c.color);
  },
};
