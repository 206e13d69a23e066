// Caption items drawn as the editor's preview draws them, on a 2D canvas:
// the published template's word layout (flex rows measured with the
// preview's own font files), per-word transforms, opacity, blur, glow and
// shadows, fills, highlights and colour splits; the deprecated templates;
// the reaction emoji. The numbers come from captionMotion.mjs. The render
// and the editor's preview draw captions here alike (captionDrawer), each on
// the canvas canvasFactory.mjs gives it.
//
// A word is painted once, untransformed, onto a sprite of its own (its
// shadows, outline and fill in its local space, as CSS paints a span before
// its transform) and the sprite is laid on the frame with the word's
// transform, opacity and blur. Sprites are kept while their look holds, so
// a word that only moves costs one image draw.
import { FACE_METRICS } from './ass.mjs';
import { createCanvas, drawBlurred, keptCanvas, outlineOffCanvasCastsShadow } from './canvasFactory.mjs';
import {
  animatedLetter, captionAnchor, clamp, emojiPlacement, entryAnimations, legacyBlock, MEME_COLORS, memeRevealCount, num, interpolate,
  popularCaptionFrame, poppingLetter, POP_PALETTES, pseudoRandom, shadowLayers, SIGNAL_VARIANTS, LETTER_VARIANTS, templateDefaultY, text,
  typewriterCount,
} from './captionMotion.mjs';

const SYSTEM_MONO = 'DejaVu Sans Mono';

/** The face the preview's font stack lands on (the shipped faces, or the system faces Chromium picks here). */
export function canvasFamily(family) {
  switch (family) {
    case 'Impact':
    case 'Anton': return 'Anton';
    case 'Bebas Neue': return 'Bebas Neue';
    case 'Bangers': return 'Bangers';
    case 'Georgia': return 'DejaVu Serif';
    case 'Akira Expanded':
    case 'Oswald': return 'DejaVu Sans';
    case 'Monospace':
    case 'mono': return SYSTEM_MONO;
    default: return 'Inter Variable';
  }
}

// A 2D context and its canvas, reused for sprites of one size class.
function scratch(w, h) {
  const c = createCanvas(Math.max(1, Math.ceil(w)), Math.max(1, Math.ceil(h)));
  return { c, g: c.getContext('2d') };
}

const FAR = 20000;

// Kept sprites of one parameter set, up to SPRITE_BYTES of pixels; past
// that the cache starts over (looks come back in runs, not at random).
const SPRITE_BYTES = 96 << 20;
function keep(cache, key, sprite) {
  const bytes = 4 * sprite.c.width * sprite.c.height;
  if ((cache.bytes ?? 0) + bytes > SPRITE_BYTES) {
    cache.clear();
    cache.bytes = 0;
  }
  cache.set(key, sprite);
  cache.bytes = (cache.bytes ?? 0) + bytes;
}

// Text at (x, y) as the preview's engine paints it: its centred outline of
// 2×stroke, then its fill over it, each pass with the CSS shadows under it
// (the first shadow on top). A `clipped` fill is a background seen through
// the glyphs: painted first (unless not `base`), with transparent text
// (outline only) over it.
function paintText(g, str, x, y, { shadows = [], stroke = 0, strokeColor = '#020617', fill, clipped = false, base = true }) {
  const pass = (paint, self = true, outline = false) => {
    // Shadow offsets and blurs are in device pixels: the text's local
    // offset and blur go through the current transform.
    const m = g.getTransform();
    const zoom = Math.sqrt(Math.abs(m.a * m.d - m.b * m.c));
    const picture = shadows.length && outline && !outlineOffCanvasCastsShadow() ? outlinePicture(g, m, paint) : null;
    for (let k = shadows.length - 1; k >= 0; k--) {
      const [dy, blur, color] = shadows[k];
      g.save();
      // The shape is drawn far off the canvas; only its shadow lands here.
      g.shadowColor = color;
      g.shadowBlur = blur * zoom;
      if (picture) {
        g.setTransform(1, 0, 0, 1, 0, 0);
        g.shadowOffsetX = FAR + dy * m.c;
        g.shadowOffsetY = dy * m.d;
        g.drawImage(picture, -FAR, 0);
      } else {
        g.shadowOffsetX = FAR * m.a + dy * m.c;
        g.shadowOffsetY = FAR * m.b + dy * m.d;
        g.translate(-FAR, 0);
        paint('#000');
      }
      g.restore();
    }
    if (self) paint();
  };
  if (clipped && base) {
    g.fillStyle = fill;
    g.fillText(str, x, y);
  }
  if (stroke > 0) {
    g.lineWidth = 2 * stroke;
    g.lineJoin = 'miter';
    pass((color, on = g) => {
      on.strokeStyle = color ?? strokeColor;
      on.strokeText(str, x, y);
    }, true, true);
  }
  // Transparent text over a clipped fill still casts its shadows.
  if (fill) {
    pass((color) => {
      g.fillStyle = color ?? fill;
      g.fillText(str, x, y);
    }, !clipped);
  }
}

// The outline `paint` draws on g, as a picture of g's size: where outlines
// drawn off the canvas cast no shadow, the picture casts it. One canvas is
// kept for it, as the legacy drawings outline every letter of every frame.
function outlinePicture(g, m, paint) {
  const c = keptCanvas('outline picture', g.canvas.width, g.canvas.height);
  const p = c.getContext('2d');
  p.setTransform(1, 0, 0, 1, 0, 0);
  p.clearRect(0, 0, c.width, c.height);
  for (const key of ['font', 'letterSpacing', 'lineWidth', 'lineJoin', 'miterLimit', 'textAlign', 'textBaseline', 'direction']) p[key] = g[key];
  p.setTransform(m.a, m.b, m.c, m.d, m.e, m.f);
  paint('#000', p);
  return c;
}

