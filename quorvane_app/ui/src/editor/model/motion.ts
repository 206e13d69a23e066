// Motion helpers of the editor's drawings: the spring, the range
// interpolation the caption and effect math use, and small parameter readers.
// They are the renderer's own, so the preview moves as the render does.
// Nothing here reads a clock or Math.random.
export { clamp, num, spring, text, type SpringConfig } from '../../../../renderer-runtime/scripts/lib/timing.mjs';
export { interpolate } from '../../../../renderer-runtime/scripts/lib/effectMath.mjs';
export { decay } from '../../../../renderer-runtime/scripts/lib/captionMotion.mjs';
