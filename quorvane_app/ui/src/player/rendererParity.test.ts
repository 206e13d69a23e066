// The shipped renderer lays out scenes as the preview does: the preview takes
// its numbers (output size, scene spans and source speed, transitions'
// timing, camera path, crops, layout layers) from the renderer's own modules,
// and draws effects, transition overlays, captions and the intro title with
// the renderer's own drawings. What the editor still declares itself is the
// list of layouts it offers (with their labels), held to the renderer's here.
import { describe, expect, it } from 'vitest';
import * as rl from '../../../renderer-runtime/scripts/lib/layout.mjs';
import { LAYOUT_PRESETS } from './layouts';

describe('the renderer lays out scenes as the preview does', () => {
  it('knows every layout the editor offers, and no other', () => {
    expect(LAYOUT_PRESETS.map((p) => p.id)).toEqual(Object.keys(rl.LAYOUT_PRESETS));
  });
});
