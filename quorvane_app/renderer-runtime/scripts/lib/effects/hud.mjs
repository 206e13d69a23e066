// Overlay effects drawn with the 2D canvas: target lock, kill caption, glitch
// text, RGB glitch, screen shake, replay badge, speed lines, kill impact snap,
// scope focus lock and speed rush lines. See draw.mjs for the drawing rules;
// each function draws the elements the editor's effect view lays out, in its
// order (later on top), with their CSS boxes, transforms and origins.
import {
  INTER, IMPACT, borderBox, cssRing, cssTransform, drawLine, fillRadial, interpolate, label, linearGradient, measureLine, num,
  pseudoRandom, rays, ring, roundRect, scanlines, settle, text, withUsableColors,
} from './shapes.mjs';

// The item's own label, else the effect's word.
const word = (c, fallback) => text(c.p.label, undefined) ?? text(c.item?.label, fallback);

// A filled box with padding around one line of text, its top-left corner at
// (x, y); `place(box)` may move the context first (the box is { w, h }).
function badge(g, s, { x, y, size, family, weight, padX, padY, radius, background, color, spacing = 0, place }) {
  const line = measureLine(g, s, { size, family, weight, spacing });
  const box = { w: line.width + 2 * padX, h: line.height + 2 * padY };
  g.save();
  place?.(box);
  g.fillStyle = background;
  roundRect(g, x, y, box.w, box.h, radius);
  g.fill();
  drawLine(g, s, x + padX, y + padY, line, { color, spacing });
  g.restore();
}

function targetLock(g, c) {
  const [near, far] = c.p.variant === 'wide' ? [0.18, 0.7] : [0.24, 0.64];
  const [cx, cy] = [0.5 * c.w, 0.44 * c.h];
  g.save();
  cssTransform(g, cx, cy, [['rotate', 1.2 * c.t], ['scale', settle(c.t, c.fps, 1.55, 0.96, 1.08)]]);
  ring(g, cx, cy, { size: 360, border: 6, color: c.color, dash: true });
  g.restore();
  // Brackets: a 92 px box with its top and left borders, turned about its centre.
  const corner = (x, y, rot) => {
    const [px, py] = [x * c.w, y * c.h];
    g.save();
    cssTransform(g, px, py, [['rotate', rot]]);
    borderBox(g, px - 46, py - 46, 92, 92, 8, c.color, 'tl');
    g.restore();
  };
  corner(0.94 - far, near, 0);
  corner(0.06 + far, near, 90);
  corner(0.06 + far, far, 180);
  corner(0.94 - far, far, 270);
}

function killCaption(g, c) {
  const scale = interpolate(c.t, [0, 4, 8, c.d], [0.72, 1.15, 1, 0.92]);
  const s = word(c, 'ELIMINATED').toUpperCase();
  const line = measureLine(g, s, { size: 86, family: IMPACT, weight: 900 });
  const [w, h] = [line.width + 2 * 32 + 8, line.height + 2 * 14 + 8];
  // translate(-50%, -50%) of its own box, then scale and skew about its centre:
  // the box's centre lands on (50 %, 40 %).
  g.save();
  g.translate(0.5 * c.w, 0.4 * c.h);
  cssTransform(g, 0, 0, [['scale', scale], ['skewX', 3 * Math.sin(c.t / 3)]]);
  g.fillStyle = 'rgba(2,6,23,0.7)';
  g.fillRect(-w / 2, -h / 2, w, h);
  borderBox(g, -w / 2, -h / 2, w, h, 4, c.color);
  drawLine(g, s, -w / 2 + 4 + 32, -h / 2 + 4 + 14, line, { color: '#FFFFFF' });
  g.restore();
}

function glitchText(g, c) {
  const j = 8 * c.power * (pseudoRandom(c.t + 3) - 0.5) * 2;
  const s = word(c, 'GLITCH');
  const top = 0.38 * c.h;
  label(g, c, s, { size: 92, color: '#FFFFFF', top });
  // The two coloured copies keep one half of the line box each, shifted apart.
  const half = (dx, color, lower) => label(g, c, s, {
    size: 92, color, top, prepare: (box) => {
      g.translate(dx, 0);
      g.beginPath();
      g.rect(box.x, lower ? box.y + box.h / 2 : box.y, box.w, box.h / 2);
      g.clip();
    },
  });
  half(j, c.color, false);
  half(-j, c.accent, true);
}

