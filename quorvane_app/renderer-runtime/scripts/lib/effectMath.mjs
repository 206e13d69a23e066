// The numbers of overlay effects the render shares with the editor's preview:
// which effect items a spec's scenes carry (label, colour, strength), their
// colour, accent, power, opacity envelope and blending, and the stable
// pseudo-random sequence the drawings place their shapes with, and the flame
// wipe's phases. The editor's preview imports these same functions.

import { clamp, msToFrames, num, text } from './timing.mjs';

const list = (v) => (Array.isArray(v) ? v : []);

/**
 * Piecewise-linear map of x through the points (xs[i], ys[i]), held at the
 * first and last value outside them; a point that does not rise past the one
 * before is dropped (points at fractions of a short item crowd together).
 */
export function interpolate(x, xs, ys) {
  const kx = [];
  const ky = [];
  xs.forEach((at, i) => {
    if (kx.length === 0 || at > kx[kx.length - 1]) {
      kx.push(at);
      ky.push(ys[i]);
    }
  });
  if (kx.length < 2) return ky[0];
  if (!Number.isFinite(x)) return ky[0];
  let seg = 1;
  while (seg < kx.length - 1 && x > kx[seg]) seg++;
  const u = clamp((x - kx[seg - 1]) / (kx[seg] - kx[seg - 1]), 0, 1);
  return ky[seg - 1] + (ky[seg] - ky[seg - 1]) * u;
}

/** The stable pseudo-random value of index k, in [0, 1). */
export function pseudoRandom(k) {
  const x = Math.sin(999.17 * k) * 10000;
  return x - Math.floor(x);
}

// One row per effect type, the whole of what the render and the preview
// know of it beside its drawing (effects/*.mjs): its default colour and
// accent, `normal` when its opaque layer hides the picture (drawn over it;
// every other kind adds light, screened), `parametric` when it takes its
// label, colour and strength from its params, and its opacity at frame t of
// its d frames (p its power).
const EFFECTS = {
  flash_white: { color: '#FACC15', opacity: ({ t, d, p }) => through(t, d, [[0, 0], [3, Math.min(1, 0.92 * p)], [d, 0]]) },
  white_flash_bloom: { color: '#FACC15', parametric: true,
    opacity: ({ t, d, p }) => through(t, d, [[0, 0], [3, Math.min(1, p)], [12, 0.34 * p], [d, 0]]) },
  target_lock: { color: '#FACC15', opacity: ({ t, d }) => through(t, d, [[0, 0], [0.12 * d, 1], [0.78 * d, 1], [d, 0]]) },
  target_lock_hud: { color: '#FACC15', opacity: ({ t, d }) => through(t, d, [[0, 0], [0.12 * d, 1], [0.78 * d, 1], [d, 0]]) },
  kill_caption: { color: '#FACC15', normal: true, opacity: ({ t, d }) => envelope(t, d, 4, 8) },
  glitch_text: { color: '#00E5FF', accent: '#FF2E63', opacity: ({ t, d, fps }) => envelope(t, d, 0.18 * fps, 10) },
  rgb_glitch_hit: { color: '#22D3EE', accent: '#FB1749', parametric: true,
    opacity: ({ t, d, p, fps }) => through(t, d, [[0, 0], [0.08 * fps, Math.min(1, p)], [d, 0]]) },
  impact_zoom_blur: { color: '#FACC15', parametric: true, opacity: ({ t, d, p }) => through(t, d, [[0, 0], [5, Math.min(1, 0.9 * p)], [d, 0]]) },
  screen_shake_hit: { color: '#F8FAFC', accent: '#FB1749', parametric: true, opacity: ({ t, d }) => through(t, d, [[0, 1], [d, 0]]) },
  replay_badge: { color: '#FACC15', normal: true, opacity: ({ t, d }) => envelope(t, d, 8, 8) },
  speed_lines: { color: '#00E5FF', parametric: true, opacity: ({ t, d, p }) => envelope(t, d, 15, 15, 0.58 * p) },
  kill_impact_snap: { color: '#FACC15', accent: '#FB1749', parametric: true, opacity: ({ t, d, p }) => envelope(t, d, 4, 8, Math.min(1, p)) },
  scope_focus_lock: { color: '#38BDF8', accent: '#FACC15', parametric: true, opacity: ({ t, d, p }) => envelope(t, d, 10, 8) * p },
  speed_rush_lines: { color: '#38BDF8', accent: '#FACC15', parametric: true, opacity: ({ t, d }) => envelope(t, d, 8, 8) },
  signal_break: { color: '#22D3EE', accent: '#FB1749', parametric: true, opacity: ({ t, d }) => envelope(t, d, 6, 8) },
  loot_shine_reveal: { color: '#FACC15', accent: '#38BDF8', normal: true, parametric: true, opacity: ({ t, d }) => envelope(t, d, 10, 8) },
  shockwave_distort: { color: '#38BDF8', accent: '#FACC15', parametric: true, opacity: ({ t, d }) => envelope(t, d, 5, 8) },
  manga_speed_tunnel: { color: '#F8FAFC', normal: true, parametric: true, opacity: ({ t, d, params }) => {
    const fade = num(params.fadeFrames, 0);
    return fade > 0 ? envelope(t, d, fade, fade) : 1;
  } },
  anime_flame_wipe: { color: '#FF247F', accent: '#FBFF3D', normal: true, parametric: true, opacity: () => 1 },
  comic_halftone: { color: '#FACC15', parametric: true, opacity: ({ t, d }) => envelope(t, d, 8, 8, 0.78) },
  light_leak_transition: { color: '#FACC15', parametric: true, opacity: ({ t, d, p }) => envelope(t, d, 12, 10, 0.9 * p) },
  pixel_dissolve_reveal: { color: '#38BDF8', accent: '#FB1749', normal: true, parametric: true, opacity: () => 1 },
  thermal_killcam: { color: '#FB1749', accent: '#7C3AED', parametric: true, opacity: ({ t, d }) => envelope(t, d, 10, 10, 0.82) },
  crt_signal_break: { color: '#22D3EE', accent: '#FB1749', parametric: true, opacity: ({ t, d, p }) => envelope(t, d, 10, 8, 0.94 * p) },
  three_rank_card: { color: '#FACC15', normal: true, parametric: true, opacity: ({ t, d }) => through(t, d, [[0, 0], [18, 1]]) },
};

