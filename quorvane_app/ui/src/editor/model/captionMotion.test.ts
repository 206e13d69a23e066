import { describe, expect, it } from 'vitest';
import {
  activeWordIndex, captionFade, captionGrouping, captionWords, emojiPlacement, entryAnimations, jitterDeg, popularCaptionFrame, randomBounce,
  randomBounceSeed,
} from './captionMotion';
import { spring } from './motion';
import type { CaptionTimelineItem } from './timeline';

const item = (over: Partial<CaptionTimelineItem> = {}): CaptionTimelineItem => ({
  id: 'main-1000', kind: 'caption', startFrame: 0, durationFrames: 30, text: 'one two three', words: [], templateId: 'zivudorarizo-popular',
  templateVersion: '1.0.0', presetId: 'p', emphasis: false, params: {}, ...over,
});

describe('item fade', () => {
  it('8 frames stay opaque; 20 frames fade in over 0-4 and out over 15-19', () => {
    expect(Array.from({ length: 8 }, (_, f) => captionFade(8, f))).toEqual(Array(8).fill(1));
    expect(Array.from({ length: 20 }, (_, f) => captionFade(20, f))).toEqual([
      0, 0.25, 0.5, 0.75, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.75, 0.5, 0.25, 0,
    ]);
    expect([captionFade(9, 0), captionFade(9, 4), captionFade(9, 8)]).toEqual([0, 1, 0]);
  });
});

describe('words and grouping', () => {
  it.each([
    ['spaces', 'one  two three', 30, [['one', 0], ['two', 10], ['three', 20]]],
    ['no spaces: characters', '好球啊', 10, [['好', 0], ['球', 3], ['啊', 7]]],
    ['empty text: one empty word', '', 10, [['', 0]]],
  ])('without timings, %s', (_name, text, d, want) => {
    expect(captionWords(item({ text, durationFrames: d }), false).map((w) => [w.text, w.startFrame])).toEqual(want);
  });

  it('uses word timings when present and upper-cases on request', () => {
    const timed = item({ words: [{ text: 'go', startFrame: 6, durationFrames: 3, confidence: null }, { text: 'now', startFrame: 9, durationFrames: 3, confidence: 1 }] });
    expect(captionWords(timed, true).map((w) => [w.text, w.startFrame])).toEqual([['GO', 6], ['NOW', 9]]);
  });

  it('active-word shows one word that changes exactly at each start', () => {
    const it2 = item({ params: { captionEffect: 'one-word-at-a-time' } });
    const shown = [0, 9, 10, 19, 20, 29].map((f) => popularCaptionFrame(it2, f, 30).words.map((w) => w.text).join(' '));
    expect(shown).toEqual(['one', 'one', 'two', 'two', 'three', 'three']);
    expect(activeWordIndex(captionWords(item({ words: [{ text: 'a', startFrame: 5, durationFrames: 1, confidence: null }] }), false), 0)).toBe(0);
  });

  it.each([
    [{ grouping: 'stacked', captionEffect: 'one-word-at-a-time' }, 'stacked'],
    [{ captionEffect: 'one-word-at-a-time' }, 'active-word'],
    [{ captionEffect: 'accessible-short' }, 'stacked'],
    [{}, 'line'],
  ])('grouping of %j is %s', (params, want) => expect(captionGrouping(params)).toBe(want));

  it.each([
    [{ entryAnimations: ['none', 'glitch', 'zoom-blur'], entryAnimation: 'pop' }, ['glitch', 'zoom-blur']],
    [{ entryAnimations: ['none'], entryAnimation: 'slide' }, ['slide']],
    [{}, ['pop']],
    [{ captionEffect: 'random-bounce', entryAnimation: 'slide' }, ['none']],
  ])('entry animations of %j', (params, want) => expect(entryAnimations(params)).toEqual(want));
});

