import { describe, expect, it } from 'vitest';
import { compileTimeline } from '../editor/model';
import { testSegment, testSpec } from '../test/editSpec';
import { seriesScenes } from './PreviewComposition';
import { staticFile } from './VideoScene';

describe('video track of the preview', () => {
  it('lengthens a scene by the transition after it and ignores one after the last scene', () => {
    const spec = testSpec({
      segments: [testSegment('s1'), testSegment('s2', { targetDurationMs: 4000 }), testSegment('s3')],
      transitions: [
        { id: 't1', type: 'radar_clock_wipe', afterSegmentId: 's1', durationMs: 500 },
        { id: 't3', type: 'game_slide_cut', afterSegmentId: 's3', durationMs: 500 },
      ],
    });
    const scenes = seriesScenes(compileTimeline(spec));
    expect(scenes.map((s) => [s.key, s.from, s.durationFrames, s.exit?.presentation.id, s.exit?.durationFrames])).toEqual([
      ['s1-video', 0, 90, 'clock-wipe', 15],
      ['s2-video', 90, 120, undefined, undefined],
      ['s3-video', 210, 90, undefined, undefined],
    ]);
  });
});

describe('source addresses', () => {
  it.each([
    ['http://127.0.0.1:4312/media/abc', 'http://127.0.0.1:4312/media/abc'],
    ['asset://localhost/%2Fhome%2Fa.mp4', 'asset://localhost/%2Fhome%2Fa.mp4'],
    ['audio/demo-beat.wav', '/audio/demo-beat.wav'],
    ['/brand/logo.png', '/brand/logo.png'],
  ])('%s loads from %s', (src, want) => {
    expect(staticFile(src)).toBe(want);
  });
});