// A CSS linear-gradient of `deg` over a w × h box as a canvas gradient.
function cssGradient(g, deg, w, h, stops, offsetX = 0, boxW = w) {
  const th = (deg * Math.PI) / 180;
  const [sx, sy] = [Math.sin(th), -Math.cos(th)];
  const half = (Math.abs(boxW * sx) + Math.abs(h * sy)) / 2;
  const [cx, cy] = [offsetX + boxW / 2, h / 2];
  const gr = g.createLinearGradient(cx - sx * half, cy - sy * half, cx + sx * half, cy + sy * half);
  for (const [at, color] of stops) gr.addColorStop(clamp(at, 0, 1), color);
  return gr;
}

const even = (colors) => colors.map((c, i) => [i / (colors.length - 1), c]);
const HOLO = ['#5EE7F7', '#A78BFA', '#F472B6', '#FDE68A', '#5EE7F7'];
const RAINBOW = ['#FB7185', '#FACC15', '#4ADE80', '#38BDF8', '#A78BFA', '#FB7185'];

// ---- the published template ----

function fontOf(params, size = clamp(num(params.fontSize, 68), 24, 160)) {
  const weight = num(params.fontWeight, 900);
  return `${params.italic === true ? 'italic ' : ''}${weight} ${size}px "${canvasFamily(params.fontFamily)}"`;
}

// The preview's word boxes: flex rows centred in the caption block.
function popularLayout(item, W, measure) {
  const params = item.params;
  const fs = clamp(num(params.fontSize, 68), 24, 160);
  const font = fontOf(params, fs);
  const marginX = num(params.marginX, 36);
  const outerW = Math.min(960, W - 2 * marginX);
  const rowFrac = { short: 0.68, medium: 0.88 }[String(params.captionLength)] ?? 1;
  const [padY, padX] = [num(params.backgroundPaddingY, 10), num(params.backgroundPaddingX, 18)];
  const innerW = rowFrac * outerW;
  const contentW = innerW - 2 * padX;
  const lineHeight = num(params.lineHeight, 0.96) * fs;
  const spaced = /\s/.test(item.text ?? '');
  const gap = spaced ? Math.max(4, 0.16 * fs) : 0;
  const m = measure(font, 'Hg');
  const strength = num(params.animationStrength, 1) * (num(params.animationIntensity, 50) / 50);
  const maxBlur = (entryAnimations(params).includes('zoom-blur') ? 10 * Math.abs(strength) : 0) + (params.displayEffect === 'shake-blur' ? 1.2 : 0);
  return { params, fs, font, outerW, innerW, contentW, padX, padY, lineHeight, gap, ascent: m.ascent, descent: m.descent, maxBlur };
}

/** The word boxes of the words shown at one frame, relative to the block's centre. */
function placeWords(L, looks, highlightMode, measure, stacked, wrap) {
  const pill = highlightMode === 'pill';
  const boxes = looks.map((look) => {
    const padded = pill && look.active;
    const pad = padded ? [0.04 * L.fs, 0.13 * L.fs, 0.08 * L.fs, 0.13 * L.fs] : [0, 0, 0, 0];
    const width = measure(L.font, look.text, num(L.params.letterSpacing, 0)).width;
    return { look, pad, textW: width, w: width + pad[1] + pad[3], h: L.lineHeight + pad[0] + pad[2] };
  });
  const lines = [];
  if (stacked) for (const b of boxes) lines.push([b]);
  else {
    let line = [];
    let used = 0;
    for (const b of boxes) {
      const need = line.length ? used + L.gap + b.w : b.w;
      if (wrap && line.length && need > L.contentW + 0.01) {
        lines.push(line);
        line = [b];
        used = b.w;
      } else {
        line.push(b);
        used = need;
      }
    }
    if (line.length) lines.push(line);
  }
  const heights = lines.map((ln) => Math.max(...ln.map((b) => b.h)));
  const total = heights.reduce((a, b) => a + b, 0);
  let y = -total / 2;
  lines.forEach((ln, k) => {
    const width = ln.reduce((a, b) => a + b.w, 0) + (stacked ? 0 : L.gap * (ln.length - 1));
    let x = -width / 2;
    for (const b of ln) {
      b.x = stacked ? -b.w / 2 : x;
      b.y = y + (heights[k] - b.h) / 2;
      x += b.w + L.gap;
    }
    y += heights[k];
  });
  return { boxes, height: total + 2 * L.padY };
}

// The fill of a word: its colour (a string), or a gradient over its box seen through the glyphs.
function wordFill(g, look, params, effect, frame, w, h) {
  if (effect === 'glitter') {
    const th = (115 * Math.PI) / 180;
    const period = 18;
    const [sx, sy] = [Math.sin(th), -Math.cos(th)];
    const half = (Math.abs(w * sx) + Math.abs(h * sy)) / 2;
    const stops = [];
    for (let d = 0; d < 2 * half; d += period) {
      const at = (p) => (d + p) / (2 * half);
      stops.push([at(0), look.color], [at(14), look.color], [at(15), '#FFFFFF'], [at(18), '#FFFFFF']);
    }
    const gr = g.createLinearGradient(w / 2 - sx * half, h / 2 - sy * half, w / 2 + sx * half, h / 2 + sy * half);
    for (const [at, c] of stops) if (at <= 1) gr.addColorStop(at, c);
    return gr;
  }
  if (effect === 'holographic' || effect === 'rainbow') {
    // A 220 %-wide gradient whose position scrolls: x% places the image's x%
    // point on the box's x% point.
    const bw = 2.2 * w;
    const p = ((3 * frame) % 220) / 100;
    const offset = (w - bw) * p;
    return cssGradient(g, effect === 'holographic' ? 110 : 100, w, h, even(effect === 'holographic' ? HOLO : RAINBOW), offset, bw);
  }
  const from = text(params.gradientFrom, undefined);
  const to = text(params.gradientTo, undefined);
  if (from && to) return cssGradient(g, 135, w, h, [[0, from], [1, to]]);
  return look.color;
}