describe('word looks', () => {
  it('colours active and inactive words, dims inactive word-by-word words and scales the active one', () => {
    const look = popularCaptionFrame(item({ params: { grouping: 'word-by-word', activeTextColor: '#7C5CFF', textColor: '#FFFFFF', entryAnimation: 'none' } }), 12, 30);
    expect(look.words.map((w) => [w.text, w.active, w.color, w.opacity, w.extraScale])).toEqual([
      ['one', false, '#FFFFFF', 0.62, 1], ['two', true, '#7C5CFF', 1, 1.07], ['three', false, '#FFFFFF', 0.62, 1],
    ]);
    // Line grouping without highlighting: every word active.
    expect(popularCaptionFrame(item({ params: { highlightMode: 'none' } }), 12, 30).words.every((w) => w.active)).toBe(true);
  });

  it('words wait for their start, then spring; the sentence scope starts them together', () => {
    const pop = (scope: string, f: number) => popularCaptionFrame(item({ params: { entryAnimation: 'pop', animationScope: scope } }), f, 30).words[2].transforms[0].scale;
    expect(pop('word', 19)).toBe(1);
    expect(pop('word', 20)).toBeCloseTo(0.45);
    expect(pop('word', 23)).toBeCloseTo(0.45 + 0.55 * spring(3, 30, { mass: 0.42, damping: 9, stiffness: 180 }));
    expect(pop('sentence', 3)).toBeCloseTo(pop('word', 23));
  });

  it('speed stretches the timing and fade-ins rise over 0.18 s', () => {
    const slow = popularCaptionFrame(item({ params: { entryAnimation: 'pop', animationSpeed: 0, animationScope: 'sentence' } }), 10, 30);
    expect(slow.speed).toBe(0.55);
    expect(slow.words[0].transforms[0].scale).toBeCloseTo(0.45 + 0.55 * spring(5.5, 30, { mass: 0.42, damping: 9, stiffness: 180 }));
    const fade = popularCaptionFrame(item({ params: { entryAnimation: 'fade', animationScope: 'sentence' } }), 2, 30);
    expect(fade.words[0].opacity).toBeCloseTo(2 / 5.4);
  });

  it('jitter swings stay small and repeat every 13 words', () => {
    expect([0, 1, 2, 13].map((i) => jitterDeg(i, 1))).toEqual([(47 % 13 - 6) * 0.28, (94 % 13 - 6) * 0.28, (141 % 13 - 6) * 0.28, jitterDeg(0, 1)]);
  });
});

describe('random bounce', () => {
  it('is the same for the same id and text, different for another caption, and settles', () => {
    const a = [0, 1, 5].map((f) => randomBounce('main-1000', 'hello', f, 30, 1));
    expect([0, 1, 5].map((f) => randomBounce('main-1000', 'hello', f, 30, 1))).toEqual(a);
    expect(randomBounceSeed('main-1000', 'hello')).not.toBe(randomBounceSeed('main-2000', 'hello'));
    expect([a[0].scale, a[0].opacity, a[1].opacity]).toEqual([0.08, 0.82, 1]);
    expect(randomBounce('main-1000', 'hello', 90, 30, 1).scale).toBeCloseTo(1, 3);
    // Reduced after every addition, so long texts stay exact integers.
    const seed = randomBounceSeed('x', 'y'.repeat(5000));
    expect(Number.isInteger(seed) && seed >= 0 && seed < 104729).toBe(true);
    const frame = popularCaptionFrame(item({ params: { captionEffect: 'random-bounce' } }), 0, 30);
    expect([frame.animations, frame.block.opacity]).toEqual([['none'], 0.82]);
  });
});

describe('emoji overlay', () => {
  it('sits above the caption, clamped, and sized from the font size', () => {
    const e = emojiPlacement(item({ emoji: '🔥', templateId: 'typewriter', emphasis: true, params: { fontSize: 200, positionX: 99 } }), 0, 30);
    expect([e.xPct, e.yPct, e.liftPx, e.sizePx, e.scale, e.rotateDeg]).toEqual([92, 70, 204.8, 92, 0.35, -14]);
    const small = emojiPlacement(item({ params: { fontSize: 10 } }), 0, 30);
    expect([small.yPct, small.liftPx, small.sizePx]).toEqual([50, 88, 34]);
  });
});
