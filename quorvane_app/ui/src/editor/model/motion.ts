// Deterministic motion helpers for the preview's drawings: a frame is a pure
// function of the frame number, so springs are solved in closed form rather
// than stepped, and nothing reads a clock or Math.random.

export type SpringConfig = { mass: number; damping: number; stiffness: number };

/**
 * A spring from 0 to 1 released at frame 0 with no initial velocity, at
 * `frame` (fractional frames allowed; 0 before the release).
 */
export function spring(frame: number, fps: number, { mass, damping, stiffness }: SpringConfig): number {
  if (!(frame > 0)) return 0;
  const t = frame / fps;
  const w0 = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    return 1 - Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  }
  if (zeta === 1) return 1 - Math.exp(-w0 * t) * (1 + w0 * t);
  const root = Math.sqrt(zeta * zeta - 1);
  const r1 = -w0 * (zeta - root);
  const r2 = -w0 * (zeta + root);
  return 1 - (r2 * Math.exp(r1 * t) - r1 * Math.exp(r2 * t)) / (r2 - r1);
}

/**
 * Piecewise-linear map of x through the points (xs[i], ys[i]); xs ascending.
 * Clamped to the first and last value outside the range.
 */
export function interpolate(x: number, xs: readonly number[], ys: readonly number[]): number {
  if (x <= xs[0]) return ys[0];
  const last = xs.length - 1;
  if (x >= xs[last]) return ys[last];
  let i = 1;
  while (x > xs[i]) i += 1;
  const span = xs[i] - xs[i - 1];
  return span === 0 ? ys[i] : ys[i - 1] + ((ys[i] - ys[i - 1]) * (x - xs[i - 1])) / span;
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
