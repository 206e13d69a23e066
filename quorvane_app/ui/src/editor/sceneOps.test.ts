import { describe, expect, it } from 'vitest';
import { deleteScene, dragCaptionEdge, dragElementEdge, edgeTime, reorderScenes, splitScene, SPLIT_REFUSED } from './sceneOps';
import type { CaptionItem, Segment, VideoSpec } from './model';

function scene(id: string, ms: number, extra: Partial<Segment> = {}): Segment {
  return {
    id, type: 'combat_payoff', sourceMediaId: 'src', sourceStartMs: 10000, sourceEndMs: 10000 + ms, targetDurationMs: ms,
    intensity: 3, title: id.toUpperCase(), subtitle: '', palette: { primary: '#000000', secondary: '#000000', accent: '#000000', danger: '#000000' },
    markers: [], effects: [], ...extra,
  };
}

function spec(segments: Segment[], items: CaptionItem[] = [], extra: Partial<VideoSpec> = {}): VideoSpec {
  return {
    schemaVersion: '1.0', projectId: 'p', renderId: 'r', title: 'T', format: '9:16', fps: 30, templateId: 'gameplay_focus',
    templateVersion: '0.1.0', sourceMedia: [{ id: 'src', type: 'video', width: 1920, height: 1080, durationMs: 60000 }],
    segments, captions: [{ id: 'main', items, keep: 'me' }], elements: [], transitions: [], soundEffects: [],
    brand: { creatorName: '', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '', accent: '', text: '' } }, ...extra,
  };
}

// Ids made at this time end in its base-36 form, "k".
const K = 20;

const cap = (startMs: number, endMs: number, words?: Array<[number, number]>): CaptionItem => ({
  text: 'x', startMs, endMs, timestampMs: startMs,
  ...(words ? { words: words.map(([s, e], i) => ({ text: `w${i}`, startMs: s, endMs: e })) } : {}),
});