const rowOf = (type) => (Object.hasOwn(EFFECTS, type) ? EFFECTS[type] : undefined);

export const EFFECT_DEFAULT_COLORS = Object.fromEntries(Object.entries(EFFECTS).map(([type, row]) => [type, row.color]));

const PALETTE_COLORS = { danger: '#FB1749', gold: '#FACC15', thermal: '#FF6A00', comic: '#FFEF3F', mono: '#F8FAFC' };

/** Kinds whose opaque layers hide the picture (drawn over it); every other kind adds light (screen). */
export const NORMAL_BLEND = new Set(Object.keys(EFFECTS).filter((type) => EFFECTS[type].normal));

const PAYOFF_MARKERS = new Set(['payoff', 'kill', 'final']);

/**
 * The item of one of a scene's effects starting at output frame `sceneStart`:
 * { id, effectType, label?, color, strength?, params, startFrame, durationFrames },
 * or null for a type nothing draws.
 */
export function effectItem(effect, segment, sceneStart, fps) {
  if (!effect || typeof effect !== 'object') return null;
  const palette = segment.palette ?? {};
  const params = effect.params && typeof effect.params === 'object' ? effect.params : {};
  const payoff = list(segment.markers).find((m) => m && PAYOFF_MARKERS.has(m.type));
  const base = {
    id: effect.id, params,
    startFrame: sceneStart + msToFrames(num(effect.startMs, 0), fps),
    durationFrames: Math.max(1, msToFrames(num(effect.durationMs, 0), fps)),
  };
  const type = effect.type;
  if (type === 'flash_white' || type === 'target_lock' || type === 'target_lock_hud') {
    return { ...base, effectType: type, color: palette.accent, strength: segment.intensity };
  }
  if (type === 'kill_caption') return { ...base, effectType: type, label: payoff?.label ?? segment.title, color: palette.accent };
  if (type === 'glitch_text') return { ...base, effectType: type, label: segment.title, color: palette.primary };
  if (type === 'replay_badge' || type === 'freeze_frame') {
    return { ...base, effectType: 'replay_badge', label: type === 'freeze_frame' ? 'FREEZE FRAME' : 'REPLAY', color: palette.accent };
  }
  if (rowOf(type)?.parametric) {
    return {
      ...base, effectType: type,
      label: typeof params.label === 'string' ? params.label : payoff?.label ?? segment.title,
      color: typeof params.color === 'string' ? params.color : palette.primary,
      strength: typeof params.strength === 'number' && Number.isFinite(params.strength) ? params.strength : segment.intensity,
    };
  }
  return null;
}

