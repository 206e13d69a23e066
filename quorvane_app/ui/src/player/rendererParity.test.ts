// The shipped renderer computes the same numbers as the preview: one table of
// cases run through the player's functions and the renderer runtime's own
// (a Node script that cannot load the UI's modules), so neither drifts.
import { describe, expect, it } from 'vitest';
import * as rt from '../../../renderer-runtime/scripts/lib/timing.mjs';
import * as rl from '../../../renderer-runtime/scripts/lib/layout.mjs';
import * as rfx from '../../../renderer-runtime/scripts/lib/effectMath.mjs';
import * as rsty from '../../../renderer-runtime/scripts/lib/effects/stylized.mjs';
import { accentOf, NORMAL_BLEND } from '../editor/effects/EffectItemView';
import { compileTimeline, msToFrames, type AudioItem, type EffectItem, type VideoSpec } from '../editor/model';
import {
  EFFECT_DEFAULT_COLORS, effectColor, effectOpacity, effectPower, flameWipePhase, pseudoRandom, TRANSITION_VARIANTS, transitionVariant, zoomFallback,
} from '../editor/model/effectMath';
import * as motion from '../editor/model/motion';
import { spring } from './animation';
import { audioVolumeAt, cameraAt, LAYOUT_PRESETS, layoutAt, layoutFramesAt } from './layouts';
import { testSpec } from '../test/editSpec';

const SPRINGS = [rt.ENTRY_SPRING, { mass: 1, damping: 10, stiffness: 100 }, { mass: 0.6, damping: 12, stiffness: 180 },
  { mass: 1, damping: 20, stiffness: 100 }, { mass: 1, damping: 40, stiffness: 100 }];

