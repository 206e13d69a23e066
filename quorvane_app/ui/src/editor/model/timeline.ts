// The render timeline: what the preview draws, compiled from a video spec.
// Every position is an absolute frame on one output timeline; items carry
// everything their drawing needs (caption styles already merged), so the
// preview never looks back into the spec.
import type { EditorElement, Palette, Reframe } from './videoSpec';

export type TrackId = 'video' | 'music' | 'effects' | 'subtitles' | 'transitions' | 'elements' | 'hud-overlay';

type ItemBase = { id: string; startFrame: number; durationFrames: number };

export type RealVideoSegmentItem = ItemBase & {
  kind: 'real_video_segment';
  segmentId: string;
  segmentType: string;
  title: string;
  subtitle: string;
  src: string;
  sourceWidth: number;
  sourceHeight: number;
  sourceStartFrame: number;
  sourceEndFrame: number;
  playbackRate: number;
  palette: Palette;
  segmentHeaderEnabled: boolean;
  reframe: Reframe | undefined;
};

export type SyntheticSegmentItem = ItemBase & {
  kind: 'synthetic_segment';
  segmentId: string;
  segmentType: string;
  title: string;
  subtitle: string;
  intensity: number;
  palette: Palette;
  reframe: Reframe | undefined;
  localMarkers: { type: string; atFrame: number; label: string }[];
};

export type EffectItem = ItemBase & {
  kind: 'effect';
  effectType: string;
  segmentId: string;
  label?: string;
  color: string;
  strength?: number;
  params: Record<string, unknown>;
};

export type CaptionWordFrames = { text: string; startFrame: number; durationFrames: number; confidence: number | null };

export type CaptionTimelineItem = ItemBase & {
  kind: 'caption';
  text: string;
  /** Frames relative to the item's start (entry lead included). */
  words: CaptionWordFrames[];
  emoji?: string;
  templateId: string;
  templateVersion: string;
  presetId: string;
  legacyStyleId?: string;
  emphasis: boolean;
  params: Record<string, unknown>;
};

export type TextElementItem = ItemBase & { kind: 'text_element'; element: EditorElement };

export type TransitionItem = ItemBase & { kind: 'transition'; transitionType: string; afterSegmentId: string };

export type DuckingWindow = { startFrame: number; endFrame: number; volume: number };

export type AudioItem = ItemBase & {
  kind: 'audio';
  src: string;
  volume: number;
  loop: boolean;
  /** Music loop only. */
  duckingWindows?: DuckingWindow[];
};

export type HudOverlayItem = ItemBase & { kind: 'hud_overlay' };

export type TimelineItem =
  | RealVideoSegmentItem
  | SyntheticSegmentItem
  | EffectItem
  | CaptionTimelineItem
  | TextElementItem
  | TransitionItem
  | AudioItem
  | HudOverlayItem;

export type SceneItem = RealVideoSegmentItem | SyntheticSegmentItem;

export type Track<I extends TimelineItem = TimelineItem> = {
  id: TrackId;
  type: 'video' | 'audio' | 'effect' | 'subtitle' | 'overlay';
  /** Stacking order in the preview, lowest first. */
  layer: number;
  items: I[];
};

export type RenderTimeline = {
  schemaVersion: '1.0';
  renderId: string;
  fps: number;
  format: string;
  width: number;
  height: number;
  durationFrames: number;
  /** Always the seven tracks, in the order video, music, effects, subtitles, transitions, elements, hud-overlay. */
  tracks: [
    Track<SceneItem>,
    Track<AudioItem>,
    Track<EffectItem>,
    Track<CaptionTimelineItem>,
    Track<TransitionItem>,
    Track<TextElementItem>,
    Track<HudOverlayItem>,
  ];
};
