// Where the drawings get their scratch canvases: the render installs
// @napi-rs/canvas (canvasFonts.mjs), the editor's preview the browser's. The
// drawing modules import only this, so the same files draw in both.
let make = null;

/** Installs `(w, h) => canvas`, a canvas with a 2D context of that size. */
export function setCanvasFactory(factory) {
  make = factory;
}

/** A new w x h canvas of the installed kind. */
export function createCanvas(w, h) {
  if (!make) throw new Error('no canvas factory is installed: import canvasFonts.mjs in the render, or install the browser canvas first');
  return make(w, h);
}
