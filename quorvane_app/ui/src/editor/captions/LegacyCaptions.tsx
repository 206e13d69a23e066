// The deprecated caption templates that legacy style ids still reach:
// animated letters, meme impact, popping scale, signal glitch and typewriter.
// Their numbers (block sizes, letter motion, reveal counts, palettes) are the
// renderer's; the shapes around them are decoration.
import type { CSSProperties, ReactNode } from 'react';
import {
  animatedLetter, LETTER_VARIANTS, legacyBlock, MEME_COLORS, memeRevealCount, POP_PALETTES, poppingLetter, SIGNAL_VARIANTS, templateDefaultY,
  typewriterCount,
} from '../model/captionMotion';
import { pseudoRandom } from '../model/effectMath';
import { clamp, interpolate, num, text } from '../model/motion';
import type { CaptionTimelineItem } from '../model/timeline';
import { blockAnchor, captionTextShadow, fontStack, withAlpha } from './typography';

type Props = { item: CaptionTimelineItem; frame: number; fps: number; width: number };

/** Shared defaults of the deprecated templates: size, stroke, margins, lines, case and the block around the text. */
function legacyBox(item: CaptionTimelineItem, frame: number, width: number, sizes: [number, number], family: string, fadeOut = true) {
  const p = item.params;
  const { fontSizePx, words, width: blockWidth, opacity, stroke, strokeColor, plate, highlight } = legacyBlock(item, frame, width, sizes, fadeOut);
  const lines = clamp(Math.round(num(p.maxLines, 2)), 1, 3);
  const block: CSSProperties = {
    position: 'absolute', ...blockAnchor(p, templateDefaultY(item.templateId, item.emphasis)), transform: 'translate(-50%, -50%)',
    width: blockWidth, textAlign: 'center', opacity,
  };
  const type: CSSProperties = {
    fontFamily: fontStack(text(p.fontFamily, family)), fontSize: fontSizePx, fontWeight: num(p.fontWeight, 900), lineHeight: 1.05,
    WebkitTextStroke: stroke > 0 ? `${2 * stroke}px ${strokeColor}` : undefined, paintOrder: 'stroke fill',
    textShadow: captionTextShadow(p) || undefined,
    display: '-webkit-box', WebkitLineClamp: lines, WebkitBoxOrient: 'vertical', overflow: 'hidden',
  };
  return { p, fontSizePx, words, block, type, plate, highlight };
}

const chars = (s: string) => Array.from(s);

// ---- animated letters ----

export function AnimatedLettersCaption({ item, frame, fps, width }: Props) {
  const box = legacyBox(item, frame, width, [68, 84], 'Inter');
  const variantId = text(box.p.variant, 'drop_impact');
  const v = LETTER_VARIANTS[variantId] ?? LETTER_VARIANTS.drop_impact;
  const letters = chars(box.words).map((ch, i) => {
    const m = animatedLetter(variantId, box.p, i, frame, fps);
    const color = box.highlight && i % 3 === 1 ? text(box.p.accentColor, v.accent) : text(box.p.textColor, v.text);
    return (
      <span key={i} style={{
        display: 'inline-block', whiteSpace: 'pre', color, opacity: m.opacity,
        transform: `translateY(${m.ty}px) rotate(${m.rotateDeg}deg) scale(${m.scale})`,
      }}>{ch}</span>
    );
  });
  return <div style={box.block}><div style={{ ...box.type, background: box.plate, borderRadius: 12, padding: '6px 14px' }}>{letters}</div></div>;
}

// ---- meme impact ----

export function MemeImpactCaption({ item, frame, fps, width }: Props) {
  const box = legacyBox(item, frame, width, [78, 96], 'Impact');
  const [textColor, strokeColor, plateColor, divider, dividerGlow] = MEME_COLORS[text(box.p.colorPreset, 'yellow_impact')] ?? MEME_COLORS.yellow_impact;
  const pop = interpolate(frame, [0, 7, 14], [0.56, 1.12, 1]);
  const shown = chars(box.words);
  const count = memeRevealCount(shown.length, box.p.revealMode, frame, fps);
  const typing = count < shown.length;
  const stroke = clamp(num(box.p.strokeWidth, 5), 0, 12);
  return (
    <div style={box.block}>
      <div style={{ display: 'inline-block', transform: `scale(${pop}) skewX(-8deg)`, background: box.p.backgroundEnabled !== false ? plateColor : undefined,
        padding: '12px 26px 16px', borderRadius: 10 }}>
        <div style={{ ...box.type, fontStyle: 'italic', color: text(box.p.textColor, textColor), WebkitTextStroke: stroke > 0 ? `${2 * stroke}px ${strokeColor}` : undefined }}>
          {shown.slice(0, count).join('')}
          {typing && <span style={{ color: dividerGlow, textShadow: `0 0 12px ${dividerGlow}` }}>|</span>}
        </div>
        <div style={{ height: 6, margin: '8px auto 0', width: `${interpolate(frame, [0, 14], [20, 100])}%`, background: divider,
          boxShadow: `0 0 14px ${dividerGlow}`, borderRadius: 3 }} />
      </div>
    </div>
  );
}

