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

import { accentOf, effectColor, effectOpacity, effectPower } from '../effectMath.mjs';
import { DRAW as FLASH } from './flash.mjs';
import { DRAW as HUD } from './hud.mjs';
import { DRAW as STYLIZED } from './stylized.mjs';

export const DRAW = { ...FLASH, ...HUD, ...STYLIZED };

/** Whether the render draws effect type `type` on the canvas. */
export function drawsEffect(type) {
  return Object.hasOwn(DRAW, type);
}

let surfaces = null;
let drawing = 0;

// The two canvases every layer is drawn on (one item's drawing, and the
// stream's frame it is laid into), remade only when the size changes and
// let go once no stream is being drawn.
function canvasesOf(w, h) {
  if (!surfaces || surfaces.w !== w || surfaces.h !== h) {
    const [item, frame] = [createCanvas(w, h), createCanvas(w, h)];
    surfaces = { w, h, item, g: item.getContext('2d'), frame, f: frame.getContext('2d'), empty: Buffer.alloc(w * h * 4) };
  }
  return surfaces;
}

/**
 * The raw RGBA frames (w × h) of one layer stream, one Buffer a frame over
 * its spans' output frames in order. A stream holds items of one blending
 * ({ blend, items: [{ item }], spans: [[from, to]] }); where several are seen
 * at once they are laid together in their order, each as a whole at its
 * opacity, as CSS lays sibling layers. A screen stream is the items' light
 * screened together over black (screening it over the picture screens each
 * item in turn, screening being associative); a normal stream is straight
 * RGBA with the items laid over each other. A frame where nothing is seen is
 * all zeros, which leaves the picture as it is in either blending.
 */
export function* effectStreamFrames(stream, { w, h, fps }) {
  const screen = stream.blend === 'screen';
  const parts = stream.items.map(({ item }) => ({
    item, draw: DRAW[item.effectType],
    c: { item, t: 0, d: item.durationFrames, fps, w, h, color: effectColor(item), accent: accentOf(item), power: effectPower(item), p: item.params ?? {} },
  }));
  drawing += 1;
  try {
    yield* spanFrames(stream, parts, screen, { w, h, fps });
  } finally {
    drawing -= 1;
    if (drawing === 0) surfaces = null;
  }
}

// The frames of a stream's spans, drawn on the shared canvases.
function* spanFrames(stream, parts, screen, { w, h, fps }) {
  for (const [from, to] of stream.spans) {
    for (let f = from; f < to; f++) {
      const { item: canvas, g, frame, f: out, empty } = canvasesOf(w, h);
      let drawn = false;
      for (const part of parts) {
        const t = f - part.item.startFrame;
        if (!part.draw || t < 0 || t >= part.item.durationFrames) continue;
        const opacity = effectOpacity(part.item, t, fps);
        if (!(opacity > 0)) continue;
        if (!drawn) {
          out.setTransform(1, 0, 0, 1, 0, 0);
          out.globalAlpha = 1;
          out.globalCompositeOperation = 'source-over';
          out.clearRect(0, 0, w, h);
          if (screen) {
            out.fillStyle = '#000000';
            out.fillRect(0, 0, w, h);
          }
          drawn = true;
        }
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.globalAlpha = 1;
        g.globalCompositeOperation = 'source-over';
        g.clearRect(0, 0, w, h);
        g.save();
        part.draw(g, { ...part.c, t });
        g.restore();
        // The item's opacity applies to it as a whole, as CSS opacity does to a group.
        out.globalAlpha = opacity;
        out.globalCompositeOperation = screen ? 'screen' : 'source-over';
        out.drawImage(canvas, 0, 0);
      }
      if (!drawn) {
        yield empty;
      } else if (screen) {
        yield frame.data();
      } else {
        const { data } = out.getImageData(0, 0, w, h);
        yield Buffer.from(data.buffer, data.byteOffset, data.byteLength);
      }
    }
  }
}
