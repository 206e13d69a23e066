// The published caption template: word-timed typography with entry
// animations, display effects, highlight and fill effects. The motion comes
// from popularCaptionFrame; this file only turns it into DOM.
import type { CSSProperties } from 'react';
import { popularCaptionFrame, type WordLook } from '../model/captionMotion';
import { clamp, decay, num, text } from '../model/motion';
import type { CaptionTimelineItem } from '../model/timeline';
import { blockAnchor, captionFont, captionTextShadow, transformCss } from './typography';

type Props = { item: CaptionTimelineItem; frame: number; fps: number; width: number };

const ROW_WIDTH: Record<string, string> = { short: '68%', medium: '88%' };

function fillStyle(look: WordLook, params: Record<string, unknown>, displayEffect: string, frame: number): CSSProperties {
  const scroll = `${(3 * frame) % 220}% 50%`;
  const clip = (backgroundImage: string, extra: CSSProperties = {}): CSSProperties => ({
    backgroundImage, WebkitBackgroundClip: 'text', backgroundClip: 'text', color: 'transparent', WebkitTextFillColor: 'transparent', ...extra,
  });
  if (displayEffect === 'glitter') {
    return clip(`repeating-linear-gradient(115deg, ${look.color} 0px, ${look.color} 14px, #FFFFFF 15px, #FFFFFF 18px)`);
  }
  if (displayEffect === 'holographic') {
    return clip('linear-gradient(110deg, #5EE7F7, #A78BFA, #F472B6, #FDE68A, #5EE7F7)', { backgroundSize: '220% 100%', backgroundPosition: scroll });
  }
  if (displayEffect === 'rainbow') {
    return clip('linear-gradient(100deg, #FB7185, #FACC15, #4ADE80, #38BDF8, #A78BFA, #FB7185)', { backgroundSize: '220% 100%', backgroundPosition: scroll });
  }
  const from = text(params.gradientFrom, undefined);
  const to = text(params.gradientTo, undefined);
  if (from && to) return clip(`linear-gradient(135deg, ${from}, ${to})`);
  return { color: look.color };
}

function highlightStyle(mode: string, look: WordLook, params: Record<string, unknown>): CSSProperties {
  if (!look.active) return {};
  const secondary = text(params.secondaryColor, undefined);
  if (mode === 'pill') return { padding: '0.04em 0.13em 0.08em', background: secondary, borderRadius: 6 };
  if (mode === 'underline') {
    return { textDecorationLine: 'underline', textDecorationColor: secondary ?? look.color, textDecorationThickness: '0.12em', textUnderlineOffset: '0.12em' };
  }
  return {};
}

function Word({ look, item, frame, displayEffect, highlightMode, font, shadowParams }: {
  look: WordLook; item: CaptionTimelineItem; frame: number; displayEffect: string; highlightMode: string;
  font: CSSProperties; shadowParams: Record<string, unknown>;
}) {
  const transform = `${look.transforms.map(transformCss).join(' ')} scale(${look.extraScale})`;
  const base: CSSProperties = {
    ...font, display: 'inline-block', position: 'relative', whiteSpace: 'pre', transformOrigin: '50% 70%', transform, opacity: look.opacity,
    filter: look.blurPx > 0 ? `blur(${look.blurPx}px)` : undefined,
    textShadow: captionTextShadow(shadowParams, look.glowPx) || undefined,
  };
  const split = displayEffect === 'vhs' || displayEffect === 'rgb-shift';
  return (
    <span data-word={look.index} data-active={look.active || undefined}
      style={{ ...base, ...fillStyle(look, item.params, displayEffect, frame), ...highlightStyle(highlightMode, look, item.params) }}>
      {split && (
        <>
          <span aria-hidden style={{ position: 'absolute', inset: 0, color: '#22D3EE', transform: 'translate(-4px, 1px)', opacity: 0.7, mixBlendMode: 'screen', WebkitTextStroke: 0, textShadow: 'none' }}>{look.text}</span>
          <span aria-hidden style={{ position: 'absolute', inset: 0, color: '#FB2C94', transform: 'translate(4px, -1px)', opacity: 0.7, mixBlendMode: 'screen', WebkitTextStroke: 0, textShadow: 'none' }}>{look.text}</span>
        </>
      )}
      {look.text}
    </span>
  );
}

export function PopularCaption({ item, frame, fps, width }: Props) {
  const params = item.params;
  const motion = popularCaptionFrame(item, frame, fps);
  const font = captionFont(params);
  const { fontSizePx, ...fontCss } = font;
  const marginX = num(params.marginX, 36);
  const spaced = /\s/.test(item.text ?? '');
  const background = params.backgroundEnabled === true ? text(params.backgroundColor, 'rgba(2,6,23,0.78)') : undefined;
  const badge = text(params.badgeEmoji, undefined);
  const block = motion.block;
  return (
    <div data-caption={item.id} style={{
      position: 'absolute', ...blockAnchor(params, 50), width: Math.min(960, width - 2 * marginX), minHeight: 1.55 * fontSizePx,
      display: 'flex', alignItems: 'center', justifyContent: 'center', opacity: block.opacity,
      transform: `translate(-50%, -50%) ${transformCss(block)}`,
    }}>
      <div style={{
        display: 'flex', flexDirection: motion.grouping === 'stacked' ? 'column' : 'row', alignItems: 'center', justifyContent: 'center',
        flexWrap: params.breakLines === false ? 'nowrap' : 'wrap', columnGap: spaced ? Math.max(4, 0.16 * fontSizePx) : 0,
        width: ROW_WIDTH[String(params.captionLength)] ?? '100%',
        padding: `${num(params.backgroundPaddingY, 10)}px ${num(params.backgroundPaddingX, 18)}px`,
        borderRadius: num(params.backgroundRadius, 10), background, lineHeight: num(params.lineHeight, 0.96), textAlign: 'center',
      }}>
        {motion.words.map((look) => (
          <Word key={look.index} look={look} item={item} frame={frame} displayEffect={motion.displayEffect}
            highlightMode={motion.highlightMode} font={fontCss} shadowParams={params} />
        ))}
        {badge && (
          <span style={{
            display: 'inline-block', fontSize: 0.7 * fontSizePx, marginLeft: 0.12 * fontSizePx,
            transform: `rotate(${Math.sin(frame / 8) * 5 * decay(frame, clamp(fps, 1, 240))}deg)`,
          }}>{badge}</span>
        )}
      </div>
    </div>
  );
}
