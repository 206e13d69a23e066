// Types of canvasFactory.mjs for the editor, which installs the browser's canvas.
export type ScratchCanvas = HTMLCanvasElement | OffscreenCanvas;
export function setCanvasFactory(factory: (w: number, h: number) => ScratchCanvas): void;
export function createCanvas(w: number, h: number): ScratchCanvas;
