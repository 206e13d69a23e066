// The numbers behind overlay effects and scene transitions: colours, power,
// opacity envelopes, the stable pseudo-random sequence, and which presentation
// each transition variant uses. The drawings in ../effects/ take everything
// that must match the renderer from here.
import { clamp, interpolate, num, text } from './motion';
import type { EffectItem } from './timeline';

export const EFFECT_DEFAULT_COLORS: Readonly<Record<string, string>> = {
  flash_white: '#FACC15', white_flash_bloom: '#FACC15', target_lock: '#FACC15', target_lock_hud: '#FACC15',
  kill_caption: '#FACC15', glitch_text: '#00E5FF', rgb_glitch_hit: '#22D3EE', impact_zoom_blur: '#FACC15',
  screen_shake_hit: '#F8FAFC', replay_badge: '#FACC15', speed_lines: '#00E5FF', kill_impact_snap: '#FACC15',
  scope_focus_lock: '#38BDF8', speed_rush_lines: '#38BDF8', signal_break: '#22D3EE', loot_shine_reveal: '#FACC15',
  shockwave_distort: '#38BDF8', manga_speed_tunnel: '#F8FAFC', anime_flame_wipe: '#FF247F', comic_halftone: '#FACC15',
  light_leak_transition: '#FACC15', pixel_dissolve_reveal: '#38BDF8', thermal_killcam: '#FB1749', crt_signal_break: '#22D3EE',
  three_rank_card: '#FACC15',
};

const PALETTE_COLORS: Readonly<Record<string, string>> = {
  danger: '#FB1749', gold: '#FACC15', thermal: '#FF6A00', comic: '#FFEF3F', mono: '#F8FAFC',
};

/** The effect's main colour: a named palette parameter wins, then the color parameter, the item's colour, the type's default. */
export function effectColor(item: Pick<EffectItem, 'effectType' | 'color' | 'params'>): string {
  const palette = item.params?.palette;
  if (typeof palette === 'string' && Object.hasOwn(PALETTE_COLORS, palette)) return PALETTE_COLORS[palette];
  return text(item.params?.color, undefined) ?? text(item.color, undefined) ?? EFFECT_DEFAULT_COLORS[item.effectType] ?? '#FACC15';
}

/** Power: intensity x (0.72 + 0.28 x strength / 5); strength 0 still leaves 0.72. */
export function effectPower(item: Pick<EffectItem, 'strength' | 'params'>): number {
  const strength = num(item.params?.strength, num(item.strength, 4));
  return num(item.params?.intensity, 1) * (0.72 + (0.28 * strength) / 5);
}

/**
 * Fade in over `fadeIn` frames, hold the peak, fade out over the last `fadeOut`
 * frames (each at most half the item); a one-frame item is all peak.
 */
export function envelope(t: number, d: number, fadeIn: number, fadeOut: number, peak = 1): number {
  if (d <= 1) return peak;
  const half = Math.max(1, d / 2);
  const a = Math.min(Math.max(1, fadeIn), half);
  const b = Math.max(a, d - Math.min(Math.max(1, fadeOut), half));
  if (t < a) return clamp((peak * t) / a, 0, peak);
  if (t <= b) return peak;
  return clamp((peak * (d - t)) / (d - b), 0, peak);
}

/** The stable pseudo-random value of index k, in [0, 1). */
export function pseudoRandom(k: number): number {
  const x = Math.sin(999.17 * k) * 10000;
  return x - Math.floor(x);
}

// Keyframed opacity through points that may crowd together on a short item.
function through(t: number, d: number, points: [number, number][]): number {
  if (d <= 1) return Math.max(...points.map(([, y]) => y));
  const xs: number[] = [];
  for (const [x] of points) xs.push(Math.min(d, Math.max(xs.length ? xs[xs.length - 1] : 0, x)));
  return interpolate(t, xs, points.map(([, y]) => y));
}

/** The effect layer's opacity at frame t of its item (t from 0). */
export function effectOpacity(item: Pick<EffectItem, 'effectType' | 'durationFrames' | 'strength' | 'params'>, t: number, fps: number): number {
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
    // Both draw their own phases (dissolving blocks, flame sheets) at full layer opacity.
    case 'pixel_dissolve_reveal':
    case 'anime_flame_wipe': return 1;
    default: return 0;
  }
}

export type FlamePhase = { phase: 'black' | 'flames'; u: number; fadeOut: number };