function rgbGlitchHit(g, c) {
  scanlines(g, c, num(c.p.scanlineOpacity, 0.2));
  const bars = Math.max(1, Math.round(num(c.p.barCount, 11)));
  for (let k = 0; k < bars; k++) {
    const [y, h] = [pseudoRandom(k + 1) * c.h, 10 + 30 * pseudoRandom(k + 20)];
    g.save();
    g.globalAlpha *= 0.55;
    cssTransform(g, c.w / 2, y + h / 2, [['skewX', -18], ['translate', (pseudoRandom(k + c.t) - 0.5) * 120 * c.power]]);
    g.fillStyle = [c.accent, c.color, '#FFFFFF'][k % 3];
    g.fillRect(0, y, c.w, h);
    g.restore();
  }
  // The frame 24 px in, with a hard shadow strip either side of it.
  const [x, y, w, h] = [24, 24, c.w - 48, c.h - 48];
  g.save();
  g.translate((pseudoRandom(c.t) - 0.5) * 16, (pseudoRandom(c.t + 9) - 0.5) * 12);
  g.fillStyle = '#22D3EE';
  g.fillRect(x + w, y, 6, h);
  g.fillStyle = c.accent;
  g.fillRect(x - 6, y, 6, h);
  borderBox(g, x, y, w, h, 6, c.color);
  g.restore();
}

function screenShakeHit(g, c) {
  const shake = (k) => [(pseudoRandom(c.t * 3 + k) - 0.5) * 2 * 22 * c.power, (pseudoRandom(c.t * 5 + k) - 0.5) * 2 * 22 * c.power];
  [0.08, 0.15, 0.22].forEach((inset, k) => {
    const [dx, dy] = shake(k);
    g.save();
    g.translate(dx, dy);
    borderBox(g, inset * c.w, inset * c.h, (1 - 2 * inset) * c.w, (1 - 2 * inset) * c.h, 5, k === 1 ? c.accent : c.color);
    g.restore();
  });
  g.save();
  cssTransform(g, c.w / 2, c.h / 2, [['skewX', -14]]);
  g.fillStyle = linearGradient(g, 100, 0, 0, c.w, c.h, [['transparent', 0.3], ['rgba(255,255,255,0.35)', 0.5], ['transparent', 0.7]]);
  g.fillRect(0, 0, c.w, c.h);
  g.restore();
}

function replayBadge(g, c) {
  badge(g, word(c, 'REPLAY'), {
    x: interpolate(c.t, [0, 8], [-80, 38]), y: 374, size: 26, family: INTER, weight: 900, padX: 18, padY: 8, radius: 6,
    background: c.color, color: '#020617', spacing: 2,
  });
}

function speedLines(g, c) {
  const dir = text(c.p.direction, 'left');
  const angle = dir === 'right' ? 22 : dir === 'up' ? -72 : dir === 'down' ? 72 : -22;
  const count = Math.max(1, Math.round(num(c.p.lineCount, num(c.p.barCount, 20))));
  g.save();
  cssTransform(g, c.w / 2, c.h / 2, [['rotate', angle], ['scale', 1.6]]);
  for (let k = 0; k < count; k++) {
    const len = 220 + 240 * pseudoRandom(k);
    const x = ((pseudoRandom(k + 7) * c.w + c.t * 60 * (1 + pseudoRandom(k + 3))) % (c.w + len)) - len;
    const [left, top] = [dir === 'right' ? x : c.w - x, pseudoRandom(k + 11) * c.h];
    g.fillStyle = linearGradient(g, 90, left, top, len, 3, [['transparent'], [c.color], ['#FFFFFF']]);
    g.fillRect(left, top, len, 3);
  }
  g.restore();
}