describe('the renderer shares the preview numbers', () => {
  it('rounds milliseconds to the same frames', () => {
    for (const fps of [24, 25, 30, 60]) for (const ms of [0, 16, 17, 33, 500, 1033, 1999, 12345]) expect(rt.msToFrames(ms, fps)).toBe(msToFrames(ms, fps));
  });

  it('springs along the same curve', () => {
    for (const config of SPRINGS) {
      for (let frame = -1; frame <= 45; frame++) expect(rt.spring(frame, 30, config)).toBeCloseTo(spring({ frame, fps: 30, config }), 12);
    }
  });

  it('moves the camera along the same focus keyframe path with every easing', () => {
    const reframe = {
      focusX: 0.5, focusY: 0.5, zoom: 1,
      focusKeyframes: [{ atMs: 0, focusX: 0.2, focusY: 0.4, zoom: 1 }, { atMs: 500, focusX: 0.8, zoom: 1.6, easing: 'linear' },
        { atMs: 900, focusX: 0.3, focusY: 0.7, easing: 'ease-in' }, { atMs: 1400, focusX: 0.6, zoom: 1.2, easing: 'ease-out' },
        { atMs: 2000, focusX: 1.4, focusY: -0.2, zoom: 0.5 }],
    };
    for (let t = -100; t <= 2200; t += 37) expect(rt.cameraAt(reframe, t)).toEqual(cameraAt(reframe, t));
    expect(rt.cameraAt({ focusX: 0.3, zoom: 2 }, 10)).toEqual(cameraAt({ focusX: 0.3, zoom: 2 }, 10));
  });

  it('plans the same layout at every time and draws the same frames for every preset', () => {
    const plan = { layoutPreset: 'split', layoutPlan: [{ startMs: 0, endMs: 800, layoutPreset: 'circle-facecam' },
      { startMs: 800, endMs: 1500, layoutPreset: 'gaming-1' }, { startMs: 1500, endMs: 2000, layoutPreset: 'no-such-layout' }] };
    for (let t = 0; t <= 2400; t += 100) expect(rl.normaliseLayoutId(rt.plannedLayout(plan, t))).toBe(layoutAt(plan, t));
    const regions = { primaryRegion: { x: 0.1, y: 0, width: 0.8, height: 1 }, secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 } };
    for (const preset of LAYOUT_PRESETS) {
      const reframe = { layoutPreset: preset.id, ...regions };
      const expected = layoutFramesAt(reframe, 0).frames.sort((a, b) => a.zIndex - b.zIndex);
      const got = rl.sceneFrames(reframe).frames;
      expect(got.map((f) => [f.role, f.rect, f.fit, f.mask, f.borderRadius, f.borderWidth, f.z, f.region]), preset.id)
        .toEqual(expected.map((f) => [f.role, f.outputRect, f.fit, f.mask, f.borderRadius, f.borderWidth, f.zIndex, f.sourceRegion]));
    }
    // Frames stored for the layout draw as stored.
    const stored = { layoutPreset: 'small-facecam', frames: [
      { id: 'g', role: 'gameplay', outputRect: { x: 0, y: 0, width: 1, height: 1 } },
      { id: 'f', role: 'facecam', outputRect: { x: 0.1, y: 0.6, width: 0.3, height: 0.2 }, mask: 'circle', borderWidth: 5, zIndex: 3,
        sourceRegion: { x: 0.5, y: 0.5, width: 0.2, height: 0.2 } }] };
    const want = layoutFramesAt(stored, 0).frames;
    expect(rl.sceneFrames(stored).frames.map((f) => [f.role, f.rect, f.mask, f.borderWidth, f.z, f.region]))
      .toEqual(want.map((f) => [f.role, f.outputRect, f.mask, f.borderWidth, f.zIndex, f.sourceRegion]));
  });

  it('gives the music, its ducking and the sound effects the same frames and volumes', () => {
    const base = testSpec();
    const spec: VideoSpec = {
      ...base,
      segments: base.segments.map((s, i) => ({ ...s, markers: i === 0 ? [{ id: 'k', type: 'kill', atMs: 400, label: 'K' }] : [] })),
      music: { id: 'm', src: 'm.wav', volume: 0.42, ducking: { enabled: true, duckTo: 0.18 } },
      soundEffects: [{ id: 'fx', type: 'hit', segmentId: base.segments[1].id, offsetMs: 250, durationMs: 300, src: 'fx.wav', volume: 0.7 },
        { id: 'late', type: 'hit', segmentId: base.segments[0].id, offsetMs: 99999, durationMs: 10, src: 'fx.wav', volume: 1 }],
    };
    const timeline = compileTimeline(spec);
    const fps = timeline.fps;
    let frame = 0;
    const scenes = spec.segments.map((segment) => {
      const length = msToFrames(segment.targetDurationMs, fps);
      const scene = { segment, startFrame: frame, endFrame: frame + length };
      frame += length;
      return scene;
    });
    const expected = timeline.tracks.find((t) => t.id === 'music')!.items as AudioItem[];
    const got = rt.audioItems(spec, scenes, timeline.durationFrames, fps);
    expect(got.map((a) => [a.src, a.volume, a.loop, a.startFrame, a.durationFrames, a.duckingWindows ?? []]))
      .toEqual(expected.map((a) => [a.src, a.volume, a.loop, a.startFrame, a.durationFrames, a.duckingWindows ?? []]));
    for (const item of got) {
      for (let r = 0; r <= timeline.durationFrames; r++) expect(rt.audioVolumeAt(r, timeline.durationFrames, item)).toBe(audioVolumeAt(r, timeline.durationFrames, item));
    }
  });

  it('cuts every transition type the same way', () => {
    for (const type of [...Object.keys(TRANSITION_VARIANTS), 'something-new']) {
      const v = transitionVariant(type);
      expect(rt.transitionKind(type), type).toEqual({ kind: v.presentation.kind, overlay: v.overlay });
    }
    for (const kind of ['zoom-blur', 'zoom-in-out'] as const) {
      for (let p = 0; p <= 1; p += 0.125) expect(rt.zoomLooks(kind, p), `${kind} ${p}`).toEqual(zoomFallback(kind, p));
    }
  });

  it('gives every overlay effect the same item, colours, power, opacity envelope and blending', () => {
    const base = testSpec();
    const types = [...Object.keys(EFFECT_DEFAULT_COLORS), 'freeze_frame', 'no_such_effect'];
    // Each type twice: bare, and with the parameters that change its numbers.
    const effects = types.flatMap((type, k) => [
      { id: `${type}-a`, type, startMs: 40 * k, durationMs: [33, 100, 600, 1500][k % 4] },
      { id: `${type}-b`, type, startMs: 17 * k, durationMs: [700, 50, 2400][k % 3],
        params: { palette: ['gold', 'comic', 'nope', undefined][k % 4], color: k % 3 ? '#123456' : undefined, accentColor: k % 2 ? '#ABCDEF' : '',
          strength: k % 5, intensity: 0.5 + (k % 3) * 0.4, fadeFrames: k % 2 ? 6 : 0, label: k % 2 ? 'BOOM' : undefined } },
    ]);
    const spec: VideoSpec = {
      ...base,
      segments: base.segments.map((s, i) => ({ ...s, intensity: 2 + i, title: `Scene ${i}`, effects: i === 0 ? effects.slice(0, 30) : effects.slice(30),
        markers: i === 0 ? [{ id: 'k', type: 'kill', atMs: 100, label: 'ACE' }] : [] })),
    };
    const timeline = compileTimeline(spec);
    const fps = timeline.fps;
    let frame = 0;
    const scenes = spec.segments.map((segment) => {
      const scene = { segment, startFrame: frame };
      frame += msToFrames(segment.targetDurationMs, fps);
      return scene;
    });
    const expected = timeline.tracks.find((t) => t.id === 'effects')!.items as EffectItem[];
    const got = rfx.effectItems(scenes, fps);
    const shape = (i: rfx.EffectItem | EffectItem) => [i.id, i.effectType, i.label, i.color, i.strength, i.params, i.startFrame, i.durationFrames];
    expect(new Set(got.map((i) => i.effectType)).size).toBe(Object.keys(EFFECT_DEFAULT_COLORS).length);
    expect(got.map(shape)).toEqual(expected.map(shape));
    for (const item of expected) {
      expect([rfx.effectColor(item), rfx.accentOf(item), rfx.effectPower(item), rfx.NORMAL_BLEND.has(item.effectType)], item.id)
        .toEqual([effectColor(item), accentOf(item), effectPower(item), NORMAL_BLEND.has(item.effectType)]);
      for (let t = -1; t <= item.durationFrames + 1; t++) expect(rfx.effectOpacity(item, t, fps), `${item.id} at ${t}`).toBeCloseTo(effectOpacity(item, t, fps), 12);
    }
    for (let k = 0; k < 200; k++) expect(rfx.pseudoRandom(k * 0.5)).toBe(pseudoRandom(k * 0.5));
  });

  it('draws effects from the same range interpolation and parameter readers', () => {
    // Points of very short items crowd together: the ones that do not rise are dropped on both sides.
    const ranges: [number[], number[]][] = [[[0, 4, 8, 30], [0.72, 1.15, 1, 0.92]], [[0, 4, 8, 6], [0.72, 1.15, 1, 0.92]],
      [[0, 0.6, 1], [1.55, 0.96, 1.08]], [[0, 0, 3], [0, 1, 2]], [[2, 2], [5, 6]]];
    for (const [xs, ys] of ranges) {
      for (let x = -3; x <= 35; x += 0.25) expect(rfx.interpolate(x, xs, ys)).toBeCloseTo(motion.interpolate(x, xs, ys), 12);
    }
    for (const v of [3, 0, -1.5, Number.NaN, Infinity, '4', null, undefined]) expect(rt.num(v, 7)).toBe(motion.num(v, 7));
    for (const v of ['left', '', 3, null, undefined]) expect(rt.text(v, 'x')).toBe(motion.text(v, 'x'));
  });

  it('runs the flame wipe through the same black, sweep and closing fade', () => {
    for (const params of [{}, { waitFrames: 4, burstFrames: 10, emberFrames: 6 }, { waitFrames: 0, burstFrames: 30, emberFrames: 40 }, { burstFrames: 'x' }]) {
      for (let t = -2; t <= 120; t++) {
        const [got, want] = [rsty.flameWipePhase(params, t), flameWipePhase(params, t)];
        expect([got.phase, got.u], `${JSON.stringify(params)} at ${t}`).toEqual([want.phase, want.u]);
        expect(got.fadeOut).toBeCloseTo(want.fadeOut, 12);
      }
    }
  });
});
