// Caption motion as the editor's preview computes it: caption items on the
// output timeline, the item fade, word timing and grouping, per-word entry
// and display transforms, the seeded random bounce, the emoji's placement
// and the deprecated templates' reveal counts. captionDrawing.mjs draws with these
// numbers, and the editor's preview imports these same functions.
import { resolveCaptionStyle } from './captionCatalog.mjs';
import { interpolate, pseudoRandom } from './effectMath.mjs';
import { clamp, msToFrames, num, spring, text } from './timing.mjs';

export { clamp, num, text } from './timing.mjs';
export { interpolate, pseudoRandom } from './effectMath.mjs';

/** 1 at frame 0 falling linearly to 0 at `frames`; 1 before the start. */
export function decay(frame, frames) {
  if (frame <= 0) return 1;
  return Math.max(0, 1 - frame / Math.max(1, frames));
}

const WORD_SPRING = { mass: 0.42, damping: 9, stiffness: 180 };
const BOUNCE_SPRING = { mass: 0.32, damping: 8.5, stiffness: 260 };
const EMOJI_SPRING = { mass: 0.6, damping: 12, stiffness: 180 };

const list = (v) => (Array.isArray(v) ? v : []);
const records = (v) => (v && typeof v === 'object' ? v : {});

// One caption item of a track as the editor's timeline compiles it.
function captionItem(track, item, trackStyle, fps) {
  const ownStyle = typeof item.styleId === 'string' && item.styleId !== '';
  const style = ownStyle ? resolveCaptionStyle({ styleId: item.styleId, params: item.params, overrides: item.overrides }) : trackStyle;
  const own = { ...records(item.params), ...records(item.overrides) };
  const params = ownStyle || Object.keys(own).length === 0 ? style.params : { ...style.params, ...own };
  const start = msToFrames(item.startMs, fps);
  const leadParam = Number(params.entryLeadFrames ?? 0);
  const lead = Math.min(Math.max(0, Number.isFinite(leadParam) ? Math.round(leadParam) : 0), Math.max(0, start));
  return {
    id: `${track.id}-${item.startMs}`, kind: 'caption',
    startFrame: start - lead,
    durationFrames: Math.max(1, msToFrames(item.endMs - item.startMs, fps)) + lead,
    text: item.text,
    words: list(item.words).map((w) => ({
      text: w.text,
      startFrame: Math.max(0, msToFrames(w.startMs - item.startMs, fps)) + lead,
      durationFrames: Math.max(1, msToFrames(w.endMs - w.startMs, fps)),
      confidence: typeof w.confidence === 'number' && Number.isFinite(w.confidence) ? w.confidence : null,
    })),
    emoji: item.emoji,
    templateId: style.templateId, templateVersion: style.templateVersion, presetId: style.presetId,
    legacyStyleId: ownStyle ? item.styleId : track.styleId,
    emphasis: Boolean(item.emphasis),
    params,
  };
}

/**
 * The caption items of a spec's tracks switched on, in track order, then its
 * intro titles switched on (the preview's subtitle track; the render's
 * caption layers).
 */
export function captionItems(spec, fps) {
  const out = [];
  for (const track of list(spec.captions)) {
    if (!track || track.enabled === false) continue;
    const style = resolveCaptionStyle(track);
    for (const item of list(track.items)) if (item && item.enabled !== false) out.push(captionItem(track, item, style, fps));
  }
  for (const el of list(spec.elements)) {
    if (el?.enabled !== true || el.type !== 'intro_title' || typeof el.text !== 'string') continue;
    const [start, end] = [num(el.startMs, 0), num(el.endMs, num(el.startMs, 0))];
    if (end > start) out.push(introTitleItem(el, start, end, fps));
  }
  return out;
}

/**
 * An intro title as a caption item of the 'intro-title' drawing: its text
 * centred under its top at `y` (a share of the height), in its face, size,
 * weight, outline and shadow, fading in and out over 200 ms.
 */
