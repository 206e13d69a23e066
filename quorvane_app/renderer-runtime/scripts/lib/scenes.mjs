// The output of a render and its scenes on it: the size by format, each
// scene's frames back to back, how fast it plays its source, and the
// transitions between scenes with their overlays' timing. The editor's
// preview lays out its timeline with these same functions, so it shows
// what the render makes.

import { clamp, msToFrames, num, transitionKind } from './timing.mjs';

const list = (v) => (Array.isArray(v) ? v : []);
const even = (v) => Math.max(2, Math.round(v / 2) * 2);

/** Output size [width, height] by format; "original" is the first source medium's size (else the probe's), made even. */
export function outputSize(spec, probe) {
  const f = spec.format;
  if (f === '16:9') return [1920, 1080];
  if (f === '1:1') return [1080, 1080];
  if (f === '4:5') return [1080, 1350];
  if (f === 'original') {
    const m = Array.isArray(spec.sourceMedia) ? spec.sourceMedia[0] : undefined;
    const w = num(m?.width, probe?.width ?? 1920);
    const h = num(m?.height, probe?.height ?? 1080);
    return [even(w), even(h)];
  }
  return [1080, 1920];
}

/** A scene's length on the output (ms): its target duration when positive, else its source range. */
export function sceneTargetMs(seg) {
  const range = num(seg?.sourceEndMs, 0) - num(seg?.sourceStartMs, 0);
  const target = num(seg?.targetDurationMs, range);
  return target > 0 ? target : range;
}

/** How fast a scene plays its source: source ms per output ms, the picture and the sound alike. */
export function sourceSpeed(seg) {
  return (num(seg?.sourceEndMs, 0) - num(seg?.sourceStartMs, 0)) / sceneTargetMs(seg);
}

/**
 * The scenes back to back on the output timeline: { segment (its
 * targetDurationMs the scene's output length), startFrame, endFrame, frames },
 * each scene's length rounded on its own and at least one frame.
 */
export function sceneSpans(segments, fps) {
  let done = 0;
  return list(segments).map((seg) => {
    const targetMs = sceneTargetMs(seg);
    const frames = Math.max(1, msToFrames(targetMs, fps));
    const scene = { segment: { ...seg, targetDurationMs: targetMs }, startFrame: done, endFrame: done + frames, frames };
    done += frames;
    return scene;
  });
}

/**
 * The transitions between scenes by the index of the scene they follow: the
 * leaving scene plays on (frozen) while the next one enters over it. Only the
 * first transition after a scene is drawn; none follows the last scene. An
 * overlay runs from half its length before the cut (`startFrame`).
 */
export function sceneTransitions(spec, scenes, fps) {
  const out = new Map();
  for (const t of list(spec.transitions)) {
    const index = scenes.findIndex((s) => s.segment.id === t?.afterSegmentId);
    if (index < 0 || index === scenes.length - 1 || out.has(index)) continue;
    const durationFrames = Math.max(1, msToFrames(num(t.durationMs, 0), fps));
    out.set(index, { id: t.id, type: String(t.type ?? ''), durationFrames, startFrame: Math.max(0, scenes[index].endFrame - Math.floor(durationFrames / 2)),
      ...transitionKind(t.type) });
  }
  return out;
}

/** Progress through a transition's overlay at its frame n of d: 0 at its first frame, 1 at its last. */
export function transitionProgress(n, d) {
  return d <= 1 ? 1 : clamp(n / (d - 1), 0, 1);
}

/** The opacity of a transition's overlay at progress p: 0, 1, 0.9 and 0 at p = 0, 0.18, 0.72 and 1, linear between. */
export function transitionOverlayOpacity(p) {
  const points = [[0, 0], [0.18, 1], [0.72, 0.9], [1, 0]];
  if (p <= 0) return 0;
  for (let i = 1; i < points.length; i++) {
    const [x0, y0] = points[i - 1];
    const [x1, y1] = points[i];
    if (p < x1) return y0 + ((y1 - y0) * (p - x0)) / (x1 - x0);
  }
  return 0;
}
