// Overlay effects as the editor draws them, one table of drawing functions.
//
// A drawing function `(g, c) => void` paints one frame of one effect item on
// `g`, a 2D canvas context of the composition's size (c.w × c.h), cleared to
// transparent with the identity transform, in composition pixels. `c` holds
// what the editor's effect view computes: { item, t (frame within the item),
// d (its frames), fps, w, h, color, accent, power, p (the item's params) }.
// The item's opacity envelope and its blending (screen, or normal for the
// opaque kinds) are applied by the caller, not here.
//
// The faces the editor's CSS names are registered under those names before
// anything is drawn (canvasFonts.mjs).
import '../canvasFonts.mjs';

import { createCanvas } from '@napi-rs/canvas';

import { NORMAL_BLEND, accentOf, effectColor, effectOpacity, effectPower } from '../effectMath.mjs';
import { DRAW as FLASH } from './flash.mjs';
import { DRAW as HUD } from './hud.mjs';
import { DRAW as STYLIZED } from './stylized.mjs';

export const DRAW = { ...FLASH, ...HUD, ...STYLIZED };

/** Whether the render draws effect type `type` on the canvas. */
export function drawsEffect(type) {
  return Object.hasOwn(DRAW, type);
}

/** How an effect item's layer meets the picture: 'screen' (adds light) or 'normal' (covers it). */
export function effectBlend(item) {
  return NORMAL_BLEND.has(item.effectType) ? 'normal' : 'screen';
}

let surface = null;

// The one canvas every layer is drawn on, remade only when the size changes.
function canvasOf(w, h) {
  if (!surface || surface.width !== w || surface.height !== h) {
    const canvas = createCanvas(w, h);
    surface = { canvas, g: canvas.getContext('2d'), width: w, height: h, empty: Buffer.alloc(w * h * 4) };
  }
  return surface;
}

/**
 * The raw RGBA frames (w × h) of an effect item's layer at output frames
 * [from, to), one Buffer each: for a screen layer its colour premultiplied by
 * its alpha and the item's opacity over black (screening that is screening
 * the layer at that opacity), for a normal layer straight RGBA with the
 * opacity in the alpha. Frames where the layer is not seen are all zeros,
 * which leave the picture as it is in either blending.
 */
export function* effectLayerFrames(item, { w, h, fps, from, to }) {
  const draw = DRAW[item.effectType];
  const screen = effectBlend(item) === 'screen';
  const c = { item, t: 0, d: item.durationFrames, fps, w, h, color: effectColor(item), accent: accentOf(item), power: effectPower(item),
    p: item.params ?? {} };
  for (let f = from; f < to; f++) {
    const t = f - item.startFrame;
    const opacity = draw ? effectOpacity(item, t, fps) : 0;
    const { canvas, g, empty } = canvasOf(w, h);
    if (!(opacity > 0)) {
      yield empty;
      continue;
    }
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 1;
    g.globalCompositeOperation = 'source-over';
    g.clearRect(0, 0, w, h);
    g.save();
    draw(g, { ...c, t });
    g.restore();
    // The layer's opacity applies to it as a whole, as CSS opacity does to a group.
    if (opacity < 1) {
      g.globalCompositeOperation = 'destination-in';
      g.fillStyle = `rgba(0,0,0,${opacity})`;
      g.fillRect(0, 0, w, h);
    }
    if (screen) {
      g.globalCompositeOperation = 'destination-over';
      g.fillStyle = '#000000';
      g.fillRect(0, 0, w, h);
      g.globalCompositeOperation = 'source-over';
      yield canvas.data();
    } else {
      g.globalCompositeOperation = 'source-over';
      const { data } = g.getImageData(0, 0, w, h);
      yield Buffer.from(data.buffer, data.byteOffset, data.byteLength);
    }
  }
}