const clippedFill = (params, effect) =>
  effect === 'glitter' || effect === 'holographic' || effect === 'rainbow' || Boolean(text(params.gradientFrom, undefined) && text(params.gradientTo, undefined));

// Where a word's text starts and its baseline lies in its box.
const wordOrigin = (L, b) => [b.pad[3], b.pad[0] + (L.lineHeight - (L.ascent + L.descent)) / 2 + L.ascent];

// A word's look that holds while it moves: its pill, shadows, outline and
// fill (for a clipped fill, all but the fill itself), underline and colour
// copies, at `resolution` pixels per composition pixel.
function paintWord(L, b, glow, displayEffect, highlightMode, resolution, clipped) {
  const { look } = b;
  const params = L.params;
  const stroke = clamp(num(params.strokeWidth, 3), 0, 12);
  const shadows = shadowLayers(params, glow);
  const reach = Math.max(0, ...shadows.map(([dy, blur]) => Math.abs(dy) + 1.5 * blur));
  const margin = Math.ceil(2 * stroke + reach + 8 + 2 * L.maxBlur);
  const { c, g } = scratch((b.w + 2 * margin) * resolution, (b.h + 2 * margin) * resolution);
  g.scale(resolution, resolution);
  g.translate(margin, margin);
  if (highlightMode === 'pill' && look.active && text(params.secondaryColor, undefined)) {
    g.fillStyle = params.secondaryColor;
    g.beginPath();
    g.roundRect(0, 0, b.w, b.h, 6);
    g.fill();
  }
  g.font = L.font;
  g.letterSpacing = `${num(params.letterSpacing, 0)}px`;
  g.textBaseline = 'alphabetic';
  const [x, baseline] = wordOrigin(L, b);
  paintText(g, look.text, x, baseline, {
    shadows, stroke, strokeColor: text(params.strokeColor, '#020617'), fill: look.color, clipped, base: false,
  });
  if (highlightMode === 'underline' && look.active) {
    g.fillStyle = text(params.secondaryColor, undefined) ?? look.color;
    g.fillRect(x, baseline + 0.12 * L.fs, b.textW, 0.12 * L.fs);
  }
  if (displayEffect === 'vhs' || displayEffect === 'rgb-shift') {
    // The two colour copies over the word, screened onto it.
    g.globalCompositeOperation = 'screen';
    g.globalAlpha = 0.7;
    for (const [color, dx, dy] of [['#22D3EE', -4, 1], ['#FB2C94', 4, -1]]) {
      g.fillStyle = color;
      g.fillText(look.text, x + dx, baseline + dy);
    }
  }
  return { c, margin, resolution };
}

function wordSprite(cache, L, b, frame, displayEffect, highlightMode, resolution) {
  const { look } = b;
  // Glows in half pixels, so a pulsing glow reuses its looks.
  const glow = Math.round(look.glowPx * 2) / 2;
  const clipped = clippedFill(L.params, displayEffect);
  const key = `${look.text}|${look.color}|${look.active ? 1 : 0}|${glow}|${resolution}|${b.w}`;
  let sprite = cache.get(key);
  if (!sprite) {
    sprite = paintWord(L, b, glow, displayEffect, highlightMode, resolution, clipped);
    keep(cache, key, sprite);
    sprite.key = key;
  }
  if (!clipped) return sprite;
  // The gradient of this frame through the glyphs, under the kept look.
  const { c, g } = scratch(sprite.c.width, sprite.c.height);
  g.scale(resolution, resolution);
  g.translate(sprite.margin, sprite.margin);
  g.font = L.font;
  g.letterSpacing = `${num(L.params.letterSpacing, 0)}px`;
  g.textBaseline = 'alphabetic';
  const [x, baseline] = wordOrigin(L, b);
  g.fillStyle = wordFill(g, look, L.params, displayEffect, frame, b.w, b.h);
  g.fillText(look.text, x, baseline);
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.drawImage(sprite.c, 0, 0);
  return { c, margin: sprite.margin, resolution };
}

// A sprite blurred in its own space (CSS blurs a span before its
// transform), kept by its look and blur in quarter pixels: every word's
// entrance runs through the same blurs.
function blurredSprite(cache, sprite, px) {
  const blur = Math.round(px * 4) / 4;
  const key = sprite.key && `${sprite.key}|blur${blur}`;
  const kept = key && cache.get(key);
  if (kept) return kept;
  const { c, g } = scratch(sprite.c.width, sprite.c.height);
  drawBlurred(g, blur * sprite.resolution, (b) => b.drawImage(sprite.c, 0, 0));
  const out = { c, margin: sprite.margin, resolution: sprite.resolution, key };
  if (key) {
    keep(cache, key, out);
  }
  return out;
}

const rad = (deg) => (deg * Math.PI) / 180;

function applyTransform(g, t) {
  g.translate(t.tx, t.ty);
  g.rotate(rad(t.rotateDeg));
  g.scale(t.scale, t.scale);
}

