// The overlay a scene transition draws on the transitions track, over both
// scenes, at one frame of the transition item: the renderer's drawing of it
// on a full-frame canvas. The cut itself (slide, wipe, iris...) is the
// player's presentation; transitionVariant says which.
import { drawsTransitionOverlay, drawTransitionOverlay } from '../../../../renderer-runtime/scripts/lib/transitionOverlays.mjs';
import { OverlayCanvas } from '../../player/OverlayCanvas';
import { transitionProgress, transitionVariant } from '../model/effectMath';
import type { TransitionItem } from '../model/timeline';

export type TransitionOverlayProps = { item: TransitionItem; frame: number; fps: number; width: number; height: number };

export function TransitionOverlayView({ item, frame, width, height }: TransitionOverlayProps) {
  const variant = transitionVariant(item.transitionType);
  if (!variant.overlay || !drawsTransitionOverlay(variant.id, item.durationFrames)) return null;
  const p = transitionProgress(frame, item.durationFrames);
  return (
    <OverlayCanvas width={width} height={height} layer={{ transition: variant.id }}
      draw={(g, scale) => drawTransitionOverlay(g, variant.id, p, width, height, scale)} />
  );
}
