// One compiled caption item at one frame, drawn by its template, with its
// reaction emoji above it. A pure function of (item, frame): the preview
// mounts it inside the item's time slot of a fixed-size composition.
import type { ComponentType } from 'react';
import { emojiPlacement } from '../model/captionMotion';
import type { CaptionTimelineItem } from '../model/timeline';
import { AnimatedLettersCaption, MemeImpactCaption, PoppingScaleCaption, SignalGlitchCaption, TypewriterCaption } from './LegacyCaptions';
import { PopularCaption } from './PopularCaption';

export type CaptionViewProps = {
  item: CaptionTimelineItem;
  /** Frame within the item (0 at its first frame). */
  frame: number;
  fps: number;
  /** Composition size in pixels. */
  width: number;
  height: number;
};

type Drawing = ComponentType<{ item: CaptionTimelineItem; frame: number; fps: number; width: number }>;

const DRAWINGS: Record<string, Drawing> = {
  'zivudorarizo-popular': PopularCaption,
  'animated-letters': AnimatedLettersCaption,
  'meme-impact': MemeImpactCaption,
  'popping-scale': PoppingScaleCaption,
  'signal-glitch': SignalGlitchCaption,
  typewriter: TypewriterCaption,
};

function EmojiOverlay({ item, frame, fps }: { item: CaptionTimelineItem; frame: number; fps: number }) {
  const e = emojiPlacement(item, frame, fps);
  return (
    <div aria-hidden style={{
      position: 'absolute', left: `${e.xPct}%`, top: `${e.yPct}%`, fontSize: e.sizePx, lineHeight: 1, opacity: e.opacity,
      transform: `translate(-50%, -50%) translateY(${-e.liftPx + e.bobPx}px) rotate(${e.rotateDeg}deg) scale(${e.scale})`,
    }}>{item.emoji}</div>
  );
}

export function CaptionItemView({ item, frame, fps, width, height }: CaptionViewProps) {
  const Drawing = DRAWINGS[item.templateId] ?? PopularCaption;
  return (
    <div data-caption-item={item.id} style={{ position: 'absolute', left: 0, top: 0, width, height, pointerEvents: 'none' }}>
      <Drawing item={item} frame={frame} fps={fps} width={width} />
      {item.emoji ? <EmojiOverlay item={item} frame={frame} fps={fps} /> : null}
    </div>
  );
}
