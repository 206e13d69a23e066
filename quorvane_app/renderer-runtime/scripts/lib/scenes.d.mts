// Types of scenes.mjs for the editor, which lays out its preview's timeline with it.
export type SceneSpan<S> = { segment: S & { targetDurationMs: number }; startFrame: number; endFrame: number; frames: number };
export type SceneTransition = { id: unknown; type: string; durationFrames: number; startFrame: number; kind: string; overlay: boolean };
export function outputSize(spec: { format?: unknown; sourceMedia?: unknown }, probe?: { width?: number; height?: number }): [number, number];
export function sceneTargetMs(segment: unknown): number;
export function sourceSpeed(segment: unknown): number;
export function sceneSpans<S extends object>(segments: readonly S[] | undefined, fps: number): SceneSpan<S>[];
export function sceneTransitions(spec: { transitions?: unknown }, scenes: readonly { segment: { id?: unknown } }[], fps: number): Map<number, SceneTransition>;
export function transitionProgress(frame: number, durationFrames: number): number;
export function transitionOverlayOpacity(p: number): number;
