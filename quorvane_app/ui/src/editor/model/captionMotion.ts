// Caption motion as numbers: the item fade, the word timing of the published
// template, its grouping, per-word entry and display transforms, the seeded
// random bounce and the emoji overlay's placement. ../captions/ turns these
// into DOM; keeping them here lets tests pin the frames that must match the
// renderer.
import { clamp, decay, interpolate, num, spring, text } from './motion';
import type { CaptionTimelineItem } from './timeline';

type Params = Record<string, unknown>;

const WORD_SPRING = { mass: 0.42, damping: 9, stiffness: 180 };
const BOUNCE_SPRING = { mass: 0.32, damping: 8.5, stiffness: 260 };

/** Item opacity: fully opaque up to 8 frames, else a linear rise over the first few frames and fall over the last. */
export function captionFade(durationFrames: number, f: number): number {
  const n = Math.max(1, Math.round(durationFrames));
  if (n <= 8) return 1;
  const i = Math.min(4, Math.floor((n - 1) / 2));
  return clamp(Math.min(f / i, (n - 1 - f) / i), 0, 1);
}

/** Default vertical position (percent) of each template's caption. */
export function templateDefaultY(templateId: string, emphasis = false): number {
  switch (templateId) {
    case 'animated-letters': return 48;
    case 'meme-impact': return 47;
    case 'signal-glitch': return 49;
    case 'typewriter': return emphasis ? 70 : 74;
    default: return 50;
  }
}

export type TimedWord = { text: string; startFrame: number; index: number };

/** The words on screen over time: the item's timings, else the text spread evenly (characters when it has no spaces). */
export function captionWords(item: Pick<CaptionTimelineItem, 'text' | 'words' | 'durationFrames'>, uppercase: boolean): TimedWord[] {
  const up = (s: string) => (uppercase ? s.toUpperCase() : s);
  if (item.words.length > 0) return item.words.map((w, index) => ({ text: up(w.text), startFrame: w.startFrame, index }));
  const source = item.text ?? '';
  const parts = /\s/.test(source) ? source.split(/\s+/).filter((w) => w !== '') : source === '' ? [''] : Array.from(source);
  const d = item.durationFrames;
  return (parts.length ? parts : ['']).map((w, k, all) => ({ text: up(w), startFrame: Math.round((k * d) / all.length), index: k }));
}

export type Grouping = 'line' | 'active-word' | 'word-by-word' | 'stacked';

export function captionGrouping(params: Params): Grouping {
  const g = text(params.grouping, undefined);
  if (g) return g as Grouping;
  if (params.captionEffect === 'one-word-at-a-time') return 'active-word';
  if (params.captionEffect === 'accessible-short') return 'stacked';
  return 'line';
}

/** Index into `words` of the active word at frame f: the last started, else the first. */
export function activeWordIndex(words: readonly TimedWord[], f: number): number {
  let active = 0;
  words.forEach((w, i) => {
    if (w.startFrame <= f) active = i;
  });
  return active;
}

export function entryAnimations(params: Params): string[] {
  if (params.captionEffect === 'random-bounce') return ['none'];
  const list = Array.isArray(params.entryAnimations) ? params.entryAnimations.filter((a): a is string => typeof a === 'string' && a !== 'none') : [];
  return list.length ? list : [text(params.entryAnimation, 'pop')];
}

export type Transform = { tx: number; ty: number; scale: number; rotateDeg: number };
const IDENTITY: Transform = { tx: 0, ty: 0, scale: 1, rotateDeg: 0 };

/** The swing of random-rotation and snap-wave for word i, in degrees. */
export function jitterDeg(i: number, c: number): number {
  return ((((i + 1) * 47) % 13) - 6) * c * 0.28;
}

type Motion = { f: number; fps: number; k: number; c: number; i: number; origin: number; active: boolean; activeLocal: number; direction: string };

