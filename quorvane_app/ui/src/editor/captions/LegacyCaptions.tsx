// The deprecated caption templates that legacy style ids still reach:
// animated letters, meme impact, popping scale, signal glitch and typewriter.
// Each keeps its named constants; the shapes around them are decoration.
import type { CSSProperties, ReactNode } from 'react';
import { captionFade, templateDefaultY } from '../model/captionMotion';
import { pseudoRandom } from '../model/effectMath';
import { clamp, interpolate, num, spring, text } from '../model/motion';
import type { CaptionTimelineItem } from '../model/timeline';
import { blockAnchor, captionTextShadow, fontStack, withAlpha } from './typography';

type Props = { item: CaptionTimelineItem; frame: number; fps: number; width: number };

const LETTER_SPRING = { mass: 0.5, damping: 11, stiffness: 170 };

/** Shared defaults of the deprecated templates: size, stroke, margins, lines, case and the block around the text. */
function legacyBox(item: CaptionTimelineItem, frame: number, width: number, sizes: [number, number], family: string, fadeOut = true) {
  const p = item.params;
  const base = num(p.fontSize, sizes[0]);
  const fontSizePx = clamp(item.emphasis ? (base * sizes[1]) / sizes[0] : base, 24, 128);
  const marginX = clamp(num(p.marginX, 52), 16, 180);
  const lines = clamp(Math.round(num(p.maxLines, 2)), 1, 3);
  const stroke = clamp(num(p.strokeWidth, 2), 0, 12);
  const raw = item.text ?? '';
  const words = p.uppercase === false ? raw : raw.toUpperCase();
  const block: CSSProperties = {
    position: 'absolute', ...blockAnchor(p, templateDefaultY(item.templateId, item.emphasis)), transform: 'translate(-50%, -50%)',
    width: Math.min(960, width - 2 * marginX), textAlign: 'center', opacity: fadeOut ? captionFade(item.durationFrames, frame) : 1,
  };
  const type: CSSProperties = {
    fontFamily: fontStack(text(p.fontFamily, family)), fontSize: fontSizePx, fontWeight: num(p.fontWeight, 900), lineHeight: 1.05,
    WebkitTextStroke: stroke > 0 ? `${2 * stroke}px ${text(p.strokeColor, '#020617')}` : undefined, paintOrder: 'stroke fill',
    textShadow: captionTextShadow(p) || undefined,
    display: '-webkit-box', WebkitLineClamp: lines, WebkitBoxOrient: 'vertical', overflow: 'hidden',
  };
  const plate = p.backgroundEnabled !== false ? text(p.backgroundColor, 'rgba(2,6,23,0.78)') : undefined;
  return { p, fontSizePx, words, block, type, plate, highlight: p.highlightEnabled !== false };
}

const chars = (s: string) => Array.from(s);

// ---- animated letters ----

export const LETTER_VARIANTS: Record<string, { stagger: number; distance: number; rotate: number; text: string; accent: string }> = {
  bounce_spin: { stagger: 4, distance: -54, rotate: -180, text: '#FFFFFF', accent: '#38BDF8' },
  rise_soft: { stagger: 3, distance: 46, rotate: 0, text: '#F8FAFC', accent: '#FACC15' },
  drop_impact: { stagger: 2, distance: -88, rotate: -12, text: '#FFF7CC', accent: '#FB923C' },
  wave_flip: { stagger: 5, distance: 34, rotate: 90, text: '#ECFDF5', accent: '#22C55E' },
};

/** Letter i of the animated letters at frame f: opacity, rise (px), turn (deg) and scale. */
export function animatedLetter(variantId: string, params: Record<string, unknown>, i: number, frame: number, fps: number) {
  const v = LETTER_VARIANTS[variantId] ?? LETTER_VARIANTS.drop_impact;
  const stagger = num(params.staggerFrames, v.stagger);
  const distance = num(params.distancePx, v.distance);
  const rotate = num(params.rotateDeg, v.rotate);
  const fromScale = variantId === 'drop_impact' ? 1.34 : 0.84;
  const s = spring(frame - i * stagger, fps, LETTER_SPRING);
  const bob = variantId === 'wave_flip' ? 7 * Math.sin(frame / 5 + i) : 0;
  return { opacity: Math.min(1, s * 1.4), ty: distance * (1 - s) + bob, rotateDeg: rotate * (1 - s), scale: fromScale + (1 - fromScale) * s };
}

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

