// The render's effect layers: the shared drawings (draw.mjs) drawn frame by
// frame on @napi-rs/canvas into raw RGBA streams for ffmpeg.
//
// The faces the editor's CSS names are registered, and the canvas factory
// installed, before anything is drawn (canvasFonts.mjs).
import '../canvasFonts.mjs';

import { createCanvas } from '@napi-rs/canvas';

import { effectOpacity } from '../effectMath.mjs';
import { drawEffect, drawsEffect, effectContext } from './draw.mjs';

export { drawsEffect };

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
  const parts = stream.items.map(({ item }) => ({ item, c: effectContext(item, { w, h, fps }) }));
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
        if (!drawsEffect(part.item.effectType) || t < 0 || t >= part.item.durationFrames) continue;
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
        drawEffect(g, part.c, t);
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
