// Types of captionDrawing.mjs for the editor's preview, which draws captions with it.
import type { CaptionItem } from './captionMotion.d.mts';

export type CaptionDrawer = {
  measure(font: string, str: string, spacing?: number): { width: number; ascent: number; descent: number };
  /** Paints frame `frame` of the item (0 at its first frame) on g, in composition pixels. */
  draw(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, item: CaptionItem, frame: number): void;
  forget(item: CaptionItem): void;
};
export function canvasFamily(family: unknown): string;
export function captionDrawer(W: number, H: number, fps: number): CaptionDrawer;
