// Types of captionMotion.mjs for the editor's tests, which hold the editor's
// own caption motion to it.
type Params = Record<string, unknown>;
export type Transform = { tx: number; ty: number; scale: number; rotateDeg: number };
export type CaptionItem = {
  id: string; kind: 'caption'; startFrame: number; durationFrames: number; text: string;
  words: { text: string; startFrame: number; durationFrames: number; confidence: number | null }[];
  emoji?: string; templateId: string; templateVersion: string; presetId: string; legacyStyleId?: string; emphasis: boolean; params: Params;
};
export function interpolate(x: number, xs: readonly number[], ys: readonly number[]): number;
export function decay(frame: number, frames: number): number;
export function pseudoRandom(k: number): number;
export function captionItems(spec: unknown, fps: number): CaptionItem[];
export function captionFade(durationFrames: number, f: number): number;
export function templateDefaultY(templateId: string, emphasis?: boolean): number;
export function popularCaptionFrame(item: CaptionItem, f: number, fps: number): {
  grouping: string; animations: string[]; displayEffect: string; highlightMode: string; strength: number; speed: number;
  words: { text: string; index: number; active: boolean; color: string; opacity: number; blurPx: number; transforms: Transform[];
    extraScale: number; glowPx: number }[];
  block: Transform & { opacity: number };
};
export function emojiPlacement(item: CaptionItem, f: number, fps: number): {
  xPct: number; yPct: number; liftPx: number; sizePx: number; scale: number; rotateDeg: number; bobPx: number; opacity: number;
};
/** The text-shadow layers as [offset y, blur, colour], the top one first. */
export function shadowLayers(params: Params, extraGlowPx?: number, glowOverride?: string): [number, number, string][];
export const LETTER_VARIANTS: Record<string, { stagger: number; distance: number; rotate: number; text: string; accent: string }>;
export const MEME_COLORS: Record<string, string[]>;
export const POP_PALETTES: Record<string, string[]>;
export const SIGNAL_VARIANTS: Record<string, { intensity: number; offset: number; slices: number; scanlines: number; text: string; left: string;
  right: string }>;
export function memeRevealCount(length: number, revealMode: unknown, frame: number, fps: number): number;
export function typewriterCount(length: number, speedFrames: unknown, frame: number): number;
export function animatedLetter(variantId: string, params: Params, i: number, frame: number, fps: number): {
  opacity: number; ty: number; rotateDeg: number; scale: number };
export function poppingLetter(params: Params, i: number, frame: number, fps: number): { opacity: number; ty: number; scale: number; rotateYDeg: number };
