// Font names from a spec reach the ASS script as one Style field each: a
// line break or other control character in a caption's or an element's font
// family never adds a line to the script or a field to the style.
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const runtime = process.argv[2];
const { buildAss } = await import(pathToFileURL(path.join(runtime, 'scripts/lib/ass.mjs')).href);

const cases = [
  { family: 'Bebas Neue', want: 'Bebas Neue' },
  { family: 'Evil\n[Script Info]\nPlayResX: 1', want: 'Evil[Script Info]PlayResX: 1' },
  { family: 'A\r\nStyle: X,Arial', want: 'AStyle: X Arial' },
  { family: 'Tab\there\u0000\u001b\u007f\u0085', want: 'Tabhere' },
  { family: '\n\r\t', want: 'Sans' },
];
for (const { family, want } of cases) {
  const spec = {
    captions: [{ enabled: true, presetId: 'popular-02-singback-green', overrides: { fontFamily: family },
      items: [{ text: 'nice shot', startMs: 0, endMs: 900 }] }],
    elements: [{ type: 'text', enabled: true, text: 'GG', startMs: 0, endMs: 900, style: { fontFamily: family } }],
  };
  const ass = buildAss(spec, 1080, 1920);
  const lines = ass.split('\n');
  const styles = lines.filter((l) => l.startsWith('Style: '));
  assert.deepEqual(styles.map((l) => l.split(',')[1]), [want, want], JSON.stringify(family));
  for (const l of styles) assert.equal(l.split(',').length, 23, l);
  assert.equal(lines.filter((l) => l === '[Script Info]').length, 1);
  assert.equal(lines.filter((l) => l.startsWith('PlayResX:')).length, 1);
  assert.ok(!/[\u0000-\u0009\u000b-\u001f\u007f]/.test(ass), 'no control character but the line feeds');
}
console.log(`ass font names: ${cases.length} cases passed`);
