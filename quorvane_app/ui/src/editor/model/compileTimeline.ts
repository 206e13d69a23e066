// The timeline compiler: a pure function from a video spec to the render
// timeline the preview plays. It must stay deterministic and free of side
// effects: it runs again on every change of the preview copy.
//
// Every duration is converted to frames on its own (a scene's start is the sum
// of the frame lengths before it, not the frames of the summed milliseconds),
// so the preview's cuts land on the same frames as the renderer's.
import { resolveCaptionStyle, type ResolvedStyle } from './captionStyles';
import type {
  AudioItem, CaptionTimelineItem, EffectItem, HudOverlayItem, RenderTimeline, SceneItem, TextElementItem, TransitionItem,
} from './timeline';
import type { CaptionItem, CaptionTrack, Segment, SegmentEffect, SourceMedia, VideoSpec } from './videoSpec';

/** round(ms / 1000 x fps) with the halves rounded up, as every frame position is computed. */
export function msToFrames(ms: number, fps: number): number {
  return Math.round((ms / 1000) * fps);
}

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
const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

type SceneSpan = { segment: Segment; startFrame: number; endFrame: number };

const PAYOFF_MARKERS = new Set(['payoff', 'kill', 'final']);
const DUCKING_MARKERS = new Set(['kill', 'payoff', 'reaction', 'final']);

// Effect types that take their label, colour and strength from their params.
const PARAMETRIC_EFFECTS = new Set([
  'rgb_glitch_hit', 'impact_zoom_blur', 'white_flash_bloom', 'screen_shake_hit', 'speed_lines', 'kill_impact_snap',
  'scope_focus_lock', 'speed_rush_lines', 'signal_break', 'loot_shine_reveal', 'shockwave_distort', 'comic_halftone',
  'light_leak_transition', 'pixel_dissolve_reveal', 'thermal_killcam', 'crt_signal_break', 'three_rank_card',
  'manga_speed_tunnel', 'anime_flame_wipe',
]);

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

export function effectItem(effect: SegmentEffect, segment: Segment, sceneStart: number, fps: number): EffectItem | null {
  const palette = segment.palette ?? ({} as Segment['palette']);
  const params = effect.params ?? {};
  const payoff = list(segment.markers).find((m) => PAYOFF_MARKERS.has(m.type));
  const base = {
    id: effect.id, kind: 'effect' as const, segmentId: segment.id, params,
    startFrame: sceneStart + msToFrames(effect.startMs, fps),
    durationFrames: Math.max(1, msToFrames(effect.durationMs, fps)),
  };
  const type = effect.type;
  if (type === 'flash_white' || type === 'target_lock' || type === 'target_lock_hud') {
    return { ...base, effectType: type, color: palette.accent, strength: segment.intensity };
  }
  if (type === 'kill_caption') return { ...base, effectType: type, label: payoff?.label ?? segment.title, color: palette.accent };
  if (type === 'glitch_text') return { ...base, effectType: type, label: segment.title, color: palette.primary };
  if (type === 'replay_badge' || type === 'freeze_frame') {
    return { ...base, effectType: 'replay_badge', label: type === 'freeze_frame' ? 'FREEZE FRAME' : 'REPLAY', color: palette.accent };
  }
  if (PARAMETRIC_EFFECTS.has(type)) {
    return {
      ...base, effectType: type,
      label: isText(params.label) ? params.label : payoff?.label ?? segment.title,
      color: isText(params.color) ? params.color : palette.primary,
      strength: isNumber(params.strength) ? params.strength : segment.intensity,
    };
  }
  return null;
}

const records = (value: unknown): Record<string, unknown> => (value && typeof value === 'object' ? (value as Record<string, unknown>) : {});

