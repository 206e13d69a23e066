// The overlay drawings of scene.mjs drawn as the render draws them
// (@napi-rs/canvas with the runtime's faces), and the page that draws them
// in a browser: writes into <out folder> the page, the runtime's drawing
// modules and faces it imports, reference.json (the reference's widths and
// looks) and reference-<drawing>.png, and prints the folder.
// usage: node reference.mjs <renderer runtime folder> <out folder>
import { cpSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { drawScenes, lookOf } from './scene.mjs';

const [runtimeDir, outArg] = process.argv.slice(2);
const lib = path.join(path.resolve(runtimeDir), 'scripts', 'lib');
const load = (file) => import(pathToFileURL(path.join(lib, file)).href);
await load('canvasFonts.mjs');
const [{ createCanvas }, { captionItems }, { captionDrawer }, { drawEffect, effectContext }] = await Promise.all(
  ['canvasFactory.mjs', 'captionMotion.mjs', 'captionDrawing.mjs', 'effects/draw.mjs'].map(load));

const out = path.resolve(outArg);
mkdirSync(out, { recursive: true });
const here = path.dirname(fileURLToPath(import.meta.url));
for (const file of ['index.html', 'page.mjs', 'scene.mjs']) cpSync(path.join(here, file), path.join(out, file));
cpSync(lib, path.join(out, 'lib'), { recursive: true });
cpSync(path.join(path.resolve(runtimeDir), 'fonts'), path.join(out, 'fonts'), { recursive: true });

const { widths, scenes } = drawScenes({ captionItems, captionDrawer, drawEffect, effectContext, createCanvas });
const looks = {};
for (const [name, canvas] of Object.entries(scenes)) {
  looks[name] = lookOf(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height));
  writeFileSync(path.join(out, `reference-${name}.png`), canvas.toBuffer('image/png'));
}
writeFileSync(path.join(out, 'reference.json'), JSON.stringify({ widths, looks }));
console.log(out);
