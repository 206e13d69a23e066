// Types of captionMotion.mjs for the editor, which draws its preview's
// captions with it.
type Params = Record<string, unknown>;
export { clamp, num, text } from './timing.mjs';
export { interpolate, pseudoRandom } from './effectMath.mjs';
export type Transform = { tx: number; ty: number; scale: number; rotateDeg: number };
export type CaptionWord = { text: string; startFrame: number; durationFrames: number; confidence: number | null };
export type CaptionItem = {
  id: string; kind: 'caption'; startFrame: number; durationFrames: number; text: string; words: CaptionWord[];
  emoji?: string; templateId: string; templateVersion: string; presetId: string; legacyStyleId?: string; emphasis: boolean; params: Params;
};
export type TimedWord = { text: string; startFrame: number; index: number };
export type Grouping = 'line' | 'active-word' | 'word-by-word' | 'stacked';
export type WordLook = {
  text: string; index: number; active: boolean; color: string; opacity: number; blurPx: number;
  /** Applied in order, then `extraScale`. */
  transforms: Transform[];
  extraScale: number;
  /** Glow of neon-pulse or glow-reveal, px; 0 for none. */
  glowPx: number;
};
export type PopularCaptionFrame = {
  grouping: Grouping; animations: string[]; displayEffect: string; highlightMode: string; strength: number; speed: number; words: WordLook[];
  /** The block's spring-in of the random bounce; identity otherwise. */
  block: Transform & { opacity: number };
};
export type EmojiPlacement = { xPct: number; yPct: number; liftPx: number; sizePx: number; scale: number; rotateDeg: number; bobPx: number; opacity: number };
export function decay(frame: number, frames: number): number;
export function captionItems(spec: unknown, fps: number): CaptionItem[];
export function captionFade(durationFrames: number, f: number): number;
export function templateDefaultY(templateId: string, emphasis?: boolean): number;
export function captionWords(item: Pick<CaptionItem, 'text' | 'words' | 'durationFrames'>, uppercase: boolean): TimedWord[];
export function captionGrouping(params: Params): Grouping;
export function activeWordIndex(words: readonly TimedWord[], f: number): number;
export function entryAnimations(params: Params): string[];
export function jitterDeg(i: number, c: number): number;
export function randomBounceSeed(id: string, itemText: string): number;
export function randomBounceValue(seed: number, k: number): number;
export function randomBounce(id: string, itemText: string, f: number, fps: number, c: number): Transform & { opacity: number };
/** How the active word stands out: "color", "pill", "underline" or "none". */
export function captionHighlightMode(params: Params): string;
export function wordColors(params: Params): { active: string; inactive: string };
export function popularCaptionFrame(item: CaptionItem, f: number, fps: number): PopularCaptionFrame;
export function captionAnchor(params: Params, defaultY?: number): { xPct: number; yPct: number };
export function emojiPlacement(item: CaptionItem, f: number, fps: number): EmojiPlacement;
/** The text-shadow layers as [offset y, blur, colour], the top one first. */
export function shadowLayers(params: Params, extraGlowPx?: number, glowOverride?: string): [number, number, string][];
export const LETTER_SPRING: { mass: number; damping: number; stiffness: number };
export const LETTER_VARIANTS: Record<string, { stagger: number; distance: number; rotate: number; text: string; accent: string }>;
export const MEME_COLORS: Record<string, [string, string, string, string, string, string]>;
export const POP_PALETTES: Record<string, string[]>;
export const SIGNAL_VARIANTS: Record<string, { intensity: number; offset: number; slices: number; scanlines: number; text: string; left: string;
  right: string }>;
export function legacyBlock(item: CaptionItem, frame: number, width: number, sizes: [number, number], fadeOut?: boolean): {
  fontSizePx: number; words: string; width: number; opacity: number; stroke: number; strokeColor: string; plate: string | undefined;
  highlight: boolean };
export function memeRevealCount(length: number, revealMode: unknown, frame: number, fps: number): number;
export function typewriterCount(length: number, speedFrames: unknown, frame: number): number;
export function animatedLetter(variantId: string, params: Params, i: number, frame: number, fps: number): {
  opacity: number; ty: number; rotateDeg: number; scale: number };
export function poppingLetter(params: Params, i: number, frame: number, fps: number): { opacity: number; ty: number; scale: number; rotateYDeg: number };
