import { describe, expect, it } from 'vitest';
import { testSegment, testSpec } from '../../test/editSpec';
import { compileTimeline, msToFrames } from './compileTimeline';
import type { AudioItem, CaptionTimelineItem, EffectItem, RealVideoSegmentItem, SyntheticSegmentItem } from './timeline';
import type { VideoSpec } from './videoSpec';

const track = <K extends string>(spec: VideoSpec, id: K) => compileTimeline(spec).tracks.find((t) => t.id === id)!;

describe('frames and scenes', () => {
  it('converts every duration on its own, halves rounded up', () => {
    expect([msToFrames(16.5, 30) /* 0.495 */, msToFrames(50, 30) /* 1.5 */, msToFrames(-50, 30) /* -1.5 */]).toEqual([0, 2, -1]);
    // 3 x 1050 ms at 30 fps: 31.5 frames each rounds to 32, so 96, not the 95 of the summed time.
    const spec = testSpec({ segments: ['a', 'b', 'c'].map((id) => testSegment(id, { targetDurationMs: 1050 })) });
    const timeline = compileTimeline(spec);
    expect(timeline.durationFrames).toBe(96);
    expect(timeline.tracks[0].items.map((i) => i.startFrame)).toEqual([0, 32, 64]);
  });

  it('3000 + 4000 ms at 30 fps: 210 frames, the second scene at 90', () => {
    const timeline = compileTimeline(testSpec());
    expect(timeline.durationFrames).toBe(210);
    expect(timeline.tracks.map((t) => [t.id, t.layer])).toEqual([
      ['video', 10], ['music', 20], ['effects', 40], ['subtitles', 50], ['transitions', 52], ['elements', 55], ['hud-overlay', 60],
    ]);
    expect(timeline.tracks[0].items.map((i) => [i.id, i.startFrame, i.durationFrames])).toEqual([['s1-video', 0, 90], ['s2-video', 90, 120]]);
    expect(track(testSpec({ brand: { ...testSpec().brand, hudEnabled: true } }), 'hud-overlay').items)
      .toEqual([{ id: 'hud-overlay', kind: 'hud_overlay', startFrame: 0, durationFrames: 210 }]);
  });

  it('plays a source with an address as video, anything else as a drawn scene', () => {
    const withSrc = testSpec({ sourceMedia: [{ ...testSpec().sourceMedia[0], src: 'http://127.0.0.1:9/v' }] });
    withSrc.segments[1].sourceEndMs = 12_000; // 60 source frames over 120: half speed
    const [a, b] = track(withSrc, 'video').items as RealVideoSegmentItem[];
    expect([a.kind, a.src, a.sourceStartFrame, a.sourceEndFrame, a.playbackRate, a.sourceWidth]).toEqual(['real_video_segment', 'http://127.0.0.1:9/v', 0, 90, 1, 1920]);
    expect([b.sourceStartFrame, b.sourceEndFrame, b.playbackRate]).toEqual([300, 360, 0.5]);

    const drawn = testSpec();
    drawn.segments[0].markers = [{ id: 'm', type: 'kill', atMs: 1500, label: 'DOWN' }];
    const scene = track(drawn, 'video').items[0] as SyntheticSegmentItem;
    expect([scene.kind, scene.localMarkers]).toEqual(['synthetic_segment', [{ type: 'kill', atFrame: 45, label: 'DOWN' }]]);
  });

  it('lays a scene out as the render does: at least a frame, the source range without a target, the source at its ms per output ms', () => {
    // [source start, source end, target] -> [frames, playbackRate]
    const cases: [number, number, number | undefined, number, number][] = [
      [0, 3000, 3000, 90, 1],
      // 30 source frames over 30: the render plays the 1010 ms 1 % faster.
      [0, 1010, 1000, 30, 1.01],
      [500, 2500, undefined, 60, 1],
      [500, 2500, 0, 60, 1],
      [0, 3000, 10, 1, 300],
    ];
    for (const [sourceStartMs, sourceEndMs, targetDurationMs, frames, rate] of cases) {
      const spec = testSpec({ sourceMedia: [{ ...testSpec().sourceMedia[0], src: 'http://127.0.0.1:9/v' }],
        segments: [testSegment('a', { sourceStartMs, sourceEndMs, targetDurationMs: targetDurationMs as number }), testSegment('b')] });
      const timeline = compileTimeline(spec);
      const [a, b] = timeline.tracks[0].items as RealVideoSegmentItem[];
      expect([targetDurationMs, a.durationFrames, a.playbackRate, b.startFrame, timeline.durationFrames])
        .toEqual([targetDurationMs, frames, rate, frames, frames + 90]);
    }
  });

  it('compiles a spec whose optional parts are missing', () => {
    const bare = { ...testSpec(), brand: undefined, elements: undefined, transitions: undefined, soundEffects: undefined, captions: undefined } as unknown as VideoSpec;
    bare.segments = [{ ...testSegment('only'), markers: undefined, effects: undefined, palette: undefined } as unknown as VideoSpec['segments'][0]];
    const timeline = compileTimeline(bare);
    expect([timeline.durationFrames, timeline.tracks.map((t) => t.items.length)]).toEqual([90, [1, 0, 0, 0, 0, 0, 0]]);
  });

  it('sizes the output by format', () => {
    const cases: [string, number, number][] = [['9:16', 1080, 1920], ['16:9', 1920, 1080], ['1:1', 1080, 1080], ['4:5', 1080, 1350], ['weird', 1080, 1920]];
    for (const [format, w, h] of cases) expect([format, compileTimeline(testSpec({ format })).width, compileTimeline(testSpec({ format })).height]).toEqual([format, w, h]);
    const original = testSpec({ format: 'original', sourceMedia: [{ ...testSpec().sourceMedia[0], width: 2560, height: 1440 }] });
    expect([compileTimeline(original).width, compileTimeline(original).height]).toEqual([2560, 1440]);
    // The render encodes even sizes.
    const odd = testSpec({ format: 'original', sourceMedia: [{ ...testSpec().sourceMedia[0], width: 1279, height: 719 }] });
    expect([compileTimeline(odd).width, compileTimeline(odd).height]).toEqual([1280, 720]);
    expect(compileTimeline(testSpec({ format: 'original', sourceMedia: [] })).width).toBe(1920);
  });
});