function introTitleItem(el, startMs, endMs, fps) {
  const s = records(el.style);
  const startFrame = msToFrames(startMs, fps);
  return {
    id: `intro-${String(el.id ?? '')}`, kind: 'caption', startFrame,
    durationFrames: Math.max(1, msToFrames(endMs, fps) - startFrame),
    text: s.uppercase === true ? el.text.toUpperCase() : el.text, words: [],
    templateId: 'intro-title', templateVersion: '1', presetId: 'intro-title', emphasis: false,
    params: {
      fontFamily: text(s.fontFamily, 'Inter'), fontSize: num(s.fontSize, 72), fontWeight: num(s.fontWeight, 900),
      italic: s.italic === true, underline: s.underline === true, color: text(s.color, '#FFFFFF'),
      strokeColor: text(s.strokeColor, '#020617'), strokeWidth: clamp(num(s.strokeWidth, 4), 0, 12),
      shadow: records(s.shadow).enabled === true || s.depth === '3d', shadowColor: text(records(s.shadow).color, '#020617'),
      y: clamp(num(el.position?.y, 0.18), 0, 1), fadeMs: 200,
    },
  };
}

/** Item opacity: opaque for items of up to 8 frames, else a linear rise over the first frames and fall over the last. */
export function captionFade(durationFrames, f) {
  const n = Math.max(1, Math.round(durationFrames));
  if (n <= 8) return 1;
  const i = Math.min(4, Math.floor((n - 1) / 2));
  return clamp(Math.min(f / i, (n - 1 - f) / i), 0, 1);
}

export function templateDefaultY(templateId, emphasis = false) {
  switch (templateId) {
    case 'animated-letters': return 48;
    case 'meme-impact': return 47;
    case 'signal-glitch': return 49;
    case 'typewriter': return emphasis ? 70 : 74;
    default: return 50;
  }
}

export function captionWords(item, uppercase) {
  const up = (s) => (uppercase ? s.toUpperCase() : s);
  if (item.words.length > 0) return item.words.map((w, index) => ({ text: up(w.text), startFrame: w.startFrame, index }));
  const source = item.text ?? '';
  const parts = /\s/.test(source) ? source.split(/\s+/).filter((w) => w !== '') : source === '' ? [''] : Array.from(source);
  const d = item.durationFrames;
  return (parts.length ? parts : ['']).map((w, k, all) => ({ text: up(w), startFrame: Math.round((k * d) / all.length), index: k }));
}

export function captionGrouping(params) {
  const g = text(params.grouping, undefined);
  if (g) return g;
  if (params.captionEffect === 'one-word-at-a-time') return 'active-word';
  if (params.captionEffect === 'accessible-short') return 'stacked';
  return 'line';
}

export function activeWordIndex(words, f) {
  let active = 0;
  words.forEach((w, i) => {
    if (w.startFrame <= f) active = i;
  });
  return active;
}

export function entryAnimations(params) {
  if (params.captionEffect === 'random-bounce') return ['none'];
  const anims = Array.isArray(params.entryAnimations) ? params.entryAnimations.filter((a) => typeof a === 'string' && a !== 'none') : [];
  return anims.length ? anims : [text(params.entryAnimation, 'pop')];
}

const IDENTITY = { tx: 0, ty: 0, scale: 1, rotateDeg: 0 };

export function jitterDeg(i, c) {
  return ((((i + 1) * 47) % 13) - 6) * c * 0.28;
}

