// Overlay effects, one table of drawing functions, shared by the render and
// the editor's preview (which draws them on a canvas over its player).
//
// A drawing function `(g, c) => void` paints one frame of one effect item on
// `g`, a 2D canvas context of the composition's size (c.w × c.h), cleared to
// transparent with the identity transform, in composition pixels. `c` holds
// { item, t (frame within the item), d (its frames), fps, w, h, color,
// accent, power, p (the item's params) }. The item's opacity envelope and
// its blending (screen, or normal for the opaque kinds) are applied by the
// caller, not here: both the render and the preview lay the drawn layer
// as a whole at that opacity.
//
// Scratch canvases come from canvasFactory.mjs; text is drawn in the faces
// the caller has made known to its canvas.
import { accentOf, effectColor, effectPower } from '../effectMath.mjs';
import { DRAW as FLASH } from './flash.mjs';
import { DRAW as HUD } from './hud.mjs';
import { DRAW as STYLIZED } from './stylized.mjs';

export const DRAW = { ...FLASH, ...HUD, ...STYLIZED };

/** Whether effect type `type` has a drawing. */
export function drawsEffect(type) {
  return Object.hasOwn(DRAW, type);
}

/** What every frame of `item`'s drawing reads, at frame 0. */
export function effectContext(item, { w, h, fps }) {
  return { item, t: 0, d: item.durationFrames, fps, w, h, color: effectColor(item), accent: accentOf(item), power: effectPower(item), p: item.params ?? {} };
}

/**
 * Draws frame t of the effect of context `c` on `g` (w × h), cleared first;
 * `scale` is canvas pixels per composition pixel. False when nothing draws it.
 */
export function drawEffect(g, c, t, scale = 1) {
  const draw = DRAW[c.item.effectType];
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.globalAlpha = 1;
  g.globalCompositeOperation = 'source-over';
  g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  if (!draw) return false;
  g.save();
  g.scale(scale, scale);
  draw(g, { ...c, t });
  g.restore();
  return true;
}
