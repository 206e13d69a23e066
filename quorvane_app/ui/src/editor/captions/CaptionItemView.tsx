// One compiled caption item at one frame, drawn by the renderer's caption
// drawing (its template, with its reaction emoji above it) on a canvas of the
// composition's size. A pure function of (item, frame): the preview mounts
// it inside the item's time slot of a fixed-size composition.
import { captionDrawer, type CaptionDrawer } from '../../../../renderer-runtime/scripts/lib/captionDrawing.mjs';
import { fontLoadCount, OverlayCanvas } from '../../player/OverlayCanvas';
import type { CaptionTimelineItem } from '../model/timeline';

export type CaptionViewProps = {
  item: CaptionTimelineItem;
  /** Frame within the item (0 at its first frame). */
  frame: number;
  fps: number;
  /** Composition size in pixels. */
  width: number;
  height: number;
};

// One drawer per composition shape: it keeps measured text and word sprites
// between frames, per item while the item lives, until a face arrives.
let drawer: { key: string; drawer: CaptionDrawer } | null = null;
function drawerFor(width: number, height: number, fps: number): CaptionDrawer {
  const key = `${width}x${height}@${fps}#${fontLoadCount()}`;
  if (drawer?.key !== key) drawer = { key, drawer: captionDrawer(width, height, fps) };
  return drawer.drawer;
}

export function CaptionItemView({ item, frame, fps, width, height }: CaptionViewProps) {
  return (
    <OverlayCanvas width={width} height={height} layer={{ 'caption-item': item.id }} draw={(g, scale) => {
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, g.canvas.width, g.canvas.height);
      g.scale(scale, scale);
      drawerFor(width, height, fps).draw(g, item, frame);
    }} />
  );
}
