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

export const EFFECT_DEFAULT_COLORS = {
  flash_white: '#FACC15', white_flash_bloom: '#FACC15', target_lock: '#FACC15', target_lock_hud: '#FACC15',
  kill_caption: '#FACC15', glitch_text: '#00E5FF', rgb_glitch_hit: '#22D3EE', impact_zoom_blur: '#FACC15',
  screen_shake_hit: '#F8FAFC', replay_badge: '#FACC15', speed_lines: '#00E5FF', kill_impact_snap: '#FACC15',
  scope_focus_lock: '#38BDF8', speed_rush_lines: '#38BDF8', signal_break: '#22D3EE', loot_shine_reveal: '#FACC15',
  shockwave_distort: '#38BDF8', manga_speed_tunnel: '#F8FAFC', anime_flame_wipe: '#FF247F', comic_halftone: '#FACC15',
  light_leak_transition: '#FACC15', pixel_dissolve_reveal: '#38BDF8', thermal_killcam: '#FB1749', crt_signal_break: '#22D3EE',
  three_rank_card: '#FACC15',
};

const PALETTE_COLORS = { danger: '#FB1749', gold: '#FACC15', thermal: '#FF6A00', comic: '#FFEF3F', mono: '#F8FAFC' };

const DEFAULT_ACCENTS = {
  glitch_text: '#FF2E63', rgb_glitch_hit: '#FB1749', screen_shake_hit: '#FB1749', kill_impact_snap: '#FB1749', scope_focus_lock: '#FACC15',
  speed_rush_lines: '#FACC15', signal_break: '#FB1749', loot_shine_reveal: '#38BDF8', shockwave_distort: '#FACC15',
  anime_flame_wipe: '#FBFF3D', pixel_dissolve_reveal: '#FB1749', thermal_killcam: '#7C3AED', crt_signal_break: '#FB1749',
};

/** Kinds whose opaque layers hide the picture (drawn over it); every other kind adds light (screen). */
export const NORMAL_BLEND = new Set(['kill_caption', 'replay_badge', 'manga_speed_tunnel', 'anime_flame_wipe', 'three_rank_card',
  'loot_shine_reveal', 'pixel_dissolve_reveal']);

const PAYOFF_MARKERS = new Set(['payoff', 'kill', 'final']);

// Effect types that take their label, colour and strength from their params.
const PARAMETRIC_EFFECTS = new Set([
  'rgb_glitch_hit', 'impact_zoom_blur', 'white_flash_bloom', 'screen_shake_hit', 'speed_lines', 'kill_impact_snap',
  'scope_focus_lock', 'speed_rush_lines', 'signal_break', 'loot_shine_reveal', 'shockwave_distort', 'comic_halftone',
  'light_leak_transition', 'pixel_dissolve_reveal', 'thermal_killcam', 'crt_signal_break', 'three_rank_card',
  'manga_speed_tunnel', 'anime_flame_wipe',
]);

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
  if (PARAMETRIC_EFFECTS.has(type)) {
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
  return text(item.params?.color, undefined) ?? text(item.color, undefined) ?? EFFECT_DEFAULT_COLORS[item.effectType] ?? '#FACC15';
}

/** The effect's second colour. */
export function accentOf(item) {
  if (item.effectType === 'comic_halftone') return text(item.params?.accentColor, item.params?.palette === 'comic' ? '#FB1749' : '#22D3EE');
  return text(item.params?.accentColor, DEFAULT_ACCENTS[item.effectType] ?? '#FFFFFF');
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
  const d = item.durationFrames;
  const p = effectPower(item);
  const params = item.params ?? {};
  switch (item.effectType) {
    case 'flash_white': return through(t, d, [[0, 0], [3, Math.min(1, 0.92 * p)], [d, 0]]);
    case 'white_flash_bloom': return through(t, d, [[0, 0], [3, Math.min(1, p)], [12, 0.34 * p], [d, 0]]);
    case 'target_lock':
    case 'target_lock_hud': return through(t, d, [[0, 0], [0.12 * d, 1], [0.78 * d, 1], [d, 0]]);
    case 'kill_caption': return envelope(t, d, 4, 8);
    case 'glitch_text': return envelope(t, d, 0.18 * fps, 10);
    case 'rgb_glitch_hit': return through(t, d, [[0, 0], [0.08 * fps, Math.min(1, p)], [d, 0]]);
    case 'impact_zoom_blur': return through(t, d, [[0, 0], [5, Math.min(1, 0.9 * p)], [d, 0]]);
    case 'screen_shake_hit': return through(t, d, [[0, 1], [d, 0]]);
    case 'replay_badge': return envelope(t, d, 8, 8);
    case 'speed_lines': return envelope(t, d, 15, 15, 0.58 * p);
    case 'kill_impact_snap': return envelope(t, d, 4, 8, Math.min(1, p));
    case 'scope_focus_lock': return envelope(t, d, 10, 8) * p;
    case 'speed_rush_lines': return envelope(t, d, 8, 8);
    case 'signal_break': return envelope(t, d, 6, 8);
    case 'loot_shine_reveal': return envelope(t, d, 10, 8);
    case 'shockwave_distort': return envelope(t, d, 5, 8);
    case 'manga_speed_tunnel': {
      const fade = num(params.fadeFrames, 0);
      return fade > 0 ? envelope(t, d, fade, fade) : 1;
    }
    case 'comic_halftone': return envelope(t, d, 8, 8, 0.78);
    case 'light_leak_transition': return envelope(t, d, 12, 10, 0.9 * p);
    case 'thermal_killcam': return envelope(t, d, 10, 10, 0.82);
    case 'crt_signal_break': return envelope(t, d, 10, 8, 0.94 * p);
    case 'three_rank_card': return through(t, d, [[0, 0], [18, 1]]);
    case 'pixel_dissolve_reveal':
    case 'anime_flame_wipe': return 1;
    default: return 0;
  }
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