/** Where an anime flame wipe is at frame t: solid black around the flames, then local time u and the closing fade. */
export function flameWipePhase(params: Record<string, unknown>, t: number): FlamePhase {
  const wait = num(params.waitFrames, 26);
  const burst = num(params.burstFrames, 48);
  const ember = num(params.emberFrames, 30);
  const u = t - wait;
  if (t < wait || t >= wait + burst + ember) return { phase: 'black', u, fadeOut: 1 };
  return { phase: 'flames', u, fadeOut: interpolate(u, [burst + 20, burst + ember], [1, 0]) };
}

// ---- Transitions ----

export type TransitionPresentation =
  | { kind: 'slide'; from: 'from-right' }
  | { kind: 'wipe'; from: 'from-left' }
  | { kind: 'fade' }
  | { kind: 'iris'; referenceWidth: 720; referenceHeight: 1280 }
  | { kind: 'clock-wipe'; referenceWidth: 720; referenceHeight: 1280 }
  | { kind: 'flip'; from: 'from-right'; perspective: 960 }
  | { kind: 'zoom-blur'; rotation: 0.12 }
  | { kind: 'zoom-in-out' }
  | { kind: 'none' };

export type TransitionVariant = { id: string; presentation: TransitionPresentation; overlay: boolean };

export const TRANSITION_VARIANTS: Readonly<Record<string, TransitionVariant>> = Object.fromEntries(
  ([
    ['game_slide_cut', { kind: 'slide', from: 'from-right' }],
    ['hud_wipe_cut', { kind: 'wipe', from: 'from-left' }],
    ['impact_flash_fade', { kind: 'fade' }],
    ['scope_iris_reveal', { kind: 'iris', referenceWidth: 720, referenceHeight: 1280 }],
    ['zoom_blur_snap', { kind: 'zoom-blur', rotation: 0.12 }],
    ['zoom_in_out_pulse', { kind: 'zoom-in-out' }],
    ['radar_clock_wipe', { kind: 'clock-wipe', referenceWidth: 720, referenceHeight: 1280 }],
    ['loadout_flip_card', { kind: 'flip', from: 'from-right', perspective: 960 }],
    ['anime_slash_cut', { kind: 'none' }],
    ['shockwave_ripple_cut', { kind: 'none' }],
  ] as [string, TransitionPresentation][]).map(([id, presentation]) => [id, { id, presentation, overlay: true }]),
);

/** The variant of a transition type; an unknown type slides like game_slide_cut and draws no overlay. */
export function transitionVariant(type: string): TransitionVariant {
  return Object.hasOwn(TRANSITION_VARIANTS, type)
    ? TRANSITION_VARIANTS[type]
    : { id: type, presentation: TRANSITION_VARIANTS.game_slide_cut.presentation, overlay: false };
}

/** Progress through a transition item: 0 at its first frame, 1 at its last. */
export function transitionProgress(t: number, durationFrames: number): number {
  return durationFrames <= 1 ? 1 : clamp(t / (durationFrames - 1), 0, 1);
}

export function transitionOverlayOpacity(p: number): number {
  return interpolate(p, [0, 0.18, 0.72, 1], [0, 1, 0.9, 0]);
}

export type SceneLook = { opacity: number; scale: number; rotateDeg: number; blurPx: number; saturate: number; contrast: number };

/** The CSS-only stand-in for the two zoom presentations: where each scene is at progress p. */
export function zoomFallback(kind: 'zoom-blur' | 'zoom-in-out', p: number): { entering: SceneLook; leaving: SceneLook } {
  const saturate = 1 + 0.22 * p;
  const contrast = 1 + 0.16 * p;
  if (kind === 'zoom-blur') {
    return {
      entering: { opacity: p, scale: 0.72 + 0.28 * p, rotateDeg: 7 * (1 - p), blurPx: 8 * (1 - p), saturate, contrast },
      leaving: { opacity: 1 - p, scale: 1 + 0.22 * p, rotateDeg: -7 * p, blurPx: 0, saturate, contrast },
    };
  }
  return {
    entering: { opacity: p, scale: 1.32 - 0.32 * p, rotateDeg: 0, blurPx: 3 * (1 - p), saturate, contrast },
    leaving: { opacity: 1 - p, scale: 1 + 0.38 * p, rotateDeg: 0, blurPx: 0, saturate, contrast },
  };
}
