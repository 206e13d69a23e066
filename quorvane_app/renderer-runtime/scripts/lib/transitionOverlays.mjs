// The overlays scene transitions draw over both scenes (bands, bars, rings,
// rays and glows), with their opacity envelope, for the render and the
// editor's preview alike. They are drawn here, pixel by pixel at a quarter of
// the output size, into raw RGBA that the render has ffmpeg scale up and lay
// over the picture, and the preview lays on its canvas. Shapes are coverage
// functions of the composition pixel (x, y), laid over each other in order
// (later shapes on top). The loadout flip's card is flipCardPixels.mjs's.

import { createCanvas } from './canvasFactory.mjs';
import { pseudoRandom } from './effectMath.mjs';
import { flipCardPixels } from './flipCardPixels.mjs';
import { transitionOverlayOpacity, transitionProgress } from './scenes.mjs';

export const OVERLAY_SCALE = 4;
const S = OVERLAY_SCALE;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const edge = (d) => clamp(d / S + 0.5, 0, 1);
const lerp = (p, a, b) => a + (b - a) * p;

function rgb(hex) {
  const v = parseInt(hex.replace('#', ''), 16);
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

// Piecewise linear through points [x, y], held outside them.
function through(u, points) {
  if (u <= points[0][0]) return points[0][1];
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1];
    const [x1, y1] = points[i];
    if (u < x1) return y0 + ((y1 - y0) * (u - x0)) / (x1 - x0);
  }
  return points[points.length - 1][1];
}

// A shape is (x, y) => [alpha, r, g, b] or null where it draws nothing.
const solid = (color, alpha) => {
  const c = rgb(color);
  return (a) => (a > 0 ? [a * alpha, c[0], c[1], c[2]] : null);
};

// A bar from origin (ox, oy) turned by deg (clockwise), along [a0, a1] and
// across [-t, t]; `along` fades its alpha along it.
function ray(ox, oy, deg, a0, a1, t, color, along = null) {
  const th = (deg * Math.PI) / 180;
  const [c, s] = [Math.cos(th), Math.sin(th)];
  const paint = solid(color, 1);
  return (x, y) => {
    const u = (x - ox) * c + (y - oy) * s;
    const v = -(x - ox) * s + (y - oy) * c;
    const cover = edge(Math.min(u - a0, a1 - u, t - Math.abs(v)));
    if (cover <= 0) return null;
    return paint(cover * (along ? clamp(along((u - a0) / (a1 - a0)), 0, 1) : 1));
  };
}

// A circle of `size` with a border b (border-box, as the editor sizes every
// box: the border lies inside the size), scaled by s about (cx, cy).
function ring(cx, cy, size, color, s, b, alpha = 1) {
  const paint = solid(color, alpha);
  const [out, inn] = [(size / 2) * s, Math.max(0, size / 2 - b) * s];
  return (x, y) => {
    if (s <= 0) return null;
    const d = Math.hypot(x - cx, y - cy);
    return paint(edge(Math.min(out - d, d - inn)));
  };
}

// Radial stops [at, r, g, b, a] over distance / R from (cx, cy).
function radial(cx, cy, R, stops, alpha = 1) {
  const ch = (i) => stops.map((s) => [s[0], s[i]]);
  const [r, g, b, a] = [ch(1), ch(2), ch(3), ch(4)];
  return (x, y) => {
    const u = Math.hypot(x - cx, y - cy) / R;
    const al = through(u, a) * alpha;
    return al > 0 ? [al, through(u, r), through(u, g), through(u, b)] : null;
  };
}