describe('effects', () => {
  const spec = testSpec();
  spec.segments[1].markers = [{ id: 'm1', type: 'hook', atMs: 100, label: 'hook' }, { id: 'm2', type: 'kill', atMs: 900, label: 'TRIPLE' }];
  spec.segments[1].effects = [
    { id: 'e1', type: 'freeze_frame', startMs: 1000, durationMs: 500 },
    { id: 'e2', type: 'replay_badge', startMs: 0, durationMs: 10 },
    { id: 'e3', type: 'kill_caption', startMs: 0, durationMs: 0 },
    { id: 'e4', type: 'glitch_text', startMs: 0, durationMs: 300 },
    { id: 'e5', type: 'flash_white', startMs: 0, durationMs: 300 },
    { id: 'e6', type: 'speed_lines', startMs: 0, durationMs: 300, params: { label: 'GO', color: '#ABCDEF', strength: 0 } },
    { id: 'e7', type: 'thermal_killcam', startMs: 0, durationMs: 300, params: { label: 7, strength: '5' } },
    { id: 'e8', type: 'made_up', startMs: 0, durationMs: 300 },
  ];
  const items = track(spec, 'effects').items as EffectItem[];

  it('places and labels each type; unknown types produce nothing', () => {
    expect(items.map((i) => [i.id, i.effectType, i.startFrame, i.durationFrames, i.label, i.color, i.strength])).toEqual([
      ['e1', 'replay_badge', 120, 15, 'FREEZE FRAME', '#333333', undefined],
      ['e2', 'replay_badge', 90, 1, 'REPLAY', '#333333', undefined],
      ['e3', 'kill_caption', 90, 1, 'TRIPLE', '#333333', undefined],
      ['e4', 'glitch_text', 90, 9, 'Scene s2', '#111111', undefined],
      ['e5', 'flash_white', 90, 9, undefined, '#333333', 3],
      ['e6', 'speed_lines', 90, 9, 'GO', '#ABCDEF', 0],
      ['e7', 'thermal_killcam', 90, 9, 'TRIPLE', '#111111', 3],
    ]);
    expect(items.every((i) => i.segmentId === 's2')).toBe(true);
    expect(items[5].params).toEqual({ label: 'GO', color: '#ABCDEF', strength: 0 });
  });
});