function killImpactSnap(g, c) {
  const fx = num(c.p.focusX, 0.5);
  const fy = num(c.p.focusY, 0.44);
  fillRadial(g, 0, 0, c.w, c.h, fx * c.w, fy * c.h, [['#FFFFFF', 0], [c.color, 0.18], ['transparent', 0.45]], { circle: true });
  rays(g, c, { count: 28, cx: fx, cy: fy, length: c.h * 0.5, spin: c.t * 2 });
  for (const delay of [0, 4, 8]) {
    if (c.t < delay) continue;
    cssRing(g, c, { cx: fx, cy: fy, size: 300, border: 8, color: delay === 4 ? c.accent : c.color,
      scale: interpolate(c.t - delay, [0, 6, 16], [0.45, 1.22, 2.4]) });
  }
  label(g, c, word(c, 'ELIMINATED'), { size: 70, color: '#FFFFFF', top: 0.62 * c.h, prepare: () => {
    g.shadowColor = c.accent;
    g.shadowBlur = 18;
  } });
}

function scopeFocusLock(g, c) {
  const fx = num(c.p.focusX, 0.5);
  const fy = num(c.p.focusY, 0.43);
  const [px, py] = [fx * c.w, fy * c.h];
  fillRadial(g, 0, 0, c.w, c.h, px, py, [['transparent', 0.14], ['rgba(2,6,23,0.82)', 0.4]], { circle: true });
  g.save();
  cssTransform(g, px, py, [['scale', settle(c.t, c.fps, 1.62, 0.92, 1.02)]]);
  ring(g, px, py, { size: 168, border: 4, color: c.color });
  ring(g, px, py, { size: 92, border: 3, color: c.accent });
  g.fillStyle = c.color;
  g.fillRect(px - 130, py - 1, 260, 2);
  g.fillRect(px - 1, py - 130, 2, 260);
  g.restore();
  // The sweep line, once every 30 frames top to bottom.
  const y = ((c.t % 30) / 30) * c.h;
  g.save();
  g.globalAlpha *= 0.6;
  g.fillStyle = linearGradient(g, 90, 0, y, c.w, 6, [['transparent'], [c.color], ['transparent']]);
  g.fillRect(0, y, c.w, 6);
  g.restore();
  badge(g, 'TARGET ACQUIRED', {
    x: px, y: py + 120, size: 24, family: INTER, weight: 900, padX: 14, padY: 6, radius: 4, background: c.accent, color: '#020617',
    place: (box) => g.translate(-box.w / 2, 0),
  });
}

function speedRushLines(g, c) {
  const fx = num(c.p.focusX, 0.5);
  const fy = num(c.p.focusY, 0.46);
  const [px, py] = [fx * c.w, fy * c.h];
  fillRadial(g, 0, 0, c.w, c.h, px, py, [['transparent', 0.4], ['rgba(2,6,23,0.75)', 1]], { rx: 0.45 * c.w, ry: 0.35 * c.h });
  const count = Math.max(1, Math.round(num(c.p.lineCount, 58)));
  for (let k = 0; k < count; k++) {
    const len = 160 + 200 * pseudoRandom(k);
    g.save();
    cssTransform(g, px, py + 1.5, [['rotate', 360 * pseudoRandom(k + 5)], ['translate', 120 + ((c.t * 40 + 300 * pseudoRandom(k + 9)) % 600)]]);
    g.fillStyle = linearGradient(g, 90, px, py, len, 3, [['transparent'], [k % 4 ? c.color : c.accent]]);
    g.fillRect(px, py, len, 3);
    g.restore();
  }
}

export const DRAW = withUsableColors({
  target_lock: targetLock,
  target_lock_hud: targetLock,
  kill_caption: killCaption,
  glitch_text: glitchText,
  rgb_glitch_hit: rgbGlitchHit,
  screen_shake_hit: screenShakeHit,
  replay_badge: replayBadge,
  speed_lines: speedLines,
  kill_impact_snap: killImpactSnap,
  scope_focus_lock: scopeFocusLock,
  speed_rush_lines: speedRushLines,
});
