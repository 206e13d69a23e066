// Text elements of every weight, and the intro title's "Impact", burnt in by
// libass from the renderer's fonts folder: each style finds the shipped face
// of its weight (libass's own log names the face it chose), so no face is
// thickened or swapped for another.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = path.resolve(process.argv[2]);
const { buildAss } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/ass.mjs')).href);

const cases = [
  { family: 'Inter', weight: 400, face: 'Inter-Regular' },
  { family: 'Inter', weight: 500, face: 'Inter-Medium' },
  { family: 'Inter', weight: 600, face: 'Inter-SemiBold' },
  { family: 'Inter', weight: 700, face: 'Inter-Bold' },
  { family: 'Inter', weight: 800, face: 'Inter-ExtraBold' },
  { family: 'Inter', weight: 900, face: 'Inter-Black' },
  { family: 'Inter', weight: 100, face: 'Inter-Thin' },
  { family: 'Impact', weight: 900, face: 'Anton-Regular' },
];
const elements = cases.map((c, i) => ({ type: i === cases.length - 1 ? 'intro_title' : 'text', enabled: true, text: 'CLUTCH ACE',
  startMs: 0, endMs: 1000, style: { fontFamily: c.family, fontWeight: c.weight } }));
const shipped = new Set(['inter', 'anton', 'bangers', 'bebas neue']);
const ass = buildAss({ elements, segments: [] }, 640, 360, (f) => shipped.has(String(f).toLowerCase()));

const dir = mkdtempSync(path.join(tmpdir(), 'render-fonts-'));
try {
  writeFileSync(path.join(dir, 'text.ass'), ass);
  const ffmpeg = path.join(runtime, 'bin/ffmpeg');
  const r = spawnSync(ffmpeg, ['-nostdin', '-v', 'debug', '-f', 'lavfi', '-i', 'color=black:s=640x360:d=0.1',
    '-vf', `subtitles=filename=text.ass:fontsdir=${path.join(runtime, 'fonts')}`, '-frames:v', '1', '-f', 'null', '-'],
  { cwd: dir, encoding: 'utf8' });
  assert.equal(r.status, 0, r.error?.message ?? r.stderr.slice(-2000));
  // "fontselect: (<name>, <weight>, <italic>) -> <face>, <index>, <PostScript name>"
  const chosen = [...r.stderr.matchAll(/fontselect: \((.+), (\d+), \d+\) -> ([^,]+),/g)];
  const styles = ass.split('\n').filter((l) => l.startsWith('Style: '));
  assert.equal(styles.length, cases.length);
  for (const [i, c] of cases.entries()) {
    const [name, bold] = [styles[i].split(',')[1], styles[i].split(',')[7]];
    const weight = bold === '-1' ? 700 : 400;
    const line = chosen.find((m) => m[1] === name && Number(m[2]) === weight);
    assert.ok(line, `${c.family} ${c.weight}: no face chosen for ${name} ${weight} among ${chosen.map((m) => m[3]).join(' ')}`);
    assert.equal(line[3], c.face, `${c.family} ${c.weight}`);
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
console.log(`render fonts: ${cases.length} faces passed`);
