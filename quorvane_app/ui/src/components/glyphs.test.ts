import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { describe, expect, it } from 'vitest';
import { GLYPHS } from './glyphs';
import { glyphPath, type IconShape } from './glyphPath';

const iconSet = fileURLToPath(new URL('../../node_modules/lucide-react/dist/esm/', import.meta.url));
const exportsList = readFileSync(`${iconSet}lucide-react.mjs`, 'utf8').split('\n');

async function iconShapes(icon: string): Promise<IconShape[]> {
  const line = exportsList.find((l) => l.includes(`default as ${icon},`) || l.includes(`default as ${icon} }`));
  const file = /from '\.\/(icons\/[^']+)'/.exec(line ?? '')?.[1];
  if (!file) throw new Error(`no icon ${icon} in the icon set`);
  return ((await import(pathToFileURL(iconSet + file).href)) as { __iconData: { node: IconShape[] } }).__iconData.node;
}

describe('glyphPath', () => {
  it.each<[string, IconShape[], string]>([
    ['a rounded rectangle goes round its corners', [['rect', { x: '3', y: '3', width: '18', height: '18', rx: '2' }]],
      'M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1 -2 2h-14a2 2 0 0 1 -2 -2v-14a2 2 0 0 1 2 -2z'],
    ['a square rectangle', [['rect', { x: '1', y: '2', width: '3', height: '4' }]], 'M1 2h3v4h-3z'],
    ['a circle is two half arcs', [['circle', { cx: '12', cy: '12', r: '10' }]], 'M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0z'],
    ['a line', [['line', { x1: '1', y1: '2', x2: '3', y2: '4' }]], 'M1 2L3 4'],
    // A path's opening "m" stays absolute, and the pairs after it relative
    // lines, behind another subpath.
    ['an opening m and its pairs', [['path', { d: 'M1 1h2' }], ['path', { d: 'm9 18 6-6-6-6' }]], 'M1 1h2M9 18l6-6-6-6'],
    ['an opening m before a command', [['path', { d: 'm.5 1.5h2' }]], 'M.5 1.5h2'],
  ])('%s', (_name, shapes, path) => expect(glyphPath(shapes)).toBe(path));
});

describe('glyphs', () => {
  it('each draws the shapes of its icon in the icon set', async () => {
    for (const [glyph, [icon, path]] of Object.entries(GLYPHS)) {
      expect(path, `${glyph} (${icon})`).toBe(glyphPath(await iconShapes(icon)));
    }
  });
});