function captionItem(track: CaptionTrack, item: CaptionItem, trackStyle: ResolvedStyle, fps: number): CaptionTimelineItem {
  const ownStyle = typeof item.styleId === 'string' && item.styleId !== '';
  const style = ownStyle ? resolveCaptionStyle({ styleId: item.styleId, params: item.params, overrides: item.overrides }) : trackStyle;
  const own = { ...records(item.params), ...records(item.overrides) };
  // Items without their own parameters share the track's merged set (the timeline is read-only).
  const params = ownStyle || Object.keys(own).length === 0 ? style.params : { ...style.params, ...own };
  const start = msToFrames(item.startMs, fps);
  const leadParam = Number(params.entryLeadFrames ?? 0);
  const lead = Math.min(Math.max(0, Number.isFinite(leadParam) ? Math.round(leadParam) : 0), Math.max(0, start));
  return {
    id: `${track.id}-${item.startMs}`, kind: 'caption',
    startFrame: start - lead,
    durationFrames: Math.max(1, msToFrames(item.endMs - item.startMs, fps)) + lead,
    text: item.text,
    words: list(item.words).map((w) => ({
      text: w.text,
      startFrame: Math.max(0, msToFrames(w.startMs - item.startMs, fps)) + lead,
      durationFrames: Math.max(1, msToFrames(w.endMs - w.startMs, fps)),
      confidence: isNumber(w.confidence) ? w.confidence : null,
    })),
    emoji: item.emoji,
    templateId: style.template.id, templateVersion: style.template.version, presetId: style.preset.id,
    legacyStyleId: ownStyle ? item.styleId : track.styleId,
    emphasis: Boolean(item.emphasis),
    params,
  };
}

function captionItems(spec: VideoSpec, fps: number): CaptionTimelineItem[] {
  const out: CaptionTimelineItem[] = [];
  for (const track of list(spec.captions)) {
    if (track.enabled === false) continue;
    const style = resolveCaptionStyle(track);
    for (const item of list(track.items)) if (item.enabled !== false) out.push(captionItem(track, item, style, fps));
  }
  return out;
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

function soundItems(spec: VideoSpec, scenes: SceneSpan[], fps: number): AudioItem[] {
  const out: AudioItem[] = [];
  for (const s of list(spec.soundEffects)) {
    const scene = scenes.find((c) => c.segment.id === s.segmentId);
    if (!scene) continue;
    const offset = Math.min(Math.max(0, s.offsetMs), scene.segment.targetDurationMs - 1);
    out.push({
      id: s.id, kind: 'audio', src: s.src, volume: s.volume, loop: false,
      startFrame: scene.startFrame + msToFrames(offset, fps), durationFrames: Math.max(1, msToFrames(s.durationMs, fps)),
    });
  }
  return out;
}

function musicItem(spec: VideoSpec, scenes: SceneSpan[], durationFrames: number, fps: number): AudioItem | null {
  const music = spec.music;
  if (!music) return null;
  const duckTo = isNumber(music.ducking?.duckTo) ? (music.ducking?.duckTo as number) : 0;
  const duckingWindows = scenes.flatMap((scene) =>
    list(scene.segment.markers)
      .filter((m) => DUCKING_MARKERS.has(m.type))
      .map((m) => {
        const at = scene.startFrame + msToFrames(m.atMs, fps);
        return { startFrame: Math.max(0, at - msToFrames(180, fps)), endFrame: at + msToFrames(520, fps), volume: duckTo };
      }),
  );
  return {
    id: 'music-loop', kind: 'audio', src: music.src, volume: music.volume, loop: true,
    startFrame: 0, durationFrames, duckingWindows,
  };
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
  const music = musicItem(spec, scenes, durationFrames, fps);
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
      { id: 'music', type: 'audio', layer: 20, items: [...(music ? [music] : []), ...soundItems(spec, scenes, fps)] },
      { id: 'effects', type: 'effect', layer: 40, items: effects },
      { id: 'subtitles', type: 'subtitle', layer: 50, items: captionItems(spec, fps) },
      { id: 'transitions', type: 'effect', layer: 52, items: transitionItems(spec, scenes, fps) },
      { id: 'elements', type: 'overlay', layer: 55, items: elements },
      { id: 'hud-overlay', type: 'overlay', layer: 60, items: hud },
    ],
  };
}
