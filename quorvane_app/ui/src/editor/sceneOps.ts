// Scene and timing operations of the timeline: split at the playhead, delete
// and reorder scenes (carrying captions and elements along so the words stay
// on the picture they belong to), and trimming captions and elements by their
// edges. Every operation takes a spec and answers a new one (or a message for
// the status line); the caller records it as one history step.
import { cameraAt } from '../player/layouts';
import {
  makeId, sceneWindows, totalDurationMs,
  type CaptionItem, type CaptionTrack, type CaptionWord, type EditorElement, type FocusKeyframe, type LayoutPlanEntry, type Reframe,
  type Segment, type SegmentEffect, type SceneWindow, type VideoSpec,
} from './model';

export const MIN_CAPTION_MS = 80;
export const MIN_ELEMENT_MS = 100;
export const SPLIT_MARGIN_MS = 200;
export const SPLIT_REFUSED = 'Move the playhead inside a segment before splitting';

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

// ---- split ----

function splitReframe(reframe: Reframe, local: number, length: number): [Reframe, Reframe] {
  const first: Reframe = { ...reframe };
  const second: Reframe = { ...reframe };
  const keys = reframe.focusKeyframes;
  if (keys?.length) {
    const sorted = [...keys].sort((a, b) => a.atMs - b.atMs);
    const next = sorted.find((k) => k.atMs > local) ?? sorted[sorted.length - 1];
    const cut: FocusKeyframe = { ...cameraAt(reframe, local), atMs: local, easing: next.easing ?? 'ease-in-out' };
    first.focusKeyframes = [...sorted.filter((k) => k.atMs < local), { ...cut, atMs: local }];
    second.focusKeyframes = [{ ...cut, atMs: 0 }, ...sorted.filter((k) => k.atMs > local).map((k) => ({ ...k, atMs: k.atMs - local }))];
  }
  const plan = reframe.layoutPlan;
  if (plan) {
    const cutPlan = (lo: number, hi: number): LayoutPlanEntry[] => plan
      .map((p) => ({ ...p, startMs: Math.max(p.startMs, lo) - lo, endMs: Math.min(p.endMs, hi) - lo }))
      .filter((p) => p.endMs > p.startMs);
    first.layoutPlan = cutPlan(0, local);
    second.layoutPlan = cutPlan(local, length);
  }
  return [first, second];
}

export function splitScene(
  spec: VideoSpec, sceneId: string, playheadMs: number, nowMs: number = Date.now(),
): { spec: VideoSpec; selected: string } | { error: string } {
  const index = spec.segments.findIndex((s) => s.id === sceneId);
  if (index < 0) return { error: SPLIT_REFUSED };
  const scene = spec.segments[index];
  const length = scene.targetDurationMs;
  const local = playheadMs - sceneWindows(spec)[index].startMs;
  if (local < SPLIT_MARGIN_MS || local > length - SPLIT_MARGIN_MS) return { error: SPLIT_REFUSED };

  const cut = Math.round(scene.sourceStartMs + (scene.sourceEndMs - scene.sourceStartMs) * local / length);
  const aId = makeId(`${scene.id}-a-`, nowMs);
  const bId = makeId(`${scene.id}-b-`, nowMs);
  const effects = scene.effects ?? [];
  const markers = scene.markers ?? [];
  const a: Segment = {
    ...structuredClone(scene),
    id: aId,
    title: `${scene.title} A`,
    sourceEndMs: cut,
    targetDurationMs: local,
    markers: structuredClone(markers.filter((m) => m.atMs < local)),
    effects: effects.filter((e) => e.startMs < local).map((e): SegmentEffect => ({
      ...structuredClone(e),
      id: `${aId}-${e.id}`,
      durationMs: Math.max(1, Math.min(e.startMs + e.durationMs, local) - e.startMs),
    })),
  };
  const b: Segment = {
    ...structuredClone(scene),
    id: bId,
    title: `${scene.title} B`,
    sourceStartMs: cut,
    targetDurationMs: length - local,
    markers: markers.filter((m) => m.atMs >= local).map((m) => ({ ...structuredClone(m), atMs: m.atMs - local })),
    effects: effects.filter((e) => e.startMs + e.durationMs > local).map((e): SegmentEffect => ({
      ...structuredClone(e),
      id: `${bId}-${e.id}`,
      startMs: Math.max(0, e.startMs - local),
      durationMs: e.startMs + e.durationMs - Math.max(e.startMs, local),
    })),
  };
  if (scene.reframe) [a.reframe, b.reframe] = splitReframe(structuredClone(scene.reframe), local, length);

  const next = structuredClone(spec);
  next.segments.splice(index, 1, a, b);
  next.transitions = (next.transitions ?? []).map((t) => (t.afterSegmentId === scene.id ? { ...t, afterSegmentId: bId } : t));
  next.soundEffects = (next.soundEffects ?? []).map((s) => {
    if (s.segmentId !== scene.id) return s;
    return s.offsetMs < local ? { ...s, segmentId: aId } : { ...s, segmentId: bId, offsetMs: s.offsetMs - local };
  });
  return { spec: next, selected: bId };
}