function drawPopular(g, item, frame, fps, W, H, state) {
  const params = item.params;
  const motion = popularCaptionFrame(item, frame, fps);
  const L = state.layout ?? (state.layout = popularLayout(item, W, state.measure));
  const wrap = params.breakLines !== false;
  const { boxes, height } = placeWords(L, motion.words, motion.highlightMode, state.measure, motion.grouping === 'stacked', wrap);
  const { xPct, yPct } = captionAnchor(params);
  const [cx, cy] = [(xPct / 100) * W, (yPct / 100) * H];
  const block = motion.block;
  withOpacity(g, state, block.opacity, (c) => {
    c.save();
    c.translate(cx, cy);
    applyTransform(c, block);
    const blockScale = Math.abs(block.scale);
    if (params.backgroundEnabled === true) {
      c.fillStyle = text(params.backgroundColor, 'rgba(2,6,23,0.78)');
      c.beginPath();
      c.roundRect(-L.innerW / 2, -height / 2, L.innerW, height, num(params.backgroundRadius, 10));
      c.fill();
    }
    for (const b of boxes) {
      const look = b.look;
      if (!(look.opacity > 0)) continue;
      const scale = look.transforms.reduce((s, t) => s * Math.abs(t.scale), 1) * look.extraScale * blockScale;
      const resolution = scale > 1.05 ? Math.min(3, Math.ceil(scale * 4) / 4) : 1;
      let sprite = wordSprite(state.sprites, L, b, frame, motion.displayEffect, motion.highlightMode, resolution);
      // A blur too small to see is left out (the spring's long tail).
      if (look.blurPx * scale >= 0.2) sprite = blurredSprite(state.sprites, sprite, look.blurPx);
      c.save();
      c.translate(b.x + 0.5 * b.w, b.y + 0.7 * b.h);
      for (const t of look.transforms) applyTransform(c, t);
      c.scale(look.extraScale, look.extraScale);
      c.translate(-0.5 * b.w - sprite.margin, -0.7 * b.h - sprite.margin);
      c.globalAlpha = look.opacity;
      c.drawImage(sprite.c, 0, 0, sprite.c.width / sprite.resolution, sprite.c.height / sprite.resolution);
      c.restore();
    }
    c.restore();
  });
}

// ---- the deprecated templates ----

function legacyBox(item, frame, W, H, sizes, family, fadeOut = true) {
  const p = item.params;
  const block = legacyBlock(item, frame, W, sizes, fadeOut);
  const fs = block.fontSizePx;
  const { xPct, yPct } = captionAnchor(p, templateDefaultY(item.templateId, item.emphasis));
  return {
    p, fs,
    words: block.words,
    cx: (xPct / 100) * W,
    cy: (yPct / 100) * H,
    width: block.width,
    opacity: block.opacity,
    font: `${p.italic === true ? 'italic ' : ''}${num(p.fontWeight, 900)} ${fs}px "${canvasFamily(text(p.fontFamily, family))}"`,
    stroke: block.stroke,
    strokeColor: block.strokeColor,
    shadows: shadowLayers(p),
    plate: block.plate,
    highlight: block.highlight,
    lineHeight: 1.05 * fs,
  };
}

// Characters laid out as inline boxes in centred lines of at most `width`.
function charLines(box, chars, width, measure) {
  const m = measure(box.font, 'Hg');
  const items = chars.map((ch) => ({ ch, w: measure(box.font, ch).width }));
  const lines = [];
  let line = [];
  let used = 0;
  for (const it of items) {
    if (line.length && used + it.w > width + 0.01) {
      lines.push(line);
      line = [];
      used = 0;
    }
    line.push(it);
    used += it.w;
  }
  if (line.length || lines.length === 0) lines.push(line);
  const kept = lines.slice(0, clamp(Math.round(num(box.p.maxLines, 2)), 1, 3));
  const baseline = (box.lineHeight - (m.ascent + m.descent)) / 2 + m.ascent;
  kept.forEach((ln, k) => {
    const lw = ln.reduce((a, b) => a + b.w, 0);
    let x = -lw / 2;
    for (const it of ln) {
      it.x = x;
      it.y = k * box.lineHeight;
      x += it.w;
    }
  });
  return { lines: kept, items: kept.flat(), height: kept.length * box.lineHeight, baseline, widest: Math.max(0, ...kept.map((ln) => ln.reduce((a, b) => a + b.w, 0))) };
}

function letterSprite(cache, box, ch, color, scale = 1) {
  const key = `${box.font}|${ch}|${color}|${scale}`;
  const kept = cache.get(key);
  if (kept) return kept;
  const reach = Math.max(0, ...box.shadows.map(([dy, blur]) => Math.abs(dy) + 1.5 * blur));
  const margin = Math.ceil(2 * box.stroke + reach + 8);
  const w = box.measure(box.font, ch).width;
  const { c, g } = scratch((w + 2 * margin) * scale, (box.lineHeight + 2 * margin) * scale);
  g.scale(scale, scale);
  g.translate(margin, margin);
  g.font = box.font;
  paintText(g, ch, 0, box.baseline, { shadows: box.shadows, stroke: box.stroke, strokeColor: box.strokeColor, fill: color });
  const sprite = { c, margin, w, scale };
  keep(cache, key, sprite);
  return sprite;
}

function withOpacity(g, state, opacity, draw) {
  if (opacity >= 1) return draw(g);
  if (!(opacity > 0)) return undefined;
  const layer = state.layer;
  layer.g.clearRect(0, 0, layer.c.width, layer.c.height);
  layer.g.save();
  layer.g.setTransform(g.getTransform());
  draw(layer.g);
  layer.g.restore();
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.globalAlpha = opacity;
  g.drawImage(layer.c, 0, 0);
  g.restore();
  return undefined;
}

function roundBox(g, x, y, w, h, r, fill) {
  g.fillStyle = fill;
  g.beginPath();
  g.roundRect(x, y, w, h, r);
  g.fill();
}

