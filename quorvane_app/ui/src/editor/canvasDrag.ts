// One drag over the preview picture: the travel is measured as a fraction of
// the preview frame, nothing happens until it passes the threshold, the
// project follows the pointer without history, and the end records one step
// when it moved.
import { useRef } from 'react';
import type { EditorApi } from './editorContext';
import type { VideoSpec } from './model';
import { movedBeyond } from './reframeOps';

type Drag<T> = { x: number; y: number; w: number; h: number; from: T; moved: boolean };

export function useCanvasDrag<T>(ed: EditorApi, threshold: number, apply: (spec: VideoSpec, from: T, dx: number, dy: number) => VideoSpec) {
  const drag = useRef<Drag<T> | null>(null);
  const start = (e: React.PointerEvent<HTMLElement>, from: T) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const frame = e.currentTarget.closest('.preview-frame')!.getBoundingClientRect();
    drag.current = { x: e.clientX, y: e.clientY, w: frame.width, h: frame.height, from, moved: false };
    e.currentTarget.setPointerCapture(e.pointerId);
    ed.beginGesture();
  };
  const move = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = (e.clientX - d.x) / d.w;
    const dy = (e.clientY - d.y) / d.h;
    if (!d.moved && !movedBeyond(dx, dy, threshold)) return;
    d.moved = true;
    ed.gestureSpec((spec) => apply(spec, d.from, dx, dy));
  };
  const end = () => {
    const d = drag.current;
    drag.current = null;
    if (d) ed.endGesture(d.moved);
  };
  return { start, move, end, handlers: { onPointerMove: move, onPointerUp: end, onPointerCancel: end } };
}

// The arrow keys' nudge: `small` per press, `large` with Shift.
export function arrowNudge(e: React.KeyboardEvent, small: number, large: number): [number, number] | null {
  const step = e.shiftKey ? large : small;
  const by: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
  const d = by[e.key] ?? null;
  if (d) e.preventDefault();
  return d;
}