function drawings(type, W, H, p) {
  const cx = W / 2;
  const cy = H / 2;
  const corner = Math.hypot(cx, cy);
  switch (type) {
    case 'game_slide_cut': {
      // Two full-frame bands skewed by -18deg, sliding across in opposite directions.
      const k = Math.tan((18 * Math.PI) / 180);
      const band = (from, to, color, alpha) => {
        const paint = solid(color, alpha);
        const shift = (lerp(p, from, to) * W) / 100;
        return (x, y) => {
          const xs = x - shift + k * (y - cy);
          return paint(edge(Math.min(xs, W - xs)));
        };
      };
      return [band(-110, 110, '#38BDF8', 0.55), band(110, -110, '#8B5CF6', 0.5)];
    }
    case 'hud_wipe_cut': {
      const left = lerp(p, -0.35 * W, 1.35 * W) - 0.12 * W;
      const c = rgb('#22D3EE');
      return [(x) => {
        const cover = edge(Math.min(x - left, left + 0.24 * W - x));
        if (cover <= 0) return null;
        const u = (x - left) / (0.24 * W);
        const w = u < 0.7 ? 0 : (u - 0.7) / 0.3;
        return [cover * through(u, [[0, 0], [0.7, 0.85], [1, 1]]), lerp(w, c[0], 255), lerp(w, c[1], 255), lerp(w, c[2], 255)];
      }];
    }
    case 'impact_flash_fade':
      return [radial(cx, cy, corner, [[0, 255, 255, 255, 1], [0.4, 34, 211, 238, 0.7], [0.75, 34, 211, 238, 0]])];
    case 'zoom_blur_snap':
    case 'zoom_in_out_pulse': {
      const alpha = type === 'zoom_in_out_pulse' ? 0.72 : 1;
      const s = lerp(p, 0.78, 1.48);
      const glow = radial(cx, cy, corner * s, [[0, 34, 211, 238, 0.9], [0.35, 250, 204, 21, 0.55], [0.65, 250, 204, 21, 0]], alpha);
      const rays = Array.from({ length: 16 }, (_, k) => ray(cx, cy + 2, 22.5 * k + 90 * p, 80, 80 + 0.6 * W, 2, '#FFFFFF', (u) => (1 - u) * alpha));
      return [glow, ...rays];
    }
    case 'scope_iris_reveal': {
      // Everything scaled by s about the centre.
      const s = through(p, [[0, 1.6], [0.6, 0.9], [1, 1.04]]);
      const ticks = Array.from({ length: 20 }, (_, k) => ray(cx, cy + 1.5 * s, 18 * k + 120 * p, 230 * s, 254 * s, 1.5 * s, '#38BDF8'));
      return [ring(cx, cy, 420, '#38BDF8', s, 4), ring(cx, cy, 220, '#FACC15', s, 3), ...ticks];
    }
    case 'radar_clock_wipe': {
      const rings = [160, 300, 440, 580].map((size) => ring(cx, cy, size, '#22C55E', 1, 2, 0.8));
      const from = 360 * p - 40;
      const paint = solid('#22C55E', 1);
      const sweep = (x, y) => {
        const deg = (((Math.atan2(x - cx, cy - y) * 180) / Math.PI - from) % 360 + 720) % 360;
        return paint(through(deg, [[0, 0], [40, 0.5], [41, 0], [360, 0]]));
      };
      return [...rings, sweep, ray(cx, cy + 1.5, 360 * p - 90, 0, 300, 1.5, '#22C55E')];
    }
    case 'anime_slash_cut': {
      // Bars turned -24deg about their centres, moved along themselves.
      const th = (-24 * Math.PI) / 180;
      const [c, sn] = [Math.cos(th), Math.sin(th)];
      const slash = (my, shift, ht, color) => {
        const paint = solid(color, 1);
        return (x, y) => {
          const u = (x - cx) * c + (y - my) * sn - shift;
          const v = -(x - cx) * sn + (y - my) * c;
          return paint(edge(Math.min(0.7 * W - Math.abs(u), ht - Math.abs(v))));
        };
      };
      const bars = Array.from({ length: 5 }, (_, k) => {
        const h = 18 + 10 * pseudoRandom(k);
        return slash(((14 + 17 * k) / 100) * H + h / 2, (lerp(p, -100 + k * 8, 100 - k * 8) / 100) * 1.4 * W, h / 2, k % 2 ? '#F472B6' : '#FACC15');
      });
      return [...bars, slash(0.48 * H + 3, (lerp(p, 120, -120) / 100) * 1.4 * W, 3, '#FFFFFF')];
    }
    case 'shockwave_ripple_cut': {
      const flash = radial(cx, cy, corner, [[0, 255, 255, 255, 1], [0.3, 255, 255, 255, 0]], through(p, [[0, 1], [0.3, 0.4], [1, 0]]));
      const rings = Array.from({ length: 6 }, (_, k) => ring(cx, cy, 200, k % 2 ? '#FACC15' : '#38BDF8', Math.max(0, p * 6 - k * 0.6), 6));
      return [flash, ...rings];
    }
    default:
      return null;
  }
}