function drawAnimatedLetters(g, item, frame, fps, W, H, state) {
  const box = { ...legacyBox(item, frame, W, H, [68, 84], 'Inter'), measure: state.measure };
  const variantId = text(box.p.variant, 'drop_impact');
  const v = LETTER_VARIANTS[variantId] ?? LETTER_VARIANTS.drop_impact;
  const [padX, padY] = [14, 6];
  const laid = charLines(box, Array.from(box.words), box.width - 2 * padX, state.measure);
  box.baseline = laid.baseline;
  withOpacity(g, state, box.opacity, (c) => {
    c.save();
    c.translate(box.cx, box.cy);
    const h = laid.height + 2 * padY;
    if (box.plate) roundBox(c, -box.width / 2, -h / 2, box.width, h, 12, box.plate);
    laid.items.forEach((it, i) => {
      const m = animatedLetter(variantId, box.p, i, frame, fps);
      if (!(m.opacity > 0)) return;
      const color = box.highlight && i % 3 === 1 ? text(box.p.accentColor, v.accent) : text(box.p.textColor, v.text);
      const sprite = letterSprite(state.sprites, box, it.ch, color, m.scale > 1.05 ? 1.5 : 1);
      c.save();
      c.translate(it.x + it.w / 2, -h / 2 + padY + it.y + box.lineHeight / 2);
      c.translate(0, m.ty);
      c.rotate(rad(m.rotateDeg));
      c.scale(m.scale, m.scale);
      c.globalAlpha = m.opacity;
      c.drawImage(sprite.c, -it.w / 2 - sprite.margin, -box.lineHeight / 2 - sprite.margin, sprite.c.width / sprite.scale, sprite.c.height / sprite.scale);
      c.restore();
    });
    c.restore();
  });
}

function drawMemeImpact(g, item, frame, fps, W, H, state) {
  const box = { ...legacyBox(item, frame, W, H, [78, 96], 'Impact'), measure: state.measure };
  const [textColor, strokeColor, plateColor, divider, dividerGlow] = MEME_COLORS[text(box.p.colorPreset, 'yellow_impact')] ?? MEME_COLORS.yellow_impact;
  const pop = interpolate(frame, [0, 7, 14], [0.56, 1.12, 1]);
  const chars = Array.from(box.words);
  const count = memeRevealCount(chars.length, box.p.revealMode, frame, fps);
  const typing = count < chars.length;
  const stroke = clamp(num(box.p.strokeWidth, 5), 0, 12);
  const italic = box.font.replace(/^(italic )?/, 'italic ');
  const shown = chars.slice(0, count).join('') + (typing ? '|' : '');
  const full = { ...box, font: italic };
  const laid = charLines(full, Array.from(shown), box.width - 52, state.measure);
  const [padL, padT, padB] = [26, 12, 16];
  const innerW = Math.min(laid.widest, box.width - 52);
  const plateW = innerW + 2 * padL;
  const plateH = padT + laid.height + 8 + 6 + padB;
  withOpacity(g, state, box.opacity, (c) => {
    c.save();
    c.translate(box.cx, box.cy);
    c.scale(pop, pop);
    c.transform(1, 0, Math.tan(rad(-8)), 1, 0, 0);
    c.translate(0, -plateH / 2);
    if (box.p.backgroundEnabled !== false) roundBox(c, -plateW / 2, 0, plateW, plateH, 10, plateColor);
    c.font = italic;
    c.textBaseline = 'alphabetic';
    let k = 0;
    for (const it of laid.items) {
      const caret = typing && k === laid.items.length - 1;
      k += 1;
      paintText(c, it.ch, it.x, padT + it.y + laid.baseline, caret
        ? { shadows: [[0, 12, dividerGlow], ...box.shadows], stroke, strokeColor, fill: dividerGlow }
        : { shadows: box.shadows, stroke, strokeColor, fill: text(box.p.textColor, textColor) });
    }
    const dw = (interpolate(frame, [0, 14], [20, 100]) / 100) * innerW;
    c.save();
    c.shadowColor = dividerGlow;
    c.shadowBlur = 14;
    roundBox(c, -dw / 2, padT + laid.height + 8, dw, 6, 3, divider);
    c.restore();
    c.restore();
  });
}

function drawPoppingScale(g, item, frame, fps, W, H, state) {
  const box = { ...legacyBox(item, frame, W, H, [92, 116], 'Impact'), measure: state.measure };
  const palette = POP_PALETTES[text(box.p.palette, 'ranked_gold')] ?? POP_PALETTES.ranked_gold;
  const fixed = text(box.p.textColor, undefined) ?? text(box.p.accentColor, undefined);
  const laid = charLines(box, Array.from(box.words), box.width, state.measure);
  box.baseline = laid.baseline;
  withOpacity(g, state, box.opacity, (c) => {
    c.save();
    c.translate(box.cx, box.cy);
    const h = laid.height;
    if (box.plate) roundBox(c, -box.width / 2, -h / 2, box.width, h, 12, box.plate);
    laid.items.forEach((it, i) => {
      const m = poppingLetter(box.p, i, frame, fps);
      if (!(m.opacity > 0) || !(m.scale > 0)) return;
      const sprite = letterSprite(state.sprites, box, it.ch, fixed ?? palette[i % palette.length], m.scale > 1.05 ? 1.25 : 1);
      // rotateY under an 800 px perspective seen from the block's centre: a horizontal squeeze.
      const squeeze = Math.cos(rad(m.rotateYDeg));
      c.save();
      c.translate(it.x + it.w / 2, -h / 2 + it.y + box.lineHeight / 2 + m.ty);
      c.scale(m.scale * squeeze, m.scale);
      c.drawImage(sprite.c, -it.w / 2 - sprite.margin, -box.lineHeight / 2 - sprite.margin, sprite.c.width / sprite.scale, sprite.c.height / sprite.scale);
      c.restore();
    });
    c.restore();
  });
}