describe('split at the playhead', () => {
  it.each([
    ['just after the scene start', 100, false],
    ['inside the last 200 ms', 2801, false],
    ['at the start margin', 200, true],
    ['at the end margin', 2800, true],
  ])('%s (%d ms)', (_name, at, ok) => {
    const result = splitScene(spec([scene('s', 3000)]), 's', at, K);
    expect('error' in result ? result.error : 'split').toBe(ok ? 'split' : SPLIT_REFUSED);
  });

  it('halves the scene in source and output time and carries markers, effects, sounds and transitions', () => {
    const s = scene('s', 3000, {
      markers: [{ id: 'm1', type: 'hook', atMs: 500, label: '' }, { id: 'm2', type: 'kill', atMs: 2000, label: '' }],
      effects: [{ id: 'fx', type: 'white_flash', startMs: 1000, durationMs: 1000 }, { id: 'early', type: 'x', startMs: 0, durationMs: 200 }],
    });
    const before = spec([s, scene('t', 1000)], [], {
      transitions: [{ id: 'tr', type: 'cut', afterSegmentId: 's', durationMs: 10 }],
      soundEffects: [
        { id: 'a', type: 'whoosh', segmentId: 's', offsetMs: 100, durationMs: 1, src: '', volume: 1 },
        { id: 'b', type: 'hit', segmentId: 's', offsetMs: 2000, durationMs: 1, src: '', volume: 1 },
      ],
    });
    const result = splitScene(before, 's', 1500, K);
    if ('error' in result) throw new Error(result.error);
    const [a, b, t] = result.spec.segments;
    expect([a.id, b.id, t.id, result.selected]).toEqual(['s-a-k', 's-b-k', 't', 's-b-k']);
    expect([a.title, b.title]).toEqual(['S A', 'S B']);
    expect([a.sourceStartMs, a.sourceEndMs, b.sourceStartMs, b.sourceEndMs]).toEqual([10000, 11500, 11500, 13000]);
    expect([a.targetDurationMs, b.targetDurationMs]).toEqual([1500, 1500]);
    expect(a.markers.map((m) => [m.id, m.atMs])).toEqual([['m1', 500]]);
    expect(b.markers.map((m) => [m.id, m.atMs])).toEqual([['m2', 500]]);
    expect(a.effects.map((e) => [e.id, e.startMs, e.durationMs])).toEqual([['s-a-k-fx', 1000, 500], ['s-a-k-early', 0, 200]]);
    expect(b.effects.map((e) => [e.id, e.startMs, e.durationMs])).toEqual([['s-b-k-fx', 0, 500]]);
    expect(result.spec.transitions![0].afterSegmentId).toBe('s-b-k');
    expect(result.spec.soundEffects!.map((x) => [x.segmentId, x.offsetMs])).toEqual([['s-a-k', 100], ['s-b-k', 500]]);
    expect(before.segments[0].id).toBe('s');
  });

  it('cuts the camera path and layout plan at the split point', () => {
    const s = scene('s', 4000, {
      reframe: {
        focusKeyframes: [
          { atMs: 0, focusX: 0.2, focusY: 0.5, zoom: 1, easing: 'linear' },
          { atMs: 4000, focusX: 0.6, focusY: 0.5, zoom: 2, easing: 'linear' },
        ],
        layoutPlan: [{ startMs: 1000, endMs: 3000, layoutPreset: 'split' }, { startMs: 3000, endMs: 4000, layoutPreset: 'fullscreen' }],
      },
    });
    const result = splitScene(spec([s]), 's', 2000, K);
    if ('error' in result) throw new Error(result.error);
    const [a, b] = result.spec.segments;
    expect(a.reframe!.focusKeyframes!.map((k) => [k.atMs, k.focusX, k.zoom])).toEqual([[0, 0.2, 1], [2000, 0.4, 1.5]]);
    expect(b.reframe!.focusKeyframes!.map((k) => [k.atMs, k.focusX, k.zoom])).toEqual([[0, 0.4, 1.5], [2000, 0.6, 2]]);
    expect(a.reframe!.layoutPlan).toEqual([{ startMs: 1000, endMs: 2000, layoutPreset: 'split' }]);
    expect(b.reframe!.layoutPlan).toEqual([
      { startMs: 0, endMs: 1000, layoutPreset: 'split' }, { startMs: 1000, endMs: 2000, layoutPreset: 'fullscreen' },
    ]);
  });
});

describe('delete scene', () => {
  const three = () => [scene('a', 2000), scene('b', 2000), scene('c', 2000)];
  it.each([
    ['before the window stays', [500, 1500], [500, 1500]],
    ['after the window moves back', [4500, 5000], [2500, 3000]],
    ['inside the window goes', [2200, 3800], null],
    ['covering the window shortens', [1000, 5000], [1000, 3000]],
    ['ending inside ends at the window start', [1500, 2500], [1500, 2000]],
    ['starting inside starts at the window start', [3500, 4600], [2000, 2600]],
    ['a short remainder goes', [1950, 2500], null],
  ])('a caption %s', (_name, [s, e], expected) => {
    const result = deleteScene(spec(three(), [cap(s, e)]), 'b')!;
    const items = result.spec.captions[0].items;
    expect(items.length ? [items[0].startMs, items[0].endMs] : null).toEqual(expected);
    expect(result.spec.captions[0].keep).toBe('me');
  });

  it('drops words in the window and moves later ones back', () => {
    const item = cap(1000, 5000, [[1000, 1500], [2500, 3000], [3500, 4500], [4500, 5000]]);
    const result = deleteScene(spec(three(), [item]), 'b')!;
    expect(result.spec.captions[0].items[0].words!.map((w) => [w.text, w.startMs, w.endMs]))
      .toEqual([['w0', 1000, 1500], ['w2', 2000, 2500], ['w3', 2500, 3000]]);
  });

  it('selects the next scene, else the previous, and removes its sounds and transitions; never the last scene', () => {
    const base = spec(three(), [], {
      transitions: [{ id: 't', type: 'cut', afterSegmentId: 'b', durationMs: 1 }],
      soundEffects: [{ id: 'x', type: 'hit', segmentId: 'b', offsetMs: 0, durationMs: 1, src: '', volume: 1 }],
      elements: [
        { id: 'late', type: 'text', enabled: true, startMs: 4500, endMs: 5500 },
        { id: 'over', type: 'text', enabled: true, startMs: 1000, endMs: 3000 },
        { id: 'early', type: 'text', enabled: true, startMs: 0, endMs: 1000 },
      ],
    });
    const mid = deleteScene(base, 'b')!;
    expect(mid.selected).toBe('c');
    expect([mid.spec.transitions, mid.spec.soundEffects]).toEqual([[], []]);
    expect(mid.spec.elements!.map((e) => [e.id, e.startMs, e.endMs])).toEqual([['late', 2500, 3500], ['over', 1000, 1080], ['early', 0, 1000]]);
    expect(deleteScene(base, 'c')!.selected).toBe('b');
    expect(deleteScene(spec([scene('only', 1000)]), 'only')).toBeNull();
  });
});