function entryTransform(animation: string, m: Motion): Transform {
  const t = (m.f - m.origin) * m.k;
  if (t < 0) return IDENTITY;
  const v = spring(t, m.fps, WORD_SPRING);
  const h = decay(t, 0.5 * m.fps);
  const { c, i, f } = m;
  const out = { ...IDENTITY };
  switch (animation) {
    case 'pop': out.scale = 0.45 + 0.55 * v; break;
    case 'bounce': out.ty = -34 * c * (1 - v); out.scale = 0.72 + 0.28 * v; break;
    case 'slide-right': out.tx = -70 * c * (1 - v); break;
    case 'slide':
    case 'slide-in': {
      const d = (animation === 'slide-in' ? 86 : 56) * c * (1 - v);
      if (m.direction === 'left') out.tx = d;
      else if (m.direction === 'up') out.ty = d;
      else if (m.direction === 'down') out.ty = -d;
      else out.tx = -d;
      break;
    }
    case 'reveal-slow-zoom': out.scale = 0.88 + 0.12 * v; break;
    case 'shrink': out.scale = 1.42 - 0.42 * v; break;
    case 'bounce-in': out.ty = -54 * c * (1 - v); out.scale = 0.58 + 0.42 * v; break;
    case 'snap-in': out.scale = 0.25 + 0.75 * v; break;
    case 'blast-in': out.scale = 1.85 - 0.85 * v; break;
    case 'diagonal': out.tx = -62 * c * (1 - v); out.ty = 42 * c * (1 - v); out.rotateDeg = -8 * c * (1 - v); break;
    case 'glitch':
      out.tx += 10 * c * h * Math.sin(3.7 * t + 1.9 * i);
      out.ty += 5 * c * h * Math.cos(4.9 * t + 1.3 * i);
      out.rotateDeg += 2.2 * c * h * Math.sin(2.6 * t + i);
      break;
    case 'zoom-blur': out.scale = 1.62 - 0.62 * v; break;
    case 'wave': out.ty += 18 * c * (1 - v) + 7 * c * h * Math.sin(f / 5 + 0.9 * i); break;
    case 'snap-wave': out.scale = 0.62 + 0.38 * v; out.rotateDeg = (1 - v) * jitterDeg(i, c); break;
    case 'floating': out.ty += 22 * c * (1 - v) + 6 * c * h * Math.sin(f / 8 + i); break;
    default: break;
  }
  return out;
}

function displayTransform(effect: string, m: Motion): Transform {
  const t = Math.max(0, (m.f - m.origin) * m.k);
  const h = decay(t, 0.5 * m.fps);
  const a = decay(m.activeLocal, 0.5 * m.fps);
  const { c, i, f, active } = m;
  const out = { ...IDENTITY };
  switch (effect) {
    case 'wobble': out.rotateDeg += 3.2 * c * h * Math.sin(f / 4 + 0.8 * i); break;
    case 'wave': out.ty += 9 * c * h * Math.sin(f / 4.5 + 0.75 * i); break;
    case 'snap-wave': if (active) out.scale *= 1 + 0.09 * c * a * Math.sin(f / 2.8); break;
    case 'floating': out.ty += 8 * c * h * Math.sin(f / 9 + 1.2 * i); break;
    case 'shake':
    case 'shake-blur':
      if (active) {
        out.tx += 3.5 * c * a * Math.sin(2.1 * f + i);
        out.ty += 2.6 * c * a * Math.cos(2.7 * f + i);
      }
      break;
    case 'supersize': if (active) out.scale *= 1.16; break;
    case 'random-rotation': out.rotateDeg += jitterDeg(i, c); break;
    default: break;
  }
  return out;
}

export type WordLook = {
  text: string;
  index: number;
  active: boolean;
  color: string;
  opacity: number;
  blurPx: number;
  /** Applied in order, then `extraScale`. */
  transforms: Transform[];
  extraScale: number;
  /** Glow of neon-pulse or glow-reveal, px; 0 for none. */
  glowPx: number;
};

export type PopularCaptionFrame = {
  grouping: Grouping;
  animations: string[];
  displayEffect: string;
  highlightMode: string;
  strength: number;
  speed: number;
  words: WordLook[];
  /** The block's spring-in of the random bounce; identity otherwise. */
  block: Transform & { opacity: number };
};

const FADE_IN_ANIMATIONS = new Set(['fade', 'fade-in', 'reveal', 'opacity', 'glow-reveal']);

/** Seeded by the item id and text so the same caption bounces the same way on every render. */
export function randomBounceSeed(id: string, itemText: string): number {
  const s = `${id}:${itemText}`;
  let seed = 0;
  for (let i = 0; i < s.length; i += 1) seed = (seed + s.charCodeAt(i) * (i + 17)) % 104729;
  return seed;
}

export function randomBounceValue(seed: number, k: number): number {
  return (((seed * (31 * k + 17)) % 997) / 996) * 2 - 1;
}

export function randomBounce(id: string, itemText: string, f: number, fps: number, c: number): Transform & { opacity: number } {
  const seed = randomBounceSeed(id, itemText);
  const s = spring(f, fps, BOUNCE_SPRING);
  return {
    tx: (1 - s) * randomBounceValue(seed, 1) * 52 * c,
    ty: (1 - s) * (-72 + 30 * randomBounceValue(seed, 2)) * c,
    rotateDeg: (1 - s) * randomBounceValue(seed, 3) * 7 * c,
    scale: 0.08 + 0.92 * s,
    opacity: f < 1 ? 0.82 : 1,
  };
}

