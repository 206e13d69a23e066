// Caption type as CSS, for the caption presets' tiles and the text elements:
// font stacks, the outline painted under the fill, the two-layer drop shadow
// and glows. The preview's captions themselves are the renderer's drawing.
import type { CSSProperties } from 'react';
import { captionHighlightMode, shadowLayers, wordColors } from '../model/captionMotion';
import { clamp, num, text } from '../model/motion';

type Params = Record<string, unknown>;

const SYSTEM_MONO = "ui-monospace, 'SFMono-Regular', 'DejaVu Sans Mono', Menlo, Consolas, monospace";

export function fontStack(family: unknown): string {
  switch (family) {
    // The shipped Anton first, so the preview and the render draw the same face.
    case 'Impact': return "Anton, Impact, 'Arial Black', sans-serif";
    case 'Anton': return "'Anton', Impact, 'Arial Narrow', sans-serif";
    case 'Bebas Neue': return "'Bebas Neue', Impact, 'Arial Narrow', sans-serif";
    case 'Bangers': return "'Bangers', Impact, 'Arial Black', sans-serif";
    case 'Akira Expanded': return "'Akira Expanded', Impact, sans-serif";
    case 'Oswald': return "'Oswald', Impact, sans-serif";
    case 'Georgia': return "Georgia, 'Times New Roman', serif";
    case 'Cursive': return "'Comic Sans MS', 'Bradley Hand', cursive";
    case 'Monospace':
    case 'mono': return SYSTEM_MONO;
    case 'Poppins': return 'Poppins, Inter, Arial, sans-serif';
    default: return "'Inter Variable', Inter, Arial, sans-serif";
  }
}

/** The drop shadow (unless turned off) and the glow of `glowRadius`, as one text-shadow list; '' for none. */
export function captionTextShadow(params: Params, extraGlowPx = 0, glowOverride?: string): string {
  const px = (v: number) => (v ? `${v}px` : 0);
  return shadowLayers(params, extraGlowPx, glowOverride).map(([dy, blur, color]) => `0 ${px(dy)} ${px(blur)} ${color}`).join(', ');
}

/** Font, weight, outline (under the fill) and spacing of the published template's words. */
function captionFont(params: Params): CSSProperties & { fontSizePx: number } {
  const fontSizePx = clamp(num(params.fontSize, 68), 24, 160);
  const stroke = clamp(num(params.strokeWidth, 3), 0, 12);
  return {
    fontSizePx,
    fontFamily: fontStack(params.fontFamily),
    fontSize: `${fontSizePx}px`,
    fontWeight: num(params.fontWeight, 900),
    fontStyle: params.italic === true ? 'italic' : 'normal',
    letterSpacing: `${num(params.letterSpacing, 0)}px`,
    // A centred stroke of twice the width with the fill painted over it.
    WebkitTextStroke: stroke > 0 ? `${2 * stroke}px ${text(params.strokeColor, '#020617')}` : undefined,
    paintOrder: 'stroke fill',
  };
}

/**
 * A preset's look on its tile: its face, case, outline, shadow and background
 * drawn at the preset's own size and zoomed down to `samplePx`, so the
 * proportions match the preview; the first word in the active colour.
 */
export function presetSampleStyle(params: Params, samplePx: number): { block: CSSProperties; active: CSSProperties; rest: CSSProperties } {
  const { fontSizePx, ...font } = captionFont(params);
  const colors = wordColors(params);
  const highlighted = captionHighlightMode(params) !== 'none';
  return {
    block: {
      ...font, zoom: samplePx / fontSizePx, textShadow: captionTextShadow(params) || undefined, lineHeight: 1.1,
      textTransform: params.uppercase === true ? 'uppercase' : 'none',
      background: params.backgroundEnabled === true ? text(params.backgroundColor, 'rgba(2,6,23,0.78)') : undefined,
    },
    active: { color: highlighted ? colors.active : colors.inactive },
    rest: { color: colors.inactive },
  };
}
