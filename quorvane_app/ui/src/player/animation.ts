// Deterministic animation helpers of the preview player: easing curves,
// range interpolation and a damped spring. Every value depends only on the
// frame it is asked for (no wall clock, no accumulated state), so a seek
// shows exactly what playing up to that frame would have shown.
import { spring as springProgress } from '../../../renderer-runtime/scripts/lib/timing.mjs';

export type EasingFn = (t: number) => number;

export const Easing = {
  linear: (t: number) => t,
  quad: (t: number) => t * t,
  cubic: (t: number) => t * t * t,
  in: (easing: EasingFn): EasingFn => easing,
  out: (easing: EasingFn): EasingFn => (t) => 1 - easing(1 - t),
  inOut: (easing: EasingFn): EasingFn => (t) => (t < 0.5 ? easing(t * 2) / 2 : 1 - easing((1 - t) * 2) / 2),
  /** A CSS-style cubic Bézier from (0,0) to (1,1), solved for x by bisection. */
  bezier(x1: number, y1: number, x2: number, y2: number): EasingFn {
    const at = (a: number, b: number, s: number) => 3 * a * s * (1 - s) ** 2 + 3 * b * s * s * (1 - s) + s ** 3;
    return (t) => {
      if (t <= 0 || t >= 1) return t;
      let lo = 0;
      let hi = 1;
      for (let i = 0; i < 40; i++) {
        const mid = (lo + hi) / 2;
        if (at(x1, x2, mid) < t) lo = mid;
        else hi = mid;
      }
      return at(y1, y2, (lo + hi) / 2);
    };
  },
};

export type Extrapolate = 'clamp' | 'extend' | 'identity';

export type InterpolateOptions = {
  easing?: EasingFn;
  extrapolateLeft?: Extrapolate;
  extrapolateRight?: Extrapolate;
};

/**
 * Maps `input` from a rising input range onto an output range of the same
 * length, piece by piece. Values outside the range are clamped, extended
 * linearly (the default) or passed through.
 */
export function interpolate(input: number, inputRange: readonly number[], outputRange: readonly number[],
  options: InterpolateOptions = {}): number {
  if (inputRange.length < 2 || inputRange.length !== outputRange.length) {
    throw new Error('interpolate needs two or more input points and as many output points');
  }
  for (let i = 1; i < inputRange.length; i++) {
    if (!(inputRange[i] > inputRange[i - 1])) throw new Error('interpolate needs a strictly rising input range');
  }
  if (!Number.isFinite(input)) return outputRange[0];
  let seg = 1;
  while (seg < inputRange.length - 1 && input > inputRange[seg]) seg++;
  const [x0, x1] = [inputRange[seg - 1], inputRange[seg]];
  const [y0, y1] = [outputRange[seg - 1], outputRange[seg]];
  const mode = input < x0 ? options.extrapolateLeft ?? 'extend' : input > x1 ? options.extrapolateRight ?? 'extend' : 'extend';
  if (mode === 'identity' && (input < x0 || input > x1)) return input;
  let t = (input - x0) / (x1 - x0);
  if (mode === 'clamp') t = Math.min(1, Math.max(0, t));
  const eased = options.easing && t >= 0 && t <= 1 ? options.easing(t) : t;
  return y0 + (y1 - y0) * eased;
}

export type SpringConfig = { mass: number; damping: number; stiffness: number; overshootClamping: boolean };

const defaultSpring: SpringConfig = { mass: 1, damping: 10, stiffness: 100, overshootClamping: false };

/**
 * A damped spring released from `from` at rest towards `to`, the renderer's
 * closed form at `frame / fps` seconds. Frames before 0 give `from`.
 */
export function spring(args: { frame: number; fps: number; config?: Partial<SpringConfig>; from?: number; to?: number }): number {
  const { mass, damping, stiffness, overshootClamping } = { ...defaultSpring, ...args.config };
  const from = args.from ?? 0;
  const to = args.to ?? 1;
  if (args.frame <= 0) return from;
  let progress = springProgress(args.frame, args.fps, { mass, damping, stiffness });
  if (overshootClamping && progress > 1) progress = 1;
  return from + (to - from) * progress;
}
