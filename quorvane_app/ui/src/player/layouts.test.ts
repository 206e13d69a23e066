import { describe, expect, it } from 'vitest';
import { audioVolumeAt, cameraAt, clampRect, clipTrim, cropRegion, fitCrop, layoutFramesAt, LAYOUT_PRESETS,
  normalizeLayoutId, presetFrames, roleLabel, type ReframeRecord } from './layouts';

const source = { width: 1920, height: 1080 };
const portrait = { width: 1080, height: 1920 };

describe('layout presets', () => {
  it.each([
    ['full', 'fullscreen'], ['fit', 'blurred'], ['gaming-1', 'small-facecam'], ['gaming-2', 'split'], ['mosaic', 'mosaic'],
    ['no-such-layout', 'fullscreen'], [undefined, 'fullscreen'], [7, 'fullscreen'],
    // Names every object has are not layouts.
    ['toString', 'fullscreen'], ['constructor', 'fullscreen'], ['__proto__', 'fullscreen'],
  ])('layout id %s normalises to %s', (id, want) => {
    expect(normalizeLayoutId(id)).toBe(want);
  });

  it('every preset names its frames by role and carries the required roles', () => {
    for (const preset of LAYOUT_PRESETS) {
      expect(preset.frames.every((f) => f.id === f.role), preset.id).toBe(true);
      expect(preset.requiredRoles.every((r) => preset.frames.some((f) => f.role === r)), preset.id).toBe(true);
    }
    expect(['facecam-left', 'facecam-right', 'map'].map(roleLabel)).toEqual(['Facecam 1', 'Facecam 2', 'Map']);
  });

  it('keeps rectangles inside their frame', () => {
    expect(clampRect({ x: 0.9, y: -1, width: 0.5, height: 0.01 })).toEqual({ x: 0.5, y: 0, width: 0.5, height: 0.04 });
    expect(clampRect({ x: 0, y: 0, width: 3, height: NaN })).toEqual({ x: 0, y: 0, width: 1, height: 1 });
  });
});

describe('layout frames of a scene', () => {
  const splitFrames = [
    { id: 'facecam', role: 'facecam', outputRect: { x: 0, y: 0, width: 1, height: 0.4 }, sourceRegion: { x: 0.6, y: 0, width: 0.4, height: 0.3 } },
    { id: 'gameplay', role: 'gameplay', outputRect: { x: 0, y: 0.4, width: 1, height: 0.6 } },
  ];

  it('uses stored frames only for the layout they were arranged for', () => {
    const stale: ReframeRecord = { layoutPreset: 'fullscreen', frames: splitFrames };
    const { layout, frames } = layoutFramesAt(stale, 0);
    expect(layout.id).toBe('fullscreen');
    expect(frames.map((f) => [f.role, f.outputRect])).toEqual([['gameplay', { x: 0, y: 0, width: 1, height: 1 }]]);

    const own = layoutFramesAt({ layoutPreset: 'gaming-2', frames: splitFrames }, 0).frames;
    expect(own.map((f) => f.outputRect.height)).toEqual([0.4, 0.6]);
    expect(own[0]).toMatchObject({ fit: 'cover', mask: 'rect', zIndex: 1, sourceRegion: { x: 0.6, y: 0, width: 0.4, height: 0.3 } });
  });

  it('switches layout only inside a layout plan entry', () => {
    const r: ReframeRecord = { layoutPreset: 'fullscreen', layoutPlan: [{ startMs: 2000, endMs: 4000, layoutPreset: 'split' }] };
    expect([0, 1999, 2000, 3999, 4000].map((t) => layoutFramesAt(r, t).layout.id))
      .toEqual(['fullscreen', 'fullscreen', 'split', 'split', 'fullscreen']);
    expect(layoutFramesAt(undefined, 0).frames).toHaveLength(1);
  });

  it('takes source regions from stored frames, the detected regions, then the role defaults', () => {
    const primary = { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };
    const secondary = { x: 0.7, y: 0.05, width: 0.25, height: 0.25 };
    const storedFacecam = { x: 0.05, y: 0.6, width: 0.2, height: 0.3 };
    const byRole = (id: string, r: ReframeRecord) => Object.fromEntries(presetFrames(id, r).map((f) => [f.role, f.sourceRegion]));
    expect(byRole('mosaic', { primaryRegion: primary, secondaryRegion: secondary })).toEqual({
      facecam: secondary, map: { x: 0.72, y: 0.02, width: 0.26, height: 0.26 }, gameplay: primary,
    });
    expect(byRole('duo-split', { secondaryRegion: secondary, frames: [{ role: 'facecam', outputRect: primary, sourceRegion: storedFacecam }] }))
      .toEqual({ 'facecam-left': storedFacecam, 'facecam-right': secondary, gameplay: { x: 0, y: 0, width: 1, height: 1 } });
    expect(byRole('dual-facecam', {})).toEqual({
      gameplay: { x: 0, y: 0, width: 1, height: 1 },
      'facecam-left': { x: 0.02, y: 0.04, width: 0.27, height: 0.28 },
      'facecam-right': { x: 0.71, y: 0.04, width: 0.27, height: 0.28 },
    });
  });
});