/** The effect items of scenes ({ segment, startFrame }) on the output timeline, in scene order. */
export function effectItems(scenes, fps) {
  return scenes.flatMap((scene) => list(scene.segment.effects).map((e) => effectItem(e, scene.segment, scene.startFrame, fps)).filter(Boolean));
}

/** The effect's main colour: a named palette parameter wins, then the color parameter, the item's colour, the type's default. */
export function effectColor(item) {
  const palette = item.params?.palette;
  if (typeof palette === 'string' && Object.hasOwn(PALETTE_COLORS, palette)) return PALETTE_COLORS[palette];
  return text(item.params?.color, undefined) ?? text(item.color, undefined) ?? rowOf(item.effectType)?.color ?? '#FACC15';
}

/** The effect's second colour. */
export function accentOf(item) {
  if (item.effectType === 'comic_halftone') return text(item.params?.accentColor, item.params?.palette === 'comic' ? '#FB1749' : '#22D3EE');
  return text(item.params?.accentColor, rowOf(item.effectType)?.accent ?? '#FFFFFF');
}

/** Power: intensity x (0.72 + 0.28 x strength / 5); strength 0 still leaves 0.72. */
export function effectPower(item) {
  const strength = num(item.params?.strength, num(item.strength, 4));
  return num(item.params?.intensity, 1) * (0.72 + (0.28 * strength) / 5);
}

/** Fade in over `fadeIn` frames, hold the peak, fade out over the last `fadeOut` (each at most half the item). */
export function envelope(t, d, fadeIn, fadeOut, peak = 1) {
  if (d <= 1) return peak;
  const half = Math.max(1, d / 2);
  const a = Math.min(Math.max(1, fadeIn), half);
  const b = Math.max(a, d - Math.min(Math.max(1, fadeOut), half));
  if (t < a) return clamp((peak * t) / a, 0, peak);
  if (t <= b) return peak;
  return clamp((peak * (d - t)) / (d - b), 0, peak);
}

// Keyframed opacity through points that may crowd together on a short item.
function through(t, d, points) {
  if (d <= 1) return Math.max(...points.map(([, y]) => y));
  const xs = [];
  for (const [x] of points) xs.push(Math.min(d, Math.max(xs.length ? xs[xs.length - 1] : 0, x)));
  return interpolate(t, xs, points.map(([, y]) => y));
}

/** The effect layer's opacity at frame t of its item (t from 0). */
export function effectOpacity(item, t, fps) {
  const row = rowOf(item.effectType);
  return row ? row.opacity({ t, d: item.durationFrames, p: effectPower(item), params: item.params ?? {}, fps }) : 0;
}

/** Where an anime flame wipe is at frame t: solid black around the flames, then local time u and the closing fade. */
export function flameWipePhase(params, t) {
  const wait = num(params.waitFrames, 26);
  const burst = num(params.burstFrames, 48);
  const ember = num(params.emberFrames, 30);
  const u = t - wait;
  if (t < wait || t >= wait + burst + ember) return { phase: 'black', u, fadeOut: 1 };
  return { phase: 'flames', u, fadeOut: interpolate(u, [burst + 20, burst + ember], [1, 0]) };
}

/**
 * The manga speed tunnel at frame t of a w x h box: its focus (fractions of
 * the box), inner radius, line length and each line's start (from the focus),
 * thickness and turn (deg), all px.
 */
export function speedTunnel(params, t, fps, w, h) {
  const count = Math.max(24, Math.round(num(params.lineCount, 86)));
  const inner = num(params.innerRadius, 0.48);
  const outer = num(params.outerRadius, 1.08);
  const jitter = num(params.lineJitter, 0.42);
  const period = Math.max(1, Math.round(1.1 * fps));
  const phase = ((t * num(params.motionSpeed, 0.18)) % period) / period;
  const reach = Math.max(w, h);
  const lines = Array.from({ length: count }, (_, k) => ({
    start: (inner + jitter * 0.3 * pseudoRandom(k + Math.floor(phase * 10))) * reach * 0.5,
    height: 2 + 5 * pseudoRandom(k + 1),
    turnDeg: (360 / count) * k + 3 * pseudoRandom(k + 2),
  }));
  return { focusX: num(params.focusX, 0.5), focusY: num(params.focusY, 0.5), inner, length: (outer - inner) * reach * 0.5, lines };
}
