// The timeline compiler: a pure function from a video spec to the render
// timeline the preview plays. It must stay deterministic and free of side
// effects: it runs again on every change of the preview copy.
//
// Every duration is converted to frames on its own (a scene's start is the sum
// of the frame lengths before it, not the frames of the summed milliseconds),
// so the preview's cuts land on the same frames as the renderer's.
import { captionItems } from '../../../../renderer-runtime/scripts/lib/captionMotion.mjs';
import { effectItem as runtimeEffectItem } from '../../../../renderer-runtime/scripts/lib/effectMath.mjs';
import { outputSize as runtimeOutputSize, sceneSpans, sceneTransitions, sourceSpeed } from '../../../../renderer-runtime/scripts/lib/scenes.mjs';
import { audioItems, msToFrames } from '../../../../renderer-runtime/scripts/lib/timing.mjs';
import type {
  AudioItem, EffectItem, HudOverlayItem, RenderTimeline, SceneItem, TextElementItem, TransitionItem,
} from './timeline';
import type { Segment, SegmentEffect, SourceMedia, VideoSpec } from './videoSpec';

export { msToFrames };

/** The output's size by format, as the render sizes it. */
export function outputSize(format: string, sourceMedia: readonly SourceMedia[] | undefined): { width: number; height: number } {
  const [width, height] = runtimeOutputSize({ format, sourceMedia });
  return { width, height };
}

const list = <T>(value: T[] | undefined | null): T[] => (Array.isArray(value) ? value : []);
const isText = (value: unknown): value is string => typeof value === 'string';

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
      sourceStartFrame, sourceEndFrame, playbackRate: sourceSpeed(segment),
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

// The transitions the render draws: the first after each scene but the last.
function transitionItems(spec: VideoSpec, scenes: ReturnType<typeof sceneSpans<Segment>>, fps: number): TransitionItem[] {
  return [...sceneTransitions(spec, scenes, fps)].map(([index, t]) => ({
    id: String(t.id), kind: 'transition', transitionType: t.type, afterSegmentId: scenes[index].segment.id,
    startFrame: t.startFrame, durationFrames: t.durationFrames,
  }));
}

/** Compiles a spec into its render timeline. Throws the caption resolution texts (unknown template or preset). */
export function compileTimeline(spec: VideoSpec): RenderTimeline {
  const fps = spec.fps;
  const mediaById = new Map(list(spec.sourceMedia).map((m) => [m.id, m]));
  // The render's scenes: each at least a frame long, a missing length the source range's.
  const segments = list(spec.segments);
  const scenes = sceneSpans(segments, fps);
  const sceneItems: SceneItem[] = [];
  const effects: EffectItem[] = [];
  scenes.forEach(({ segment, startFrame, frames }, i) => {
    sceneItems.push(sceneItem(segments[i], mediaById.get(segments[i].sourceMediaId), startFrame, frames, spec, fps));
    for (const effect of list(segment.effects)) {
      const item = effectItem(effect, segment, startFrame, fps);
      if (item) effects.push(item);
    }
  });
  const durationFrames = scenes.length ? scenes[scenes.length - 1].endFrame : 0;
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