// ---- popping scale ----

export function PoppingScaleCaption({ item, frame, fps, width }: Props) {
  const box = legacyBox(item, frame, width, [92, 116], 'Impact');
  const palette = POP_PALETTES[text(box.p.palette, 'ranked_gold')] ?? POP_PALETTES.ranked_gold;
  const fixed = text(box.p.textColor, undefined) ?? text(box.p.accentColor, undefined);
  const letters = chars(box.words).map((ch, i) => {
    const m = poppingLetter(box.p, i, frame, fps);
    return (
      <span key={i} style={{
        display: 'inline-block', whiteSpace: 'pre', color: fixed ?? palette[i % palette.length], opacity: m.opacity,
        transform: `translateY(${m.ty}px) scale(${m.scale}) rotateY(${m.rotateYDeg}deg)`,
      }}>{ch}</span>
    );
  });
  return <div style={{ ...box.block, perspective: 800 }}><div style={{ ...box.type, background: box.plate, borderRadius: 12 }}>{letters}</div></div>;
}

// ---- signal glitch ----

export function SignalGlitchCaption({ item, frame, width }: Props) {
  const box = legacyBox(item, frame, width, [76, 96], 'Monospace');
  const v = SIGNAL_VARIANTS[text(box.p.variant, 'cyan_magenta')] ?? SIGNAL_VARIANTS.cyan_magenta;
  const intensity = num(box.p.intensity, v.intensity);
  const jitter = v.offset * intensity * (0.4 + 0.6 * pseudoRandom(frame + 1));
  const pop = interpolate(frame, [0, 8, 16], [0.92, 1.06, 1]);
  const copy = (color: string, dx: number): ReactNode => (
    <div aria-hidden style={{ ...box.type, position: 'absolute', inset: 0, color, WebkitTextStroke: undefined, textShadow: 'none', mixBlendMode: 'screen', transform: `translateX(${dx}px)` }}>
      {box.words}
    </div>
  );
  const slices = Array.from({ length: v.slices }, (_, k) => {
    const on = pseudoRandom(frame * 7 + k) > 0.55;
    return on ? (
      <div key={k} aria-hidden style={{ ...box.type, position: 'absolute', inset: 0, color: k % 2 ? v.left : v.right, textShadow: 'none',
        clipPath: `inset(${(k / v.slices) * 100}% 0 ${100 - ((k + 0.5) / v.slices) * 100}% 0)`, transform: `translateX(${(pseudoRandom(frame + k * 13) - 0.5) * 2 * jitter}px)` }}>
        {box.words}
      </div>
    ) : null;
  });
  return (
    <>
      <div aria-hidden style={{ position: 'absolute', inset: 0, opacity: v.scanlines * Number(box.block.opacity), pointerEvents: 'none',
        backgroundImage: 'repeating-linear-gradient(0deg, rgba(0,0,0,0.55) 0px, rgba(0,0,0,0.55) 1px, transparent 2px, transparent 4px)' }} />
      <div style={{ ...box.block, transform: `translate(-50%, -50%) scale(${pop})` }}>
        <div style={{ position: 'relative' }}>
          {copy(v.left, -jitter)}
          {copy(v.right, jitter)}
          <div style={{ ...box.type, position: 'relative', color: text(box.p.textColor, v.text) }}>{box.words}</div>
          {slices}
        </div>
      </div>
    </>
  );
}

// ---- typewriter ----

export function TypewriterCaption({ item, frame, width }: Props) {
  const p = item.params;
  const caseKept = { ...item, params: { ...p, uppercase: p.uppercase === true } };
  const box = legacyBox(caseKept, frame, width, [44, 54], 'Monospace');
  const shown = chars(box.words);
  const count = typewriterCount(shown.length, p.speedFrames, frame);
  const glitchEvery = Math.max(1, num(p.glitchEveryFrames, 30));
  const glitching = frame > 0 && frame % glitchEvery < 3;
  const caretOn = Math.floor(frame / 15) % 2 === 0;
  return (
    <div style={box.block}>
      <div style={{ ...box.type, display: 'inline-block', color: text(p.textColor, '#F8FAFC'), background: box.plate, borderRadius: 14, padding: '10px 20px' }}>
        {shown.slice(0, count).map((ch, i) => (
          <span key={i} style={glitching && pseudoRandom(i + frame) > 0.7 ? { color: `hsl(${Math.floor(pseudoRandom(i * 3 + frame) * 360)}, 90%, 65%)` } : undefined}>{ch}</span>
        ))}
        <span style={{ opacity: caretOn ? 1 : 0, color: text(p.accentColor, withAlpha('#60A5FA', 1)) }}>|</span>
      </div>
    </div>
  );
}