function drawSignalGlitch(g, item, frame, fps, W, H, state) {
  const box = { ...legacyBox(item, frame, W, H, [76, 96], 'Monospace'), measure: state.measure };
  const v = SIGNAL_VARIANTS[text(box.p.variant, 'cyan_magenta')] ?? SIGNAL_VARIANTS.cyan_magenta;
  const intensity = num(box.p.intensity, v.intensity);
  const jitter = v.offset * intensity * (0.4 + 0.6 * pseudoRandom(frame + 1));
  const pop = interpolate(frame, [0, 8, 16], [0.92, 1.06, 1]);
  // Scanlines over the whole frame: 1 px dark, 1 px fading, 2 px clear.
  g.save();
  g.globalAlpha = v.scanlines * box.opacity;
  for (let y = 0; y < H; y += 4) {
    g.fillStyle = 'rgba(0,0,0,0.55)';
    g.fillRect(0, y, W, 1);
    g.fillStyle = 'rgba(0,0,0,0.275)';
    g.fillRect(0, y + 1, W, 1);
  }
  g.restore();
  const laid = charLines(box, Array.from(box.words), box.width, state.measure);
  withOpacity(g, state, box.opacity, (c) => {
    c.save();
    c.translate(box.cx, box.cy);
    c.scale(pop, pop);
    c.translate(0, -laid.height / 2);
    c.font = box.font;
    c.textBaseline = 'alphabetic';
    const line = (dx, opts, clipTo) => {
      c.save();
      if (clipTo) {
        c.beginPath();
        c.rect(-W, clipTo[0], 2 * W, clipTo[1] - clipTo[0]);
        c.clip();
      }
      for (const it of laid.items) paintText(c, it.ch, it.x + dx, it.y + laid.baseline, opts);
      c.restore();
    };
    c.save();
    c.globalCompositeOperation = 'screen';
    line(-jitter, { fill: v.left });
    line(jitter, { fill: v.right });
    c.restore();
    line(0, { shadows: box.shadows, stroke: box.stroke, strokeColor: box.strokeColor, fill: text(box.p.textColor, v.text) });
    for (let k = 0; k < v.slices; k++) {
      if (!(pseudoRandom(frame * 7 + k) > 0.55)) continue;
      const top = (k / v.slices) * laid.height;
      const bottom = ((k + 0.5) / v.slices) * laid.height;
      line((pseudoRandom(frame + k * 13) - 0.5) * 2 * jitter, { stroke: box.stroke, strokeColor: box.strokeColor, fill: k % 2 ? v.left : v.right }, [top, bottom]);
    }
    c.restore();
  });
}

function drawTypewriter(g, item, frame, fps, W, H, state) {
  const p = item.params;
  const kept = { ...item, params: { ...p, uppercase: p.uppercase === true } };
  const box = { ...legacyBox(kept, frame, W, H, [44, 54], 'Monospace'), measure: state.measure };
  const chars = Array.from(box.words);
  const count = typewriterCount(chars.length, p.speedFrames, frame);
  const glitchEvery = Math.max(1, num(p.glitchEveryFrames, 30));
  const glitching = frame > 0 && frame % glitchEvery < 3;
  const caretOn = Math.floor(frame / 15) % 2 === 0;
  const [padX, padY] = [20, 10];
  const shown = [...chars.slice(0, count), '|'];
  const laid = charLines(box, shown, box.width - 2 * padX, state.measure);
  const plateW = laid.widest + 2 * padX;
  const plateH = laid.height + 2 * padY;
  withOpacity(g, state, box.opacity, (c) => {
    c.save();
    c.translate(box.cx, box.cy);
    if (box.plate) roundBox(c, -plateW / 2, -plateH / 2, plateW, plateH, 14, box.plate);
    c.font = box.font;
    c.textBaseline = 'alphabetic';
    laid.items.forEach((it, i) => {
      const caret = i === laid.items.length - 1;
      if (caret && !caretOn) return;
      let fill = text(p.textColor, '#F8FAFC');
      if (caret) fill = text(p.accentColor, '#60A5FA');
      else if (glitching && pseudoRandom(i + frame) > 0.7) fill = `hsl(${Math.floor(pseudoRandom(i * 3 + frame) * 360)}, 90%, 65%)`;
      paintText(c, it.ch, it.x, -plateH / 2 + padY + it.y + laid.baseline, { shadows: box.shadows, stroke: box.stroke, strokeColor: box.strokeColor, fill });
    });
    c.restore();
  });
}

// The intro title's lines: its paragraphs, each broken at spaces into the
// fewest lines that fit `width`, those as even as they come with the upper
// ones no narrower (the subtitle renderer's smart wrapping).
function introLines(str, width, measure) {
  const out = [];
  for (const para of String(str).split(/\r?\n/)) {
    const words = para.split(' ');
    const w = (from, to) => measure(words.slice(from, to).join(' '));
    // Greedy: how many lines it takes.
    let count = 1;
    for (let i = 0, start = 0; i < words.length; i++) {
      if (i > start && w(start, i + 1) > width) {
        count += 1;
        start = i;
      }
    }
    // Among the splits into that many lines, the one whose widest line is narrowest.
    let best = null;
    const split = (from, left, breaks) => {
      if (left === 1) {
        const all = [...breaks, words.length];
        const widths = all.map((to, k) => w(k === 0 ? 0 : all[k - 1], to));
        const score = [Math.max(...widths), -widths[0]];
        if (!best || score[0] < best.score[0] - 1e-6 || (Math.abs(score[0] - best.score[0]) <= 1e-6 && score[1] < best.score[1])) {
          best = { score, all };
        }
        return;
      }
      for (let b = from + 1; b <= words.length - left + 1; b++) split(b, left - 1, [...breaks, b]);
    };
    if (count > 1 && words.length <= 24) split(0, count, []);
    const ends = best?.all ?? [words.length];
    ends.forEach((to, k) => out.push(words.slice(k === 0 ? 0 : ends[k - 1], to).join(' ')));
  }
  return out;
}

