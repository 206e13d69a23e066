// Types of effectMath.mjs for the editor, which draws its preview with it.
export type EffectItem = { id: string; effectType: string; label?: string; color: string; strength?: number; params: Record<string, unknown>;
  startFrame: number; durationFrames: number };
export function interpolate(x: number, xs: readonly number[], ys: readonly number[]): number;
export function pseudoRandom(k: number): number;
export const EFFECT_DEFAULT_COLORS: Record<string, string>;
export const NORMAL_BLEND: ReadonlySet<string>;
export function effectItem(effect: unknown, segment: unknown, sceneStart: number, fps: number): EffectItem | null;
export function effectItems(scenes: { segment: unknown; startFrame: number }[], fps: number): EffectItem[];
export function effectColor(item: Pick<EffectItem, 'effectType' | 'color' | 'params'>): string;
export function accentOf(item: Pick<EffectItem, 'effectType' | 'params'>): string;
export function effectPower(item: Pick<EffectItem, 'strength' | 'params'>): number;
export function envelope(t: number, d: number, fadeIn: number, fadeOut: number, peak?: number): number;
export function effectOpacity(item: Pick<EffectItem, 'effectType' | 'durationFrames' | 'strength' | 'params'>, t: number, fps: number): number;
export type FlamePhase = { phase: 'black' | 'flames'; u: number; fadeOut: number };
export function flameWipePhase(params: Record<string, unknown>, t: number): FlamePhase;
export function speedTunnel(params: Record<string, unknown>, t: number, fps: number, w: number, h: number): {
  focusX: number; focusY: number; inner: number; length: number; lines: { start: number; height: number; turnDeg: number }[] };
