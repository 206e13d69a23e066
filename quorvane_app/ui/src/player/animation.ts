// Deterministic animation helpers of the preview player: range
// interpolation (the renderer's, held at the end values outside the points)
// and a damped spring. Every value depends only on the frame it is asked for
// (no wall clock, no accumulated state), so a seek shows exactly what playing
// up to that frame would have shown.
import { spring as springProgress } from '../../../renderer-runtime/scripts/lib/timing.mjs';

export { interpolate } from '../../../renderer-runtime/scripts/lib/effectMath.mjs';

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