// The intro title: its lines centred across the frame, the first line's box
// at `y`, each line as tall as its face's ascent and descent, the outline
// under the fill and the shadow 4 px down and right of both.
function introLayout(item, W, H, measure) {
  const p = item.params;
  const family = canvasFamily(p.fontFamily);
  const face = family === 'Inter Variable' ? 'Inter' : family;
  const [ascent, descent] = (FACE_METRICS[face] ?? FACE_METRICS.Inter).map((k) => k * p.fontSize);
  const font = `${p.italic ? 'italic ' : ''}${p.fontWeight} ${p.fontSize}px "${family}"`;
  const lines = introLines(item.text ?? '', W, (str) => measure(font, str).width);
  return { font, lines, ascent, lineHeight: ascent + descent, top: Math.round(p.y * H) };
}

function drawIntroTitle(g, item, frame, fps, W, H, state) {
  const p = item.params;
  const ms = (frame * 1000) / fps;
  const length = (item.durationFrames * 1000) / fps;
  const opacity = clamp(Math.min(ms / p.fadeMs, (length - ms) / p.fadeMs), 0, 1);
  if (!(opacity > 0)) return;
  // Its line breaks try every split: found once per item, not per frame.
  const L = state.layout ?? (state.layout = introLayout(item, W, H, state.measure));
  const paint = (dx, dy, outline, fill) => {
    L.lines.forEach((line, k) => {
      const [x, y] = [W / 2 + dx, L.top + k * L.lineHeight + L.ascent + dy];
      if (p.strokeWidth > 0) {
        g.lineWidth = 2 * p.strokeWidth;
        g.strokeStyle = outline;
        g.strokeText(line, x, y);
      }
      g.fillStyle = fill;
      g.fillText(line, x, y);
      if (p.underline) {
        const w = state.measure(L.font, line).width;
        g.fillRect(x - w / 2, y + 0.1 * p.fontSize, w, Math.max(1, p.fontSize / 16));
      }
    });
  };
  g.save();
  g.globalAlpha *= opacity;
  g.font = L.font;
  g.textAlign = 'center';
  g.textBaseline = 'alphabetic';
  g.lineJoin = 'round';
  if (p.shadow) {
    g.save();
    g.globalAlpha *= 159 / 255;
    paint(4, 4, p.shadowColor, p.shadowColor);
    g.restore();
  }
  paint(0, 0, p.strokeColor, p.color);
  g.restore();
}

const DRAWINGS = {
  'intro-title': drawIntroTitle,
  'zivudorarizo-popular': drawPopular,
  'animated-letters': drawAnimatedLetters,
  'meme-impact': drawMemeImpact,
  'popping-scale': drawPoppingScale,
  'signal-glitch': drawSignalGlitch,
  typewriter: drawTypewriter,
};

function drawEmoji(g, item, frame, fps, W, H) {
  const e = emojiPlacement(item, frame, fps);
  if (!(e.opacity > 0)) return;
  g.save();
  g.globalAlpha = e.opacity;
  g.translate((e.xPct / 100) * W, (e.yPct / 100) * H + (-e.liftPx + e.bobPx));
  g.rotate(rad(e.rotateDeg));
  g.scale(e.scale, e.scale);
  g.font = `${e.sizePx}px "Inter Variable"`;
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillStyle = '#FFFFFF';
  g.fillText(item.emoji, 0, 0);
  g.restore();
}

/**
 * A drawer of caption items on canvases of W × H: draw(g, item, frame) paints
 * frame `frame` of the item (0 at its first frame) on g in composition pixels.
 */
export function captionDrawer(W, H, fps) {
  const probe = createCanvas(8, 8).getContext('2d');
  const metrics = new Map();
  const measure = (font, str, spacing = 0) => {
    const key = `${font}|${spacing}|${str}`;
    let m = metrics.get(key);
    if (!m) {
      probe.font = font;
      probe.letterSpacing = `${spacing}px`;
      const t = probe.measureText(str);
      m = { width: t.width, ascent: t.fontBoundingBoxAscent, descent: t.fontBoundingBoxDescent };
      if (metrics.size > 4096) metrics.clear();
      metrics.set(key, m);
    }
    return m;
  };
  // Kept per item while it lives (the preview's items come and go with each edit).
  const states = new WeakMap();
  // Sprites are shared by the items drawn with one parameter set (a track's).
  const sprites = new WeakMap();
  let layer = null;
  return {
    measure,
    draw(g, item, frame) {
      let state = states.get(item);
      if (!state) {
        if (!sprites.has(item.params)) sprites.set(item.params, new Map());
        state = { measure, sprites: sprites.get(item.params) };
        states.set(item, state);
      }
      if (!layer || layer.c.width !== g.canvas.width || layer.c.height !== g.canvas.height) layer = scratch(g.canvas.width, g.canvas.height);
      state.layer = layer;
      (DRAWINGS[item.templateId] ?? drawPopular)(g, item, frame, fps, W, H, state);
      if (item.emoji) drawEmoji(g, item, frame, fps, W, H);
    },
    /** Drop what was kept for an item that has ended. */
    forget(item) {
      states.delete(item);
    },
  };
}