// ---- captions and their words ----

// Words wholly outside [start, end) go; words crossing an edge stop at it.
export function cutWords(words: readonly CaptionWord[] | undefined, start: number, end: number): CaptionWord[] | undefined {
  if (!words) return undefined;
  return words
    .filter((w) => w.endMs > start && w.startMs < end)
    .map((w) => ({ ...w, startMs: Math.max(w.startMs, start), endMs: Math.min(w.endMs, end) }));
}

function shiftItem(item: CaptionItem, by: number): CaptionItem {
  return {
    ...item,
    startMs: item.startMs + by,
    endMs: item.endMs + by,
    ...(item.timestampMs === null || item.timestampMs === undefined ? {} : { timestampMs: item.timestampMs + by }),
    ...(item.words ? { words: item.words.map((w) => ({ ...w, startMs: w.startMs + by, endMs: w.endMs + by })) } : {}),
  };
}

function withWords(item: CaptionItem, words: CaptionWord[] | undefined): CaptionItem {
  return words ? { ...item, words } : item;
}

// The words of an item once the window [s, e) is taken out of the timeline.
function wordsWithout(words: readonly CaptionWord[] | undefined, s: number, e: number): CaptionWord[] | undefined {
  if (!words) return undefined;
  const L = e - s;
  return words
    .filter((w) => !(w.startMs >= s && w.endMs <= e))
    .map((w) => {
      if (w.startMs >= e) return { ...w, startMs: w.startMs - L, endMs: w.endMs - L };
      if (w.startMs < s) return { ...w, endMs: w.endMs <= s ? w.endMs : Math.max(s, w.endMs - L) };
      return { ...w, startMs: s, endMs: w.endMs - L };
    });
}

function captionAfterDelete(item: CaptionItem, s: number, e: number): CaptionItem | null {
  const L = e - s;
  const { startMs: a, endMs: b } = item;
  if (b <= s) return item;
  if (a >= e) return shiftItem(item, -L);
  if (a >= s && b <= e) return null;
  const words = wordsWithout(item.words, s, e);
  if (a < s && b > e) return withWords({ ...item, endMs: b - L }, words);
  const start = a < s ? a : s;
  const end = a < s ? s : b - L;
  if (end - start < MIN_CAPTION_MS) return null;
  const cut: CaptionItem = { ...item, startMs: start, endMs: end, ...(a < s ? {} : { timestampMs: start }) };
  return withWords(cut, cutWords(words, start, end));
}

export function deleteScene(spec: VideoSpec, sceneId: string): { spec: VideoSpec; selected: string } | null {
  const index = spec.segments.findIndex((s) => s.id === sceneId);
  if (index < 0 || spec.segments.length < 2) return null;
  const { startMs: s, endMs: e } = sceneWindows(spec)[index];
  const L = e - s;
  const next = structuredClone(spec);
  next.segments.splice(index, 1);
  next.transitions = (next.transitions ?? []).filter((t) => t.afterSegmentId !== sceneId);
  next.soundEffects = (next.soundEffects ?? []).filter((x) => x.segmentId !== sceneId);
  next.captions = next.captions.map((track) => ({
    ...track,
    items: track.items.map((item) => captionAfterDelete(item, s, e)).filter((i): i is CaptionItem => i !== null),
  }));
  if (next.elements) {
    next.elements = next.elements.map((el) => {
      if (el.startMs >= e) return { ...el, startMs: el.startMs - L, endMs: el.endMs - L };
      if (el.endMs > s) return { ...el, endMs: Math.max(el.startMs + MIN_CAPTION_MS, el.endMs - L) };
      return el;
    });
  }
  const selected = (next.segments[index] ?? next.segments[index - 1]).id;
  return { spec: next, selected };
}