function entryTransform(animation, m) {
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

function displayTransform(effect, m) {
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

const FADE_IN_ANIMATIONS = new Set(['fade', 'fade-in', 'reveal', 'opacity', 'glow-reveal']);

export function randomBounceSeed(id, itemText) {
  const s = `${id}:${itemText}`;
  let seed = 0;
  for (let i = 0; i < s.length; i += 1) seed = (seed + s.charCodeAt(i) * (i + 17)) % 104729;
  return seed;
}

export function randomBounceValue(seed, k) {
  return (((seed * (31 * k + 17)) % 997) / 996) * 2 - 1;
}

export function randomBounce(id, itemText, f, fps, c) {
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

export function captionHighlightMode(params) {
  return text(params.highlightMode, undefined) ?? (params.highlightEnabled ? 'pill' : 'none');
}

export function wordColors(params) {
  return {
    active: text(params.activeTextColor, undefined) ?? text(params.accentColor, undefined) ?? text(params.textColor, '#FFFFFF'),
    inactive: text(params.inactiveTextColor, undefined) ?? text(params.textColor, '#FFFFFF'),
  };
}

/** Everything that moves in the published template's caption at frame f of the item. */
export function popularCaptionFrame(item, f, fps) {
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
  const looks = shown.map((w) => {
    const active = allActive || w.index === activeIndex;
    const origin = sentence ? 0 : w.startFrame;
    const u = f - origin;
    const motion = { f, fps, k, c, i: sentence ? 0 : w.index, origin, active, activeLocal, direction: text(params.entryDirection, 'right') };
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

/** Where a caption block is centred, in percent of the composition: its position kept inside the frame (`defaultY` where it sets none). */
export function captionAnchor(params, defaultY = 50) {
  return { xPct: clamp(num(params.positionX, 50), 8, 92), yPct: clamp(num(params.positionY, defaultY), 8, 92) };
}

/** The reaction emoji above a caption at frame f of its item. */
export function emojiPlacement(item, f, fps) {
  const params = item.params;
  const size = clamp(num(params.fontSize, 64), 24, 128);
  const pop = spring(f, fps, EMOJI_SPRING);
  return {
    ...captionAnchor(params, templateDefaultY(item.templateId, item.emphasis)),
    liftPx: Math.max(88, 1.6 * size),
    sizePx: clamp(0.78 * size, 34, 92),
    scale: 0.35 + 0.65 * pop,
    rotateDeg: -14 * (1 - pop),
    bobPx: 3 * Math.sin(f / 6),
    opacity: captionFade(item.durationFrames, f),
  };
}

// '#RRGGBB' at an alpha as CSS rgba(); other colour texts unchanged.
function rgba(color, alpha) {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(color));
  if (!m) return color;
  return `rgba(${parseInt(m[1], 16)}, ${parseInt(m[2], 16)}, ${parseInt(m[3], 16)}, ${alpha})`;
}

/** The preview's text-shadow list of a caption as [offsetY, blur, colour] layers, the top one first. */
export function shadowLayers(params, extraGlowPx = 0, glowOverride) {
  const layers = [];
  const glow = glowOverride ?? text(params.glowColor, undefined) ?? text(params.accentColor, '#FFFFFF');
  const radius = clamp(num(params.glowRadius, 0), 0, 48);
  if (radius > 0) layers.push([0, radius, glow], [0, 1.8 * radius, rgba(glow, 0.6)]);
  if (extraGlowPx > 0) layers.push([0, extraGlowPx, glow]);
  if (params.shadowEnabled !== false) {
    const shade = text(params.shadowColor, '#020617');
    layers.push([4, 0, shade], [10, 22, rgba(shade, 0.6)]);
  }
  return layers;
}

// ---- the deprecated templates ----

export const LETTER_SPRING = { mass: 0.5, damping: 11, stiffness: 170 };

export const LETTER_VARIANTS = {
  bounce_spin: { stagger: 4, distance: -54, rotate: -180, text: '#FFFFFF', accent: '#38BDF8' },
  rise_soft: { stagger: 3, distance: 46, rotate: 0, text: '#F8FAFC', accent: '#FACC15' },
  drop_impact: { stagger: 2, distance: -88, rotate: -12, text: '#FFF7CC', accent: '#FB923C' },
  wave_flip: { stagger: 5, distance: 34, rotate: 90, text: '#ECFDF5', accent: '#22C55E' },
};

export const MEME_COLORS = {
  blue_white: ['#FFFFFF', '#3B3B3B', '#3F3F46', '#38BDF8', '#E0F2FE', '#FFFFFF'],
  yellow_impact: ['#FFF7CC', '#4A2E05', '#3A2A06', '#FACC15', '#FEF3C7', '#FB923C'],
  red_alert: ['#FFFFFF', '#5F101B', '#3F111B', '#FB1749', '#FECACA', '#FFFFFF'],
  green_clutch: ['#ECFDF5', '#064E3B', '#0F2F2A', '#22C55E', '#BBF7D0', '#FACC15'],
  pink_meme: ['#FFFFFF', '#701A75', '#3B123D', '#EC4899', '#FBCFE8', '#FDE047'],
};

export const POP_PALETTES = {
  aqua_blue: ['#1E3A8A', '#3B82F6', '#A9D6E5'],
  candy_pop: ['#EC4899', '#FACC15', '#38BDF8'],
  lime_arcade: ['#22C55E', '#A3E635', '#F8FAFC'],
  ranked_gold: ['#92400E', '#F59E0B', '#FEF3C7'],
};

export const SIGNAL_VARIANTS = {
  cyan_magenta: { intensity: 1, offset: 12, slices: 5, scanlines: 0.28, text: '#F8FAFC', left: '#22D3EE', right: '#F472B6' },
  red_cyan: { intensity: 1.15, offset: 14, slices: 6, scanlines: 0.32, text: '#FFFFFF', left: '#EF4444', right: '#06B6D4' },
  acid_green: { intensity: 0.9, offset: 10, slices: 4, scanlines: 0.24, text: '#ECFDF5', left: '#A3E635', right: '#38BDF8' },
  white_noise: { intensity: 1.35, offset: 16, slices: 7, scanlines: 0.36, text: '#FFFFFF', left: '#E2E8F0', right: '#94A3B8' },
};

/**
 * The numbers every deprecated template's block shares at frame f in a
 * composition `width` px wide: the font size (`sizes`: normal and emphasis
 * size of the template), the text in its case, the block's width, its fade,
 * the outline, the plate and whether the highlight shows.
 */
export function legacyBlock(item, frame, width, sizes, fadeOut = true) {
  const p = item.params;
  const base = num(p.fontSize, sizes[0]);
  const marginX = clamp(num(p.marginX, 52), 16, 180);
  const raw = item.text ?? '';
  return {
    fontSizePx: clamp(item.emphasis ? (base * sizes[1]) / sizes[0] : base, 24, 128),
    words: p.uppercase === false ? raw : raw.toUpperCase(),
    width: Math.min(960, width - 2 * marginX),
    opacity: fadeOut ? captionFade(item.durationFrames, frame) : 1,
    stroke: clamp(num(p.strokeWidth, 2), 0, 12),
    strokeColor: text(p.strokeColor, '#020617'),
    plate: p.backgroundEnabled !== false ? text(p.backgroundColor, 'rgba(2,6,23,0.78)') : undefined,
    highlight: p.highlightEnabled !== false,
  };
}

/** How much of the meme callout is typed at frame f: all over 0.58 s for "typewriter" (the default), at once otherwise. */
export function memeRevealCount(length, revealMode, frame, fps) {
  const mode = typeof revealMode === 'string' ? revealMode : 'typewriter';
  if (mode !== 'typewriter') return length;
  return clamp(Math.floor((frame / (0.58 * fps)) * length + 1e-9), 0, length);
}

/** Characters the typewriter shows at frame f: one more every `speedFrames`. */
export function typewriterCount(length, speedFrames, frame) {
  const every = Math.max(1, num(speedFrames, 3));
  return clamp(Math.floor(frame / every) + 1, 0, length);
}

/** Per-letter motion of the animated-letters template at frame f. */
export function animatedLetter(variantId, params, i, frame, fps) {
  const v = LETTER_VARIANTS[variantId] ?? LETTER_VARIANTS.drop_impact;
  const stagger = num(params.staggerFrames, v.stagger);
  const distance = num(params.distancePx, v.distance);
  const rotate = num(params.rotateDeg, v.rotate);
  const fromScale = variantId === 'drop_impact' ? 1.34 : 0.84;
  const s = spring(frame - i * stagger, fps, LETTER_SPRING);
  const bob = variantId === 'wave_flip' ? 7 * Math.sin(frame / 5 + i) : 0;
  return { opacity: Math.min(1, s * 1.4), ty: distance * (1 - s) + bob, rotateDeg: rotate * (1 - s), scale: fromScale + (1 - fromScale) * s };
}

/** Per-letter motion of the popping-scale template at frame f (rotateY in degrees). */
export function poppingLetter(params, i, frame, fps) {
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