/** Whether the render draws the overlay of transition type `type`. */
export function drawsOverlay(type) {
  return drawings(type, 1080, 1920, 0) !== null;
}

// Paints layers at `opacity` into `out`, RGBA (straight alpha) of w x h
// (a quarter of the output), zeroed.
function paint(out, w, h, layers, opacity) {
  if (!(opacity > 0)) return;
  let o = 0;
  for (let j = 0; j < h; j++) {
    const y = (j + 0.5) * S;
    for (let i = 0; i < w; i++, o += 4) {
      const x = (i + 0.5) * S;
      // Over-compositing in premultiplied colour.
      let a = 0;
      let r = 0;
      let g = 0;
      let b = 0;
      for (const layer of layers) {
        const px = layer(x, y);
        if (!px || px[0] <= 0) continue;
        const k = px[0];
        r = px[1] * k + r * (1 - k);
        g = px[2] * k + g * (1 - k);
        b = px[3] * k + b * (1 - k);
        a = k + a * (1 - k);
      }
      if (a <= 0) continue;
      out[o] = clamp(Math.round(r / a), 0, 255);
      out[o + 1] = clamp(Math.round(g / a), 0, 255);
      out[o + 2] = clamp(Math.round(b / a), 0, 255);
      out[o + 3] = clamp(Math.round(255 * a * opacity), 0, 255);
    }
  }
}

const overlaySize = (W, H) => [Math.round(W / S), Math.round(H / S)];

/**
 * The overlay of transition type `type` over `d` frames of a W x H output:
 * { width, height, frames() }, frames() drawing its frames one by one as raw
 * RGBA of (W / 4) x (H / 4); or null when it draws none.
 */
export function transitionOverlayFrames(type, d, W, H) {
  if (d < 2 || !drawsOverlay(type)) return null;
  const [width, height] = overlaySize(W, H);
  return {
    width, height,
    *frames() {
      for (let n = 0; n < d; n++) {
        const out = Buffer.alloc(width * height * 4);
        const p = transitionProgress(n, d);
        paint(out, width, height, drawings(type, W, H, p), transitionOverlayOpacity(p));
        yield out;
      }
    },
  };
}

/** Whether a transition of type `type` over `d` frames lays an overlay (the flip card's, or a drawn one). */
export function drawsTransitionOverlay(type, d) {
  return type === 'loadout_flip_card' || (d >= 2 && drawsOverlay(type));
}

let scratch = null;

/**
 * Draws the overlay of transition type `type` at progress p of a W x H
 * output on `g` (cleared first), `scale` canvas pixels to the output's: as
 * the render lays it, the quarter-size drawing (or the flip card's full-size
 * one) stretched over the frame.
 */
export function drawTransitionOverlay(g, type, p, W, H, scale = 1) {
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.globalAlpha = 1;
  g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  const flip = type === 'loadout_flip_card';
  const [w, h] = flip ? [W, H] : overlaySize(W, H);
  if (!scratch || scratch.width !== w || scratch.height !== h) scratch = createCanvas(w, h);
  const s = scratch.getContext('2d');
  const img = s.createImageData(w, h);
  if (flip) flipCardPixels(p, W, H, img.data);
  else paint(img.data, w, h, drawings(type, W, H, p), transitionOverlayOpacity(p));
  s.putImageData(img, 0, 0);
  g.imageSmoothingEnabled = true;
  g.drawImage(scratch, 0, 0, W * scale, H * scale);
}
