// The render's 2D canvas: @napi-rs/canvas installed as the drawings' canvas
// factory, and the faces the editor's CSS names registered with it under
// those names from the runtime's own fonts folder, on import. Every render
// module that draws on the canvas imports this first.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { createCanvas, GlobalFonts } from '@napi-rs/canvas';

import { setCanvasFactory } from './canvasFactory.mjs';

setCanvasFactory(createCanvas);

const FACES = [
  ['inter-latin-wght-normal.woff2', ['Inter Variable', 'Inter']],
  ['anton-latin-400-normal.woff2', ['Anton']],
  ['bebas-neue-latin-400-normal.woff2', ['Bebas Neue']],
  ['bangers-latin-400-normal.woff2', ['Bangers']],
];

const FONTS_DIR = fileURLToPath(new URL('../../fonts/', import.meta.url));
for (const [file, families] of FACES) {
  const at = FONTS_DIR + file;
  if (existsSync(at)) for (const family of families) GlobalFonts.registerFromPath(at, family);
}
