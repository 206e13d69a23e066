// One overlay effect item at one frame: the renderer's drawing of it on a
// full-frame canvas, laid over the picture at the effect's envelope as one
// layer (screen blended, so it brightens the picture, or normal for the
// opaque kinds), as the render lays it. A pure function of (item, frame).
import { drawEffect, drawsEffect, effectContext } from '../../../../renderer-runtime/scripts/lib/effects/draw.mjs';
import { OverlayCanvas } from '../../player/OverlayCanvas';
import { effectOpacity, NORMAL_BLEND } from '../model/effectMath';
import type { EffectItem } from '../model/timeline';

export type EffectViewProps = { item: EffectItem; frame: number; fps: number; width: number; height: number };

export function EffectItemView({ item, frame, fps, width, height }: EffectViewProps) {
  const opacity = effectOpacity(item, frame, fps);
  if (!drawsEffect(item.effectType) || !(opacity > 0)) return null;
  return (
    <OverlayCanvas width={width} height={height} layer={{ effect: item.effectType }}
      style={{ opacity, mixBlendMode: NORMAL_BLEND.has(item.effectType) ? 'normal' : 'screen' }}
      draw={(g, scale) => drawEffect(g, effectContext(item, { w: width, h: height, fps }), frame, scale)} />
  );
}