describe('camera path', () => {
  const keys = [
    { atMs: 1000, focusX: 0.2, focusY: 0.5, zoom: 1, easing: 'linear' },
    { atMs: 0, focusX: 0, focusY: 0.5, zoom: 1 },
    { atMs: 2000, focusX: 1.4, focusY: 0.5, zoom: 0.5, easing: 'ease-in' },
    { atMs: NaN, focusX: 0.9, focusY: 0.9, zoom: 3 },
  ];
  it.each([
    { t: -100, want: { focusX: 0, focusY: 0.5, zoom: 1 } },
    { t: 500, want: { focusX: 0.1, focusY: 0.5, zoom: 1 } },
    // ease-in: cubic, halfway = 1/8 of the way from 0.2 to 1.4
    { t: 1500, want: { focusX: 0.35, focusY: 0.5, zoom: 1 } },
    { t: 5000, want: { focusX: 1, focusY: 0.5, zoom: 1 } },
  ])('at $t ms', ({ t, want }) => {
    const cam = cameraAt({ focusKeyframes: keys }, t);
    expect(cam.focusX).toBeCloseTo(want.focusX, 9);
    expect(cam.focusY).toBeCloseTo(want.focusY, 9);
    expect(cam.zoom).toBeCloseTo(want.zoom, 9);
  });
  it('without keyframes uses the reframe focus, clamped', () => {
    expect(cameraAt({ focusX: 2, focusY: -1, zoom: 0.3 }, 0)).toEqual({ focusX: 1, focusY: 0, zoom: 1 });
    expect(cameraAt(undefined, 0)).toEqual({ focusX: 0.5, focusY: 0.5, zoom: 1 });
  });
});

describe('crop rule', () => {
  it('zoom 2 on a landscape source in a portrait output crops 0.1582 x 0.5 around the focus, kept inside', () => {
    const centre = cropRegion(undefined, { focusX: 0.5, focusY: 0.5, zoom: 2 }, source, portrait);
    expect(centre.width).toBeCloseTo(0.1582, 4);
    expect(centre.height).toBe(0.5);
    expect(centre.x).toBeCloseTo(0.5 - 0.1582 / 2, 4);
    const edge = cropRegion(undefined, { focusX: 0.99, focusY: 0.9, zoom: 2 }, source, portrait);
    expect(edge.x + edge.width).toBeCloseTo(1, 9);
    expect(edge.y).toBe(0.5);
  });

  it('crops a tall region by width and stays inside it', () => {
    const region = { x: 0.7, y: 0.05, width: 0.1, height: 0.5 };
    const crop = cropRegion(region, { focusX: 0.75, focusY: 0.3, zoom: 1 }, source, { width: 1080, height: 614 });
    expect(crop.width).toBeCloseTo(0.1, 9);
    expect(crop.height).toBeCloseTo((0.1 * 1920) / ((1080 / 614) * 1080), 9);
    expect(crop.y).toBeGreaterThanOrEqual(0.05);
    expect(crop.y + crop.height).toBeLessThanOrEqual(0.55 + 1e-12);
  });

  it('fits crop pixels into the output by cover or contain', () => {
    const crop = { x: 0, y: 0, width: 1, height: 1 };
    const contain = fitCrop(crop, source, { width: 1000, height: 1000 }, 'contain');
    expect([contain.sw, contain.sh, contain.dh, contain.dy]).toEqual([1920, 1080, 562.5, 218.75]);
    expect([contain.dx, contain.dw]).toEqual([expect.closeTo(0, 9), expect.closeTo(1000, 9)]);
    const cover = fitCrop(crop, source, { width: 1000, height: 1000 }, 'cover');
    expect([cover.dw, cover.dh, cover.dx, cover.dy]).toEqual([expect.closeTo(1777.7778, 3), 1000, expect.closeTo(-388.8889, 3), 0]);
    expect(fitCrop({ x: 1, y: 1, width: 0.0001, height: 0.2 }, source, portrait, 'cover')).toMatchObject({ sx: 1919, sy: 1079, sw: 1, sh: 1 });
  });

  it('trims the source to whole frames at a positive rate', () => {
    expect(clipTrim({ sourceStartFrame: -3.2, sourceEndFrame: 0.2, playbackRate: 0 })).toEqual({ startFrame: 0, endFrame: 1, playbackRate: 1 });
    expect(clipTrim({ sourceStartFrame: 90.4, sourceEndFrame: 180.6, playbackRate: 1.5 })).toEqual({ startFrame: 90, endFrame: 181, playbackRate: 1.5 });
  });
});

describe('audio volume', () => {
  it('fades a 300-frame video linearly to silence over frames 256 to 300', () => {
    const item = { volume: 0.9 };
    expect(audioVolumeAt(255, 300, item)).toBe(0.9);
    expect(audioVolumeAt(256, 300, item)).toBeCloseTo((0.9 * 44) / 45, 9);
    expect(audioVolumeAt(278, 300, item)).toBeCloseTo((0.9 * 22) / 45, 9);
    expect(audioVolumeAt(300, 300, item)).toBe(0);
  });
  it('ducks inside a window, ends included, and fades a video shorter than the fade', () => {
    const item = { volume: 0.42, duckingWindows: [{ startFrame: 10, endFrame: 20, volume: 0.18 }] };
    expect([9, 10, 20, 21].map((r) => audioVolumeAt(r, 300, item))).toEqual([0.42, 0.18, 0.18, 0.42]);
    expect(audioVolumeAt(10, 20, { volume: 1 })).toBeCloseTo(0.5, 9);
  });
});
