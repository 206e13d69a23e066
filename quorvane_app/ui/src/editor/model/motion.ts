// Motion helpers of the editor's drawings: the player's spring and range
// interpolation in the forms the caption and effect math use, and small
// parameter readers. Nothing here reads a clock or Math.random.

import { interpolate as interpolateRange, spring as springFrom } from '../../player/animation';

export type SpringConfig = { mass: number; damping: number; stiffness: number };

/** A spring from 0 to 1 released at frame 0 with no initial velocity, at `frame` (0 before the release). */
export function spring(frame: number, fps: number, config: SpringConfig): number {
  return springFrom({ frame, fps, config });
}

/**
 * Piecewise-linear map of x through the points (xs[i], ys[i]), held at the
 * first and last value outside them. Drawings place points at fractions of
 * items that may be only a few frames long, so a point that does not rise
 * past the one before is dropped instead of failing.
 */
export function interpolate(x: number, xs: readonly number[], ys: readonly number[]): number {
  const keptX: number[] = [];
  const keptY: number[] = [];
  xs.forEach((at, i) => {
    if (keptX.length === 0 || at > keptX[keptX.length - 1]) {
      keptX.push(at);
      keptY.push(ys[i]);
    }
  });
  if (keptX.length < 2) return keptY[0];
  return interpolateRange(x, keptX, keptY, { extrapolateLeft: 'clamp', extrapolateRight: 'clamp' });
}

/** 1 at frame 0 falling linearly to 0 at `frames`; 1 before the start. */
export function decay(frame: number, frames: number): number {
  if (frame <= 0) return 1;
  return Math.max(0, 1 - frame / Math.max(1, frames));
}

export const clamp = (value: number, min: number, max: number): number => Math.min(max, Math.max(min, value));

/** A number parameter when it is one, else the fallback. */
export function num(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** A text parameter when it is a non-empty string, else the fallback. */
export function text<T extends string | undefined>(value: unknown, fallback: T): string | T {
  return typeof value === 'string' && value !== '' ? value : fallback;
}