/** How the active word stands out: "color", "pill", "underline" or "none". */
export function captionHighlightMode(params: Record<string, unknown>): string {
  return text(params.highlightMode, undefined) ?? (params.highlightEnabled ? 'pill' : 'none');
}

/** The fill of the active word and of the others. */
export function wordColors(params: Record<string, unknown>): { active: string; inactive: string } {
  return {
    active: text(params.activeTextColor, undefined) ?? text(params.accentColor, undefined) ?? text(params.textColor, '#FFFFFF'),
    inactive: text(params.inactiveTextColor, undefined) ?? text(params.textColor, '#FFFFFF'),
  };
}

/** Everything that moves in the published template's caption at frame f of the item. */
export function popularCaptionFrame(item: CaptionTimelineItem, f: number, fps: number): PopularCaptionFrame {
  const params = item.params;
  const words = captionWords(item, params.uppercase === true);
  const grouping = captionGrouping(params);
  const activeIndex = activeWordIndex(words, f);
  const animations = entryAnimations(params);
  const displayEffect = text(params.displayEffect, 'none');
  const c = num(params.animationStrength, 1) * (num(params.animationIntensity, 50) / 50);
  const k = interpolate(num(params.animationSpeed, 50), [0, 50, 100], [0.55, 1, 1.8]);
  const highlightMode = captionHighlightMode(params);
  const sentence = params.animationScope === 'sentence';
  const allActive = highlightMode === 'none' && grouping === 'line';
  const { active: activeColor, inactive: inactiveColor } = wordColors(params);
  const activeLocal = f - words[activeIndex].startFrame;
  const shown = grouping === 'active-word' ? [words[activeIndex]] : words;
  const fadeIn = animations.some((a) => FADE_IN_ANIMATIONS.has(a));
  const glowReveal = animations.includes('glow-reveal');
  const looks = shown.map((w): WordLook => {
    const active = allActive || w.index === activeIndex;
    const origin = sentence ? 0 : w.startFrame;
    const u = f - origin;
    const motion: Motion = {
      f, fps, k, c, i: sentence ? 0 : w.index, origin, active, activeLocal, direction: text(params.entryDirection, 'right'),
    };
    const a = spring(u * k, fps, WORD_SPRING);
    let blurPx = animations.includes('zoom-blur') ? 10 * (1 - a) * c : 0;
    if (displayEffect === 'shake-blur' && active) blurPx += Math.max(0, 1.2 * Math.sin(1.7 * f));
    let glowPx = 0;
    if (displayEffect === 'neon-pulse') glowPx = 12 + 5 * Math.sin(f / 4);
    if (glowReveal) glowPx = Math.max(glowPx, interpolate(u, [0, 0.3 * fps], [28, 0]));
    return {
      text: w.text, index: w.index, active,
      color: active ? activeColor : inactiveColor,
      opacity: (fadeIn ? clamp(u / Math.max(3, 0.18 * fps), 0, 1) : 1) * (grouping === 'word-by-word' && !active ? 0.62 : 1),
      blurPx,
      transforms: [...animations.map((anim) => entryTransform(anim, motion)), displayTransform(displayEffect, motion)],
      extraScale: grouping === 'word-by-word' && active ? 1.07 : 1,
      glowPx,
    };
  });
  const bounce = params.captionEffect === 'random-bounce';
  return {
    grouping, animations, displayEffect, highlightMode, strength: c, speed: k, words: looks,
    block: bounce ? randomBounce(item.id, item.text, f, fps, c) : { ...IDENTITY, opacity: captionFade(item.durationFrames, f) },
  };
}

export type EmojiPlacement = { xPct: number; yPct: number; liftPx: number; sizePx: number; scale: number; rotateDeg: number; bobPx: number; opacity: number };

/** The reaction emoji above a caption at frame f of its item. */
export function emojiPlacement(item: CaptionTimelineItem, f: number, fps: number): EmojiPlacement {
  const params = item.params;
  const size = clamp(num(params.fontSize, 64), 24, 128);
  const pop = spring(f, fps, { mass: 0.6, damping: 12, stiffness: 180 });
  return {
    xPct: clamp(num(params.positionX, 50), 8, 92),
    yPct: clamp(num(params.positionY, templateDefaultY(item.templateId, item.emphasis)), 8, 92),
    liftPx: Math.max(88, 1.6 * size),
    sizePx: clamp(0.78 * size, 34, 92),
    scale: 0.35 + 0.65 * pop,
    rotateDeg: -14 * (1 - pop),
    bobPx: 3 * Math.sin(f / 6),
    opacity: captionFade(item.durationFrames, f),
  };
}
