import { describe, expect, it } from 'vitest';
import {
  effectColor, effectOpacity, effectPower, envelope, flameWipePhase, pseudoRandom, transitionOverlayOpacity, transitionProgress,
  transitionVariant, zoomFallback,
} from './effectMath';
import type { EffectItem } from './timeline';

const effect = (effectType: string, durationFrames: number, over: Partial<EffectItem> = {}): EffectItem => ({
  id: 'e', kind: 'effect', effectType, segmentId: 's', startFrame: 0, durationFrames, color: '#123456', params: {}, ...over,
});

describe('effect colour and power', () => {
  it.each([
    ['palette beats every colour', effect('flash_white', 9, { params: { palette: 'thermal', color: '#000000' } }), '#FF6A00'],
    ['color parameter', effect('flash_white', 9, { params: { color: '#ABCDEF' } }), '#ABCDEF'],
    ['unknown palette falls through', effect('flash_white', 9, { params: { palette: 'toString' } }), '#123456'],
    ['item colour', effect('glitch_text', 9), '#123456'],
    ['type default', effect('glitch_text', 9, { color: '' }), '#00E5FF'],
  ])('%s', (_name, item, want) => expect(effectColor(item)).toBe(want));

  it.each([
    [{ strength: 5 }, {}, 1],
    [{ strength: 0 }, {}, 0.72],
    [{}, {}, 0.72 + 0.28 * 0.8],
    [{ strength: 5 }, { strength: 0, intensity: 2 }, 1.44],
  ])('item %j with params %j has power %d', (item, params, want) => {
    expect(effectPower({ ...item, params })).toBeCloseTo(want, 10);
  });
});

describe('envelopes', () => {
  it('a one-frame item is all peak; fades are cut to half the item', () => {
    expect(envelope(0, 1, 4, 8, 0.7)).toBe(0.7);
    expect(effectOpacity(effect('kill_caption', 1), 0, 30)).toBe(1);
    expect(effectOpacity(effect('flash_white', 1, { strength: 5 }), 0, 30)).toBeCloseTo(0.92);
    // 20 frames, in 4, out 8: up over 0..4, hold to 12, down to 0 at 20.
    expect([0, 2, 4, 12, 16].map((t) => envelope(t, 20, 4, 8))).toEqual([0, 0.5, 1, 1, 0.5]);
    // 6 frames, in 10, out 10: both cut to 3 frames.
    expect([0, 3, 6].map((t) => envelope(t, 6, 10, 10))).toEqual([0, 1, 0]);
  });

  it.each([
    ['flash_white', 30, 3, 0.92 * 0.72],
    ['white_flash_bloom', 30, 12, 0.34 * 0.72],
    ['target_lock', 100, 12, 1],
    ['target_lock', 100, 6, 0.5],
    ['screen_shake_hit', 10, 5, 0.5],
    ['speed_lines', 60, 30, 0.58 * 0.72],
    ['scope_focus_lock', 60, 30, 0.72],
    ['three_rank_card', 60, 9, 0.5],
    ['comic_halftone', 60, 30, 0.78],
    ['manga_speed_tunnel', 60, 0, 1],
    ['made_up', 60, 30, 0],
  ])('%s over %i frames at frame %i: %d', (type, d, t, want) => {
    expect(effectOpacity(effect(type, d, { strength: 0 }), t, 30)).toBeCloseTo(want, 10);
  });

  it('manga tunnel fades only when asked; the flame wipe runs black, flames, black', () => {
    expect(effectOpacity(effect('manga_speed_tunnel', 60, { params: { fadeFrames: 10 } }), 5, 30)).toBe(0.5);
    const phases = [0, 26, 93, 103, 104].map((t) => flameWipePhase({}, t));
    expect(phases.map((p) => p.phase)).toEqual(['black', 'flames', 'flames', 'flames', 'black']);
    expect([phases[2].fadeOut, phases[3].fadeOut]).toEqual([1, expect.closeTo(0.1, 10)]);
  });

  it('pseudo-random values are stable and in range', () => {
    const values = Array.from({ length: 50 }, (_, k) => pseudoRandom(k));
    expect(values.every((v) => v >= 0 && v < 1)).toBe(true);
    expect(pseudoRandom(7)).toBe(values[7]);
    expect(new Set(values.map((v) => v.toFixed(3))).size).toBeGreaterThan(40);
  });
});

describe('transitions', () => {
  it.each([
    ['game_slide_cut', 'slide', true],
    ['scope_iris_reveal', 'iris', true],
    ['shockwave_ripple_cut', 'none', true],
    ['anime_slash_cut', 'none', true],
    ['something_new', 'slide', false],
  ])('%s presents as %s (overlay %s)', (type, kind, overlay) => {
    const v = transitionVariant(type);
    expect([v.presentation.kind, v.overlay]).toEqual([kind, overlay]);
  });

  it('overlay opacity rises, holds and falls over the item', () => {
    expect([0, 0.09, 0.18, 0.72, 1].map(transitionOverlayOpacity)).toEqual([0, 0.5, 1, 0.9, 0]);
    expect([transitionProgress(0, 15), transitionProgress(14, 15), transitionProgress(0, 1)]).toEqual([0, 1, 1]);
  });

  it('the zoom stand-ins cross-fade with the named scales', () => {
    const start = zoomFallback('zoom-blur', 0);
    const end = zoomFallback('zoom-in-out', 1);
    expect([start.entering.opacity, start.entering.scale, start.entering.rotateDeg, start.entering.blurPx, start.leaving.opacity]).toEqual([0, 0.72, 7, 8, 1]);
    expect([end.entering.scale, end.leaving.scale, end.entering.saturate, end.entering.contrast]).toEqual([1, 1.38, 1.22, 1.16]);
  });
});