// The box an item's drawing may reach over all its frames, as
// [top, bottom, left, right]: the block's rows and words grown by the largest
// scale, shift and turn their motion reaches, their outline, shadows and
// blur, the plate, and the emoji above them.
function itemReach(drawer, item, W, H, fps) {
  const p = item.params;
  const emoji = item.emoji ? emojiPlacement(item, 0, fps) : null;
  const emojiUp = emoji ? emoji.liftPx + emoji.sizePx + 8 : 0;
  if (item.templateId === 'signal-glitch') return [0, H, 0, W];
  if (item.templateId === 'intro-title') {
    const L = introLayout(item, W, H, drawer.measure);
    return [L.top - 2 * p.fontSize, L.top + L.lines.length * L.lineHeight + 2 * p.fontSize, 0, W];
  }
  if (item.templateId !== 'zivudorarizo-popular' && Object.hasOwn(DRAWINGS, item.templateId)) {
    const cy = (captionAnchor(p, templateDefaultY(item.templateId, item.emphasis)).yPct / 100) * H;
    const fs = clamp(num(p.fontSize, 128), 24, 128);
    const reach = 3.5 * 1.05 * fs * 1.4 + 260;
    return [cy - Math.max(reach, emojiUp + 60), cy + reach, 0, W];
  }
  const state = { measure: drawer.measure };
  const L = popularLayout(item, W, drawer.measure);
  const stroke = clamp(num(p.strokeWidth, 3), 0, 12);
  let reachY = 0;
  let reachX = emoji ? 0.8 * emoji.sizePx : 0;
  for (let f = 0; f < item.durationFrames; f++) {
    const motion = popularCaptionFrame(item, f, fps);
    const { boxes, height } = placeWords(L, motion.words, motion.highlightMode, state.measure, motion.grouping === 'stacked', p.breakLines !== false);
    const b = motion.block;
    let wordY = 0;
    let wordX = p.backgroundEnabled === true ? L.innerW / 2 : 0;
    boxes.forEach((box) => {
      const look = box.look;
      const s = look.transforms.reduce((acc, t) => acc * Math.abs(t.scale), 1) * look.extraScale;
      const turn = Math.abs(Math.sin(rad(look.transforms.reduce((acc, t) => acc + Math.abs(t.rotateDeg), 0))));
      const dx = look.transforms.reduce((acc, t) => acc + Math.abs(t.tx), 0);
      const dy = look.transforms.reduce((acc, t) => acc + Math.abs(t.ty), 0);
      const glow = shadowLayers(p, look.glowPx).reduce((acc, [y, blur]) => Math.max(acc, Math.abs(y) + 1.5 * blur), 0);
      // Glyphs overhang their advance (and lean out when slanted).
      const pad = 2 * stroke + glow + 3 * look.blurPx * s + (0.1 + (p.italic === true ? 0.25 : 0)) * L.fs * s;
      wordY = Math.max(wordY, (height / 2 + 0.3 * L.lineHeight) * s + dy + (dx + box.w * s) * turn + pad);
      wordX = Math.max(wordX, Math.abs(box.x + 0.5 * box.w) + 0.5 * box.w * s + dx + box.h * s * turn + pad);
    });
    const turn = Math.abs(Math.sin(rad(b.rotateDeg)));
    reachY = Math.max(reachY, wordY * Math.abs(b.scale) + Math.abs(b.ty) + wordX * turn);
    reachX = Math.max(reachX, wordX * Math.abs(b.scale) + Math.abs(b.tx) + wordY * turn);
  }
  const { xPct, yPct } = captionAnchor(p);
  const [cx, cy] = [(xPct / 100) * W, (yPct / 100) * H];
  return [cy - Math.max(reachY, emojiUp) - 8, cy + reachY + 8, cx - reachX - 8, cx + reachX + 8];
}

// One layer of the items of a run: the box any of them reaches (edges on
// even pixels) at (x, y), over output frames [from, to).
function runLayer(drawer, run, W, H, fps) {
  let [top, bottom, left, right] = [H, 0, W, 0];
  for (const it of run.items) {
    const [t, b, l, r] = itemReach(drawer, it, W, H, fps);
    [top, bottom, left, right] = [Math.min(top, t), Math.max(bottom, b), Math.min(left, l), Math.max(right, r)];
  }
  const even = (v, size) => clamp(Math.floor(v / 2) * 2, 0, size - 2);
  top = even(top, H);
  left = even(left, W);
  const height = Math.max(2, Math.min(H - top, Math.ceil((bottom - top) / 2) * 2));
  const width = Math.max(2, Math.min(W - left, Math.ceil((right - left) / 2) * 2));
  const canvas = createCanvas(width, height);
  const g = canvas.getContext('2d');
  const empty = Buffer.alloc(width * height * 4);
  const live = new Set();
  return {
    x: left, y: top, width, height, from: run.from, to: run.to,
    frame(n) {
      const now = run.items.filter((it) => n >= it.startFrame && n < it.startFrame + it.durationFrames);
      for (const it of live) {
        if (!now.includes(it)) {
          drawer.forget(it);
          live.delete(it);
        }
      }
      if (now.length === 0) return empty;
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, width, height);
      g.translate(-left, -top);
      for (const it of now) {
        live.add(it);
        drawer.draw(g, it, n - it.startFrame);
      }
      // Straight (not premultiplied) alpha, as ffmpeg's rgba reads it.
      const { data } = g.getImageData(0, 0, width, height);
      return Buffer.from(data.buffer, data.byteOffset, data.byteLength);
    },
  };
}

/**
 * The caption items of a spec as layers of raw RGBA frames: items whose
 * times lie within `gap` frames of each other share a layer over their
 * frames [from, to) of the clip's `frames`, sized to the box they reach, so
 * a full-frame template or a long pause costs only its own frames. Layers
 * come in the order of their first frames; frame(n) gives output frame n's
 * pixels (transparent where none shows).
 */
export function captionLayers(items, W, H, fps, frames, gap = fps) {
  const shown = items.map((it, order) => ({ it, order, from: Math.max(0, it.startFrame), to: Math.min(frames, it.startFrame + it.durationFrames) }))
    .filter((s) => s.to > s.from)
    .sort((a, b) => a.from - b.from || a.order - b.order);
  const runs = [];
  for (const s of shown) {
    const last = runs[runs.length - 1];
    if (last && s.from <= last.to + gap) {
      last.items.push(s);
      last.to = Math.max(last.to, s.to);
    } else runs.push({ from: s.from, to: s.to, items: [s] });
  }
  const drawer = captionDrawer(W, H, fps);
  // Within a run the items are drawn in the preview's stacking order.
  return runs.map((run) => runLayer(drawer, { ...run, items: run.items.sort((a, b) => a.order - b.order).map((s) => s.it) }, W, H, fps));
}