describe('captions', () => {
  const withItems = (items: VideoSpec['captions'][0]['items'], over: Partial<VideoSpec['captions'][0]> = {}) =>
    testSpec({ captions: [{ ...testSpec().captions[0], items, ...over }] });
  const words = [{ text: 'one', startMs: 1000, endMs: 1400 }, { text: 'two', startMs: 1400, endMs: 2000 }];

  it('an entry lead of 6 moves the start to 24 and lengthens to 36, words shifted by 6; cut to the start', () => {
    const spec = withItems([{ text: 'one two', startMs: 1000, endMs: 2000, words }, { text: 'early', startMs: 100, endMs: 600 }],
      { overrides: { entryLeadFrames: 6 } });
    const [a, b] = track(spec, 'subtitles').items as CaptionTimelineItem[];
    expect([a.id, a.startFrame, a.durationFrames]).toEqual(['main-1000', 24, 36]);
    expect(a.words.map((w) => [w.startFrame, w.durationFrames])).toEqual([[6, 12], [18, 18]]);
    expect([b.startFrame, b.durationFrames]).toEqual([0, 18]);
  });

  it('merges preset, track, item params and overrides; a legacy item style resolves alone', () => {
    const spec = withItems([
      { text: 'a', startMs: 0, endMs: 500, params: { fontSize: 90 }, overrides: { fontSize: 99, emoji: 'x' }, emphasis: 1 as unknown as boolean },
      { text: 'b', startMs: 500, endMs: 900, styleId: 'karaoke_neon', params: { speedFrames: 5 } },
      { text: 'hidden', startMs: 0, endMs: 900, enabled: false },
    ], { overrides: { textColor: '#00FF00' }, styleId: 'old_track_style' });
    const [a, b] = track(spec, 'subtitles').items as CaptionTimelineItem[];
    expect([a.presetId, a.params.fontSize, a.params.textColor, a.params.fontFamily, a.emphasis, a.legacyStyleId])
      .toEqual(['popular-01-hook-bubble', 99, '#00FF00', 'Bebas Neue', true, 'old_track_style']);
    expect([b.templateId, b.presetId, b.params.speedFrames, b.params.textColor, b.legacyStyleId])
      .toEqual(['typewriter', 'clean-type', 5, '#F8FAFC', 'karaoke_neon']);
    expect(track(withItems(words, { enabled: false }), 'subtitles').items).toEqual([]);
  });

  it('raises the resolution errors', () => {
    expect(() => compileTimeline(withItems([], { templateId: 'nope' }))).toThrow('CAPTION_TEMPLATE_NOT_FOUND: nope');
  });
});

describe('transitions, sounds and music', () => {
  it('a 500 ms transition after the first scene starts at 83 with length 15; after the last or an unknown scene it is dropped', () => {
    const spec = testSpec({ transitions: [
      { id: 't1', type: 'hud_wipe_cut', afterSegmentId: 's1', durationMs: 500 },
      { id: 't2', type: 'hud_wipe_cut', afterSegmentId: 's2', durationMs: 500 },
      { id: 't3', type: 'hud_wipe_cut', afterSegmentId: 'gone', durationMs: 500 },
    ] });
    expect(track(spec, 'transitions').items).toEqual([
      { id: 't1', kind: 'transition', transitionType: 'hud_wipe_cut', afterSegmentId: 's1', startFrame: 83, durationFrames: 15 },
    ]);
  });

  it('places only the first transition after a scene, the one the render draws', () => {
    const spec = testSpec({ transitions: [
      { id: 't1', type: 'hud_wipe_cut', afterSegmentId: 's1', durationMs: 500 },
      { id: 't2', type: 'scope_iris_reveal', afterSegmentId: 's1', durationMs: 1000 },
    ] });
    expect(track(spec, 'transitions').items.map((i) => [i.id, i.startFrame, i.durationFrames])).toEqual([['t1', 83, 15]]);
  });

  it('clamps sound offsets into their scene and drops unknown scenes', () => {
    const sound = (id: string, segmentId: string, offsetMs: number) => ({ id, type: 'hit', segmentId, offsetMs, durationMs: 200, src: 'hit.wav', volume: 0.8 });
    const spec = testSpec({ soundEffects: [sound('a', 's2', 99_999), sound('b', 's1', -50), sound('c', 'nope', 0)] });
    expect((track(spec, 'music').items as AudioItem[]).map((i) => [i.id, i.startFrame, i.durationFrames, i.loop]))
      .toEqual([['a', 210, 6, false], ['b', 0, 6, false]]);
  });

  it('loops the music over the video with ducking windows around the beats', () => {
    const spec = testSpec({ music: { id: 'm', src: 'beat.wav', volume: 0.4, ducking: { enabled: false, duckTo: 0.1 } } });
    spec.segments[0].markers = [{ id: 'a', type: 'payoff', atMs: 1000, label: '' }, { id: 'b', type: 'hook', atMs: 0, label: '' }];
    spec.segments[1].markers = [{ id: 'c', type: 'reaction', atMs: 50, label: '' }];
    const [music] = track(spec, 'music').items as AudioItem[];
    expect([music.id, music.startFrame, music.durationFrames, music.loop, music.volume]).toEqual(['music-loop', 0, 210, true, 0.4]);
    // 180 ms = 5.4 -> 5 frames before, 520 ms = 15.6 -> 16 after; the second beat is 90 + round(1.5) = 92.
    expect(music.duckingWindows).toEqual([{ startFrame: 25, endFrame: 46, volume: 0.1 }, { startFrame: 87, endFrame: 108, volume: 0.1 }]);
    delete spec.music!.ducking;
    expect((track(spec, 'music').items[0] as AudioItem).duckingWindows![0].volume).toBe(0);
  });

  it('places enabled elements only', () => {
    const element = (id: string, enabled: boolean) => ({ id, type: 'text', enabled, startMs: 500, endMs: 400, text: id });
    const items = track(testSpec({ elements: [element('text-a', true), element('text-b', false)] }), 'elements').items;
    expect(items.map((i) => [i.id, i.startFrame, i.durationFrames])).toEqual([['text-a', 15, 1]]);
  });
});
