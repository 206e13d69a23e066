// The composition root of the editor preview: the compiled render timeline
// drawn at the player's frame. Tracks are stacked by layer; the video track
// is a transition series of scenes, every other item is drawn in its own time
// slot. Captions (and the intro title), effects and transition overlays are
// the renderer's own drawings on canvases, through the editor's caption and
// effect views (`views`, so a page may draw without them).
import '@fontsource-variable/inter';
import type { ComponentType } from 'react';
import { CAPTION_FONT_FAMILIES } from '../editor/captions/fonts';
import type { AudioItem, CaptionTimelineItem, EffectItem, RenderTimeline, SceneItem, TimelineItem, Track,
  TransitionItem } from '../editor/model';
import { FontGate } from './fonts';
import { ElementView, HudOverlay } from './ElementView';
import { audioVolumeAt } from './layouts';
import { AudioLayer } from './media';
import { fill, Sequence } from './Sequence';
import { SyntheticScene } from './SyntheticScene';
import { presentationFor, TransitionSeries, type SeriesScene } from './transitions';
import { staticFile, VideoScene } from './VideoScene';
import { useCompositionConfig, useCurrentFrame } from './context';

/** A drawing of one timeline item at a frame within it. */
export type ItemView<I> = ComponentType<{ item: I; frame: number; fps: number; width: number; height: number }>;

export type ItemViews = {
  caption?: ItemView<CaptionTimelineItem>;
  effect?: ItemView<EffectItem>;
  transitionOverlay?: ItemView<TransitionItem>;
};

export type PreviewCompositionProps = { timeline: RenderTimeline; views?: ItemViews; fonts?: readonly string[] };

/** Faces the preview draws with: the UI face and the caption presets' display faces. */
export const PREVIEW_FONTS: readonly string[] = ['Inter Variable', ...CAPTION_FONT_FAMILIES];

/** Scenes of the video track with the transitions into the next scene. */
export function seriesScenes(timeline: RenderTimeline): (Omit<SeriesScene, 'render'> & { item: SceneItem })[] {
  const video = timeline.tracks.find((t) => t.id === 'video')?.items as SceneItem[] | undefined ?? [];
  const transitions = (timeline.tracks.find((t) => t.id === 'transitions')?.items ?? []) as TransitionItem[];
  return video.map((item, i) => {
    const transition = i < video.length - 1 ? transitions.find((t) => t.afterSegmentId === item.segmentId) : undefined;
    return {
      key: item.id,
      item,
      from: item.startFrame,
      durationFrames: item.durationFrames,
      exit: transition ? { presentation: presentationFor(transition.transitionType), durationFrames: transition.durationFrames } : undefined,
    };
  });
}

function SceneView({ item }: { item: SceneItem }) {
  return item.kind === 'real_video_segment' ? <VideoScene item={item} /> : <SyntheticScene item={item} />;
}

// Passes the slot-local frame and the composition's size to an item view.
function Drawn<I>({ view: View, item }: { view: ItemView<I>; item: I }) {
  const { fps, width, height } = useCompositionConfig();
  return <View item={item} frame={Math.max(0, useCurrentFrame())} fps={fps} width={width} height={height} />;
}

function MusicLayer({ item }: { item: AudioItem }) {
  const { durationFrames } = useCompositionConfig();
  return <AudioLayer src={staticFile(item.src)} loop={item.loop} volume={(f) => audioVolumeAt(item.startFrame + f, durationFrames, item)} />;
}

function ItemBody({ item, views }: { item: TimelineItem; views: ItemViews }) {
  switch (item.kind) {
    case 'audio':
      return <MusicLayer item={item} />;
    case 'text_element':
      return <ElementView element={item.element} />;
    case 'hud_overlay':
      return <HudOverlay />;
    case 'caption':
      return views.caption ? <Drawn view={views.caption} item={item} /> : null;
    case 'effect':
      return views.effect ? <Drawn view={views.effect} item={item} /> : null;
    case 'transition':
      return views.transitionOverlay ? <Drawn view={views.transitionOverlay} item={item} /> : null;
    default:
      return null;
  }
}

function TrackLayer({ track, timeline, views }: { track: Track; timeline: RenderTimeline; views: ItemViews }) {
  if (track.id === 'video') {
    const scenes = seriesScenes(timeline).map((s) => ({ ...s, render: () => <SceneView item={s.item} /> }));
    return <div style={{ ...fill, pointerEvents: 'none' }} data-track="video"><TransitionSeries scenes={scenes} /></div>;
  }
  return (
    <div style={{ ...fill, pointerEvents: 'none' }} data-track={track.id}>
      {track.items.map((item) => (
        <Sequence key={item.id} name={item.id} from={item.startFrame} durationFrames={item.durationFrames}>
          <ItemBody item={item} views={views} />
        </Sequence>
      ))}
    </div>
  );
}

export function PreviewComposition({ timeline, views = {}, fonts = PREVIEW_FONTS }: PreviewCompositionProps) {
  const tracks = [...timeline.tracks].sort((a, b) => a.layer - b.layer);
  return (
    <FontGate families={fonts}>
      <div style={{ ...fill, background: '#040711', overflow: 'hidden' }}>
        {tracks.map((track) => <TrackLayer key={track.id} track={track} timeline={timeline} views={views} />)}
      </div>
    </FontGate>
  );
}
