// Types of transitionOverlays.mjs for the editor's preview, which draws the overlays with it.
export function drawsTransitionOverlay(type: string, d: number): boolean;
export function drawTransitionOverlay(g: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, type: string, p: number, W: number, H: number,
  scale?: number): void;
