// The timeline compiler: a pure function from a video spec to the render
// timeline the preview plays. It must stay deterministic and free of side
// effects: it runs again on every change of the preview copy.
//
// Every duration is converted to frames on its own (a scene's start is the sum
// of the frame lengths before it, not the frames of the summed milliseconds),
// so the preview's cuts land on the same frames as the renderer's.
import { captionItems } from '../../../../renderer-runtime/scripts/lib/captionMotion.mjs';
import { effectItem as runtimeEffectItem } from '../../../../renderer-runtime/scripts/lib/effectMath.mjs';
import { audioItems, msToFrames } from '../../../../renderer-runtime/scripts/lib/timing.mjs';
import type {
  AudioItem, EffectItem, HudOverlayItem, RenderTimeline, SceneItem, TextElementItem, TransitionItem,
} from './timeline';
import type { Segment, SegmentEffect, SourceMedia, VideoSpec } from './videoSpec';

export { msToFrames };

export function outputSize(format: string, sourceMedia: readonly SourceMedia[] | undefined): { width: number; height: number } {
  switch (format) {
    case '16:9':
      return { width: 1920, height: 1080 };
    case '1:1':
      return { width: 1080, height: 1080 };
    case '4:5':
      return { width: 1080, height: 1350 };
    case 'original': {
      const first = sourceMedia?.[0];
      return first ? { width: first.width, height: first.height } : { width: 1920, height: 1080 };
    }
    default:
      return { width: 1080, height: 1920 };
  }
}

const list = <T>(value: T[] | undefined | null): T[] => (Array.isArray(value) ? value : []);
const isText = (value: unknown): value is string => typeof value === 'string';

type SceneSpan = { segment: Segment; startFrame: number; endFrame: number };

function sceneItem(segment: Segment, media: SourceMedia | undefined, start: number, length: number, spec: VideoSpec, fps: number): SceneItem {
  const common = {
    id: `${segment.id}-video`, startFrame: start, durationFrames: length, segmentId: segment.id, segmentType: segment.type,
    title: segment.title, subtitle: segment.subtitle, palette: segment.palette, reframe: segment.reframe,
  };
  if (media?.type === 'video' && isText(media.src) && media.src !== '') {
    const sourceStartFrame = msToFrames(segment.sourceStartMs, fps);
    const sourceEndFrame = msToFrames(segment.sourceEndMs, fps);
    return {
      ...common, kind: 'real_video_segment', src: media.src, sourceWidth: media.width, sourceHeight: media.height,
      sourceStartFrame, sourceEndFrame,
      playbackRate: Math.max(1, sourceEndFrame - sourceStartFrame) / Math.max(1, length),
      segmentHeaderEnabled: spec.brand?.segmentHeaderEnabled === true,
    };
  }
  return {
    ...common, kind: 'synthetic_segment', intensity: segment.intensity,
    localMarkers: list(segment.markers).map((m) => ({ type: m.type, atFrame: msToFrames(m.atMs, fps), label: m.label })),
  };
}

/** The item of one of a scene's effects, as the renderer draws it, or null for a type nothing draws. */
export function effectItem(effect: SegmentEffect, segment: Segment, sceneStart: number, fps: number): EffectItem | null {
  const item = runtimeEffectItem(effect, segment, sceneStart, fps);
  return item && { ...item, kind: 'effect', segmentId: segment.id };
}

function transitionItems(spec: VideoSpec, scenes: SceneSpan[], fps: number): TransitionItem[] {
  const out: TransitionItem[] = [];
  for (const t of list(spec.transitions)) {
    const index = scenes.findIndex((s) => s.segment.id === t.afterSegmentId);
    if (index < 0 || index === scenes.length - 1) continue;
    const length = Math.max(1, msToFrames(t.durationMs, fps));
    out.push({
      id: t.id, kind: 'transition', transitionType: t.type, afterSegmentId: t.afterSegmentId,
      startFrame: Math.max(0, scenes[index].endFrame - Math.floor(length / 2)), durationFrames: length,
    });
  }
  return out;
}

/** Compiles a spec into its render timeline. Throws the caption resolution texts (unknown template or preset). */
export function compileTimeline(spec: VideoSpec): RenderTimeline {
  const fps = spec.fps;
  const mediaById = new Map(list(spec.sourceMedia).map((m) => [m.id, m]));
  const scenes: SceneSpan[] = [];
  const sceneItems: SceneItem[] = [];
  const effects: EffectItem[] = [];
  let frame = 0;
  for (const segment of list(spec.segments)) {
    const length = msToFrames(segment.targetDurationMs, fps);
    sceneItems.push(sceneItem(segment, mediaById.get(segment.sourceMediaId), frame, length, spec, fps));
    for (const effect of list(segment.effects)) {
      const item = effectItem(effect, segment, frame, fps);
      if (item) effects.push(item);
    }
    scenes.push({ segment, startFrame: frame, endFrame: frame + length });
    frame += length;
  }
  const durationFrames = frame;
  const audio: AudioItem[] = audioItems(spec, scenes, durationFrames, fps).map((a) => ({ ...a, kind: 'audio' }));
  const elements: TextElementItem[] = list(spec.elements)
    .filter((e) => e.enabled === true)
    .map((e) => ({
      id: e.id, kind: 'text_element', element: e, startFrame: msToFrames(e.startMs, fps),
      durationFrames: Math.max(1, msToFrames(e.endMs - e.startMs, fps)),
    }));
  const hud: HudOverlayItem[] = spec.brand?.hudEnabled === true
    ? [{ id: 'hud-overlay', kind: 'hud_overlay', startFrame: 0, durationFrames }]
    : [];
  const { width, height } = outputSize(spec.format, spec.sourceMedia);
  return {
    schemaVersion: '1.0', renderId: spec.renderId, fps, format: spec.format, width, height, durationFrames,
    tracks: [
      { id: 'video', type: 'video', layer: 10, items: sceneItems },
      { id: 'music', type: 'audio', layer: 20, items: audio },
      { id: 'effects', type: 'effect', layer: 40, items: effects },
      { id: 'subtitles', type: 'subtitle', layer: 50, items: captionItems(spec, fps) },
      { id: 'transitions', type: 'effect', layer: 52, items: transitionItems(spec, scenes, fps) },
      { id: 'elements', type: 'overlay', layer: 55, items: elements },
      { id: 'hud-overlay', type: 'overlay', layer: 60, items: hud },
    ],
  };
}
