// The editor's preview: compiles the preview copy of the video spec (again
// only when that object changes) and plays it in the player. A spec that does
// not compile shows the error view like any drawing failure.
import { forwardRef, useMemo, type CSSProperties } from 'react';
import { compileTimeline, type RenderTimeline, type VideoSpec } from '../editor/model';
import { Player, type ErrorFallback, type PlayerHandle, type PlayerProps } from './Player';
import { CaptionItemView } from '../editor/captions/CaptionItemView';
import { EffectItemView } from '../editor/effects/EffectItemView';
import { TransitionOverlayView } from '../editor/effects/TransitionOverlayView';
import { PreviewComposition, type ItemViews, type PreviewCompositionProps } from './PreviewComposition';

const EDITOR_VIEWS: ItemViews = { caption: CaptionItemView, effect: EffectItemView, transitionOverlay: TransitionOverlayView };

export type PreviewPlayerProps = Pick<PlayerProps<PreviewCompositionProps>, 'controls' | 'clickToPlay' | 'loop' | 'initialFrame'
  | 'onFrame' | 'onPlay' | 'onPause' | 'onEnded' | 'onError'> & {
  spec: VideoSpec;
  views?: ItemViews;
  errorFallback?: ErrorFallback;
  className?: string;
  style?: CSSProperties;
};

type Compiled = { timeline: RenderTimeline; error: null } | { timeline: null; error: unknown };

function compile(spec: VideoSpec): Compiled {
  try {
    return { timeline: compileTimeline(spec), error: null };
  } catch (error) {
    return { timeline: null, error };
  }
}

function Failed({ error }: { error: unknown }): never {
  throw error;
}

export const PreviewPlayer = forwardRef<PlayerHandle, PreviewPlayerProps>(function PreviewPlayer(props, ref) {
  const { spec, views = EDITOR_VIEWS, ...rest } = props;
  const compiled = useMemo(() => compile(spec), [spec]);
  const t = compiled.timeline;
  if (!t) {
    return <Player ref={ref} {...rest} component={Failed} inputProps={{ error: compiled.error }}
      width={1080} height={1920} fps={30} durationFrames={1} />;
  }
  return <Player ref={ref} {...rest} component={PreviewComposition} inputProps={{ timeline: t, views }}
    width={t.width} height={t.height} fps={t.fps} durationFrames={Math.max(1, t.durationFrames)} />;
});
