// The faces the editor's CSS names, registered with the 2D canvas under
// those names from the runtime's own fonts folder, on import: every module
// that draws text on the canvas imports this first.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { GlobalFonts } from '@napi-rs/canvas';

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
