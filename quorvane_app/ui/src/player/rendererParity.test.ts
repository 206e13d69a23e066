// The shipped renderer lays out scenes as the preview does. The preview takes
// its numbers (timing, camera path, effects, captions) from the renderer's own
// modules; the layout frames are still built twice, in the reframe
// inspector's record shape and in the renderer's, so they are held together
// here over every preset.
import { describe, expect, it } from 'vitest';
import * as rl from '../../../renderer-runtime/scripts/lib/layout.mjs';
import { LAYOUT_PRESETS, layoutFramesAt } from './layouts';

const shape = (frames: ReturnType<typeof layoutFramesAt>['frames']) => [...frames].sort((a, b) => a.zIndex - b.zIndex)
  .map((f) => [f.role, f.outputRect, f.fit, f.mask, f.borderRadius, f.borderWidth, f.zIndex, f.sourceRegion]);
const runtimeShape = (reframe: unknown) => rl.sceneFrames(reframe).frames
  .map((f) => [f.role, f.rect, f.fit, f.mask, f.borderRadius, f.borderWidth, f.z, f.region]);

describe('the renderer lays out scenes as the preview does', () => {
  it('knows the same presets and draws the same frames for each', () => {
    expect(Object.keys(rl.LAYOUT_PRESETS)).toEqual(LAYOUT_PRESETS.map((p) => p.id));
    const regions = { primaryRegion: { x: 0.1, y: 0, width: 0.8, height: 1 }, secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 } };
    for (const preset of LAYOUT_PRESETS) {
      const reframe = { layoutPreset: preset.id, ...regions };
      expect(runtimeShape(reframe), preset.id).toEqual(shape(layoutFramesAt(reframe, 0).frames));
    }
    // An id that is no layout draws fullscreen on both sides.
    for (const layoutPreset of ['no-such-layout', 'toString', 'constructor']) {
      expect(runtimeShape({ layoutPreset }), layoutPreset).toEqual(shape(layoutFramesAt({ layoutPreset }, 0).frames));
    }
  });

  it('draws frames stored for the layout as stored, and ignores ones stored for another', () => {
    const frames = [
      { id: 'g', role: 'gameplay', outputRect: { x: 0, y: 0, width: 1, height: 1 } },
      { id: 'f', role: 'facecam', outputRect: { x: 0.1, y: 0.6, width: 0.3, height: 0.2 }, mask: 'circle', borderWidth: 5, zIndex: 3,
        sourceRegion: { x: 0.5, y: 0.5, width: 0.2, height: 0.2 } }];
    for (const layoutPreset of ['small-facecam', 'split', 'mosaic']) {
      const stored = { layoutPreset, frames };
      expect(runtimeShape(stored), layoutPreset).toEqual(shape(layoutFramesAt(stored, 0).frames));
    }
  });
});
