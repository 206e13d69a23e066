// The preview's overlay layers drawn by the renderer's own canvas drawings
// (effects, transition overlays): one canvas over the player per layer, the
// composition's size on the page and drawn at the size the player is shown
// at. The drawings' scratch canvases are the browser's.
import { useLayoutEffect, useRef, type CSSProperties } from 'react';
import { setCanvasFactory } from '../../../renderer-runtime/scripts/lib/canvasFactory.mjs';
import { useDisplayScale } from './context';

setCanvasFactory((w, h) => {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  return canvas;
});

/**
 * How many of the page's faces have loaded: a drawing that keeps what it
 * measured starts over when this changes, as text measured before a face
 * arrived was measured in a fallback face.
 */
export function fontLoadCount(): number {
  const fonts = globalThis.document?.fonts;
  if (!fonts) return 0;
  let n = 0;
  fonts.forEach((face) => {
    if (face.status === 'loaded') n += 1;
  });
  return n;
}

/** Paints the layer on `g`, in composition pixels times `scale`. */
export type CanvasDrawing = (g: CanvasRenderingContext2D, scale: number) => void;

export type OverlayCanvasProps = { width: number; height: number; draw: CanvasDrawing; style?: CSSProperties; layer: Record<string, string> };

export function OverlayCanvas({ width, height, draw, style, layer }: OverlayCanvasProps) {
  const scale = useDisplayScale();
  const ref = useRef<HTMLCanvasElement>(null);
  // Every render is a new frame: draw it before the browser paints.
  useLayoutEffect(() => {
    const g = ref.current?.getContext('2d');
    if (g) draw(g, scale);
  });
  const data = Object.fromEntries(Object.entries(layer).map(([k, v]) => [`data-${k}`, v]));
  return (
    <canvas ref={ref} {...data} width={Math.max(1, Math.round(width * scale))} height={Math.max(1, Math.round(height * scale))}
      style={{ position: 'absolute', left: 0, top: 0, width, height, pointerEvents: 'none', ...style }} />
  );
}