// ---- reorder ----

function sceneIndexAt(windows: readonly SceneWindow[], t: number): number {
  const i = windows.findIndex((w) => w.startMs <= t && t < w.endMs);
  return i >= 0 ? i : windows.length - 1;
}

export function reorderScenes(spec: VideoSpec, draggedId: string, targetId: string): VideoSpec {
  const from = spec.segments.findIndex((s) => s.id === draggedId);
  const to = spec.segments.findIndex((s) => s.id === targetId);
  if (from < 0 || to < 0 || from === to) return spec;
  const before = sceneWindows(spec);
  const next = structuredClone(spec);
  const [moved] = next.segments.splice(from, 1);
  next.segments.splice(to, 0, moved);
  const after = new Map(sceneWindows(next).map((w) => [w.segment.id, w.startMs]));
  const shiftOf = (item: CaptionItem) => {
    const old = before[sceneIndexAt(before, (item.startMs + item.endMs) / 2)];
    return (after.get(old.segment.id) ?? old.startMs) - old.startMs;
  };
  next.captions = next.captions.map((track): CaptionTrack => ({
    ...track,
    items: track.items.map((item) => {
      const by = shiftOf(item);
      const startMs = Math.max(0, item.startMs + by);
      const moved = shiftItem(item, by);
      return {
        ...moved,
        startMs,
        endMs: Math.max(startMs + MIN_CAPTION_MS, moved.endMs),
        ...(moved.timestampMs === null || moved.timestampMs === undefined ? {} : { timestampMs: Math.max(0, moved.timestampMs) }),
        ...(moved.words ? { words: moved.words.map((w) => ({ ...w, startMs: Math.max(0, w.startMs), endMs: Math.max(0, w.endMs) })) } : {}),
      };
    }).sort((a, b) => a.startMs - b.startMs),
  }));
  return next;
}

// ---- edge drags ----

export type Edge = 'start' | 'end';

// New time of a dragged edge: the travel in pixels over the row's width maps
// onto the whole duration.
export function edgeTime(atPressMs: number, travelPx: number, rowWidthPx: number, durationMs: number): number {
  return Math.round(atPressMs + (rowWidthPx > 0 ? travelPx / rowWidthPx : 0) * durationMs);
}

export function dragCaptionEdge(spec: VideoSpec, trackIndex: number, itemIndex: number, edge: Edge, timeMs: number): VideoSpec {
  const track = spec.captions[trackIndex];
  const item = track?.items[itemIndex];
  if (!item) return spec;
  let { startMs, endMs } = item;
  if (edge === 'start') {
    const lo = itemIndex > 0 ? track.items[itemIndex - 1].endMs : 0;
    startMs = clamp(timeMs, lo, Math.max(lo, endMs - MIN_CAPTION_MS));
  } else {
    const hi = Math.max(startMs + MIN_CAPTION_MS, track.items[itemIndex + 1]?.startMs ?? totalDurationMs(spec));
    endMs = clamp(timeMs, startMs + MIN_CAPTION_MS, hi);
  }
  if (startMs === item.startMs && endMs === item.endMs) return spec;
  const next = structuredClone(spec);
  const changed: CaptionItem = { ...item, startMs, endMs, ...(edge === 'start' ? { timestampMs: startMs } : {}) };
  next.captions[trackIndex].items[itemIndex] = withWords(changed, cutWords(item.words, startMs, endMs));
  return next;
}

export function dragElementEdge(spec: VideoSpec, elementId: string, edge: Edge, timeMs: number): VideoSpec {
  const index = (spec.elements ?? []).findIndex((e) => e.id === elementId);
  if (index < 0) return spec;
  const el = spec.elements![index];
  const changed: EditorElement = edge === 'start'
    ? { ...el, startMs: clamp(timeMs, 0, Math.max(0, el.endMs - MIN_ELEMENT_MS)) }
    : { ...el, endMs: clamp(timeMs, el.startMs + MIN_ELEMENT_MS, totalDurationMs(spec)) };
  if (changed.startMs === el.startMs && changed.endMs === el.endMs) return spec;
  const next = structuredClone(spec);
  next.elements![index] = changed;
  return next;
}