describe('reorder scenes', () => {
  it('drops C on A: C, A, B, with the captions riding along and sorted', () => {
    const items = [cap(500, 1500, [[500, 1500]]), cap(2500, 3500), cap(4200, 5000)];
    const next = reorderScenes(spec([scene('a', 2000), scene('b', 2000), scene('c', 2000)], items), 'c', 'a');
    expect(next.segments.map((s) => s.id)).toEqual(['c', 'a', 'b']);
    expect(next.captions[0].items.map((i) => [i.startMs, i.endMs])).toEqual([[200, 1000], [2500, 3500], [4500, 5500]]);
    expect(next.captions[0].items[1].words![0]).toMatchObject({ startMs: 2500, endMs: 3500 });
  });

  it('moves A behind C, the last scene takes captions past its end, and a drop on itself changes nothing', () => {
    const s = spec([scene('a', 1000), scene('b', 1000), scene('c', 1000)], [cap(200, 400), cap(2900, 3300)]);
    const next = reorderScenes(s, 'a', 'c');
    expect(next.segments.map((x) => x.id)).toEqual(['b', 'c', 'a']);
    expect(next.captions[0].items.map((i) => [i.startMs, i.endMs])).toEqual([[1900, 2300], [2200, 2400]]);
    expect(reorderScenes(s, 'b', 'b')).toBe(s);
  });
});

describe('edge drags', () => {
  const items = () => [cap(0, 1000), cap(1500, 2500, [[1500, 2000], [2000, 2500]]), cap(3000, 3500)];
  it.each([
    ['start before the previous end stops there', 'start', 800, [1000, 2500]],
    ['start within 80 ms of the end stops at end - 80', 'start', 2490, [2420, 2500]],
    ['end within 80 ms of the start stops at start + 80', 'end', 1510, [1500, 1580]],
    ['end past the next start stops there', 'end', 3200, [1500, 3000]],
  ] as const)('caption %s', (_name, edge, at, expected) => {
    const next = dragCaptionEdge(spec([scene('a', 4000)], items()), 0, 1, edge, at);
    const item = next.captions[0].items[1];
    expect([item.startMs, item.endMs]).toEqual(expected);
    if (edge === 'start') expect(item.timestampMs).toBe(item.startMs);
  });

  it('cuts the words to the new span', () => {
    const next = dragCaptionEdge(spec([scene('a', 4000)], items()), 0, 1, 'end', 1800);
    expect(next.captions[0].items[1].words!.map((w) => [w.startMs, w.endMs])).toEqual([[1500, 1800]]);
  });

  it('maps pointer travel onto the timeline and keeps elements at least 100 ms long', () => {
    expect(edgeTime(1000, 50, 500, 6000)).toBe(1600);
    const s = spec([scene('a', 4000)], [], { elements: [{ id: 'e', type: 'text', enabled: true, startMs: 1000, endMs: 2000 }] });
    expect(dragElementEdge(s, 'e', 'start', 1950).elements![0].startMs).toBe(1900);
    expect(dragElementEdge(s, 'e', 'end', 9000).elements![0].endMs).toBe(4000);
    expect(dragElementEdge(s, 'e', 'end', 2000)).toBe(s);
  });
});
