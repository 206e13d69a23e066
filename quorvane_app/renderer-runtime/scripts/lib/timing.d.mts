// Types of timing.mjs for the editor, which draws its preview with it.
export type SpringConfig = { mass?: number; damping?: number; stiffness?: number };
export type AudioItem = { id: string; src: string; volume: number; loop: boolean; startFrame: number; durationFrames: number;
  duckingWindows?: { startFrame: number; endFrame: number; volume: number }[] };
export type Camera = { focusX: number; focusY: number; zoom: number };
export function num(value: unknown, fallback: number): number;
export function text<T extends string | undefined>(value: unknown, fallback: T): string | T;
export function clamp(value: number, min: number, max: number): number;
export function msToFrames(ms: number, fps: number): number;
export function spring(frame: number, fps: number, config?: SpringConfig): number;
export function springExpr(t: string, config?: SpringConfig): string;
export const ENTRY_SPRING: { mass: number; damping: number; stiffness: number };
export const easings: Record<'linear' | 'ease-in' | 'ease-out' | 'ease-in-out', (t: number) => number>;
export function cameraAt(reframe: unknown, tMs: number): Camera;
export function plannedLayout(reframe: unknown, tMs: number): string;
export function audioItems(spec: unknown, scenes: { segment: unknown; startFrame: number; endFrame: number }[], durationFrames: number,
  fps: number): AudioItem[];
export function audioVolumeAt(r: number, durationFrames: number, item: Pick<AudioItem, 'volume' | 'duckingWindows'>): number;
export function audioVolumeExpr(durationFrames: number, item: AudioItem, fps: number): string;
export const TRANSITION_KINDS: Readonly<Record<string, string>>;
export function transitionKind(type: string): { kind: string; overlay: boolean };
export type SceneLook = { opacity: number; scale: number; rotateDeg: number; blurPx: number; saturate: number; contrast: number };
export function zoomLooks(kind: 'zoom-blur' | 'zoom-in-out', p: number): { entering: SceneLook; leaving: SceneLook };
