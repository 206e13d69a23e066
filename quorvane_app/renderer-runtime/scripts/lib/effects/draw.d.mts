// Types of draw.mjs for the editor's preview, which draws effects with it.
import type { EffectItem } from '../effectMath.d.mts';

export type EffectContext = { item: EffectItem; t: number; d: number; fps: number; w: number; h: number; color: string; accent: string;
  power: number; p: Record<string, unknown> };
export function drawsEffect(type: string): boolean;
export function effectContext(item: EffectItem, size: { w: number; h: number; fps: number }): EffectContext;
export function drawEffect(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, c: EffectContext, t: number, scale?: number): boolean;