export const MEME_COLORS: Record<string, [string, string, string, string, string, string]> = {
  blue_white: ['#FFFFFF', '#3B3B3B', '#3F3F46', '#38BDF8', '#E0F2FE', '#FFFFFF'],
  yellow_impact: ['#FFF7CC', '#4A2E05', '#3A2A06', '#FACC15', '#FEF3C7', '#FB923C'],
  red_alert: ['#FFFFFF', '#5F101B', '#3F111B', '#FB1749', '#FECACA', '#FFFFFF'],
  green_clutch: ['#ECFDF5', '#064E3B', '#0F2F2A', '#22C55E', '#BBF7D0', '#FACC15'],
  pink_meme: ['#FFFFFF', '#701A75', '#3B123D', '#EC4899', '#FBCFE8', '#FDE047'],
};

/** How much of the callout is typed at frame f: the whole text over 0.58 s for "typewriter" (the default), at once otherwise. */
export function memeRevealCount(length: number, revealMode: unknown, frame: number, fps: number): number {
  const mode = typeof revealMode === 'string' ? revealMode : 'typewriter';
  if (mode !== 'typewriter') return length;
  return clamp(Math.floor((frame / (0.58 * fps)) * length + 1e-9), 0, length);
}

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

export const POP_PALETTES: Record<string, string[]> = {
  aqua_blue: ['#1E3A8A', '#3B82F6', '#A9D6E5'],
  candy_pop: ['#EC4899', '#FACC15', '#38BDF8'],
  lime_arcade: ['#22C55E', '#A3E635', '#F8FAFC'],
  ranked_gold: ['#92400E', '#F59E0B', '#FEF3C7'],
};

/** Letter i of the popping scale at frame f: shown or not, drop (px), scale and swing about the vertical axis (deg). */
export function poppingLetter(params: Record<string, unknown>, i: number, frame: number, fps: number) {
  const stagger = num(params.staggerFrames, 7);
  const drop = num(params.dropPx, 200);
  const maxScale = num(params.maxScale, 1.18);
  const bounce = num(params.bouncePx, 25);
  const local = frame - i * stagger;
  const s = spring(local, fps, LETTER_SPRING);
  const settle = local > 0 ? Math.abs(Math.sin(local / 6)) * bounce * Math.exp(-local / (2 * fps)) : 0;
  return {
    opacity: local < 0 ? 0 : 1, ty: -drop * (1 - s) - settle, scale: interpolate(local, [0, 6, 14], [0, maxScale, 1]),
    rotateYDeg: 8 * Math.sin(frame / 9 + i),
  };
}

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

export const SIGNAL_VARIANTS: Record<string, { intensity: number; offset: number; slices: number; scanlines: number; text: string; left: string; right: string }> = {
  cyan_magenta: { intensity: 1, offset: 12, slices: 5, scanlines: 0.28, text: '#F8FAFC', left: '#22D3EE', right: '#F472B6' },
  red_cyan: { intensity: 1.15, offset: 14, slices: 6, scanlines: 0.32, text: '#FFFFFF', left: '#EF4444', right: '#06B6D4' },
  acid_green: { intensity: 0.9, offset: 10, slices: 4, scanlines: 0.24, text: '#ECFDF5', left: '#A3E635', right: '#38BDF8' },
  white_noise: { intensity: 1.35, offset: 16, slices: 7, scanlines: 0.36, text: '#FFFFFF', left: '#E2E8F0', right: '#94A3B8' },
};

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

/** Characters shown at frame f: one more every `speedFrames`. */
export function typewriterCount(length: number, speedFrames: unknown, frame: number): number {
  const every = Math.max(1, num(speedFrames, 3));
  return clamp(Math.floor(frame / every) + 1, 0, length);
}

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
