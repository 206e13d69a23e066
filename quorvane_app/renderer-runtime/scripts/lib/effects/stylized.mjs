// Overlay effects drawn with the 2D canvas: signal break, loot shine, shockwave,
// manga speed tunnel, anime flame wipe, comic halftone, light leak, pixel
// dissolve, thermal killcam, CRT signal break and the rank card. See index.mjs
// for the drawing rules.
export const DRAW = {};
