// The layout frames of the scene under the playhead as handles over the
// preview (reframe tool): drag a frame to move it, a corner to resize it
// (circles stay circles), arrow keys to nudge it. A drag is one history step.
import { useRef, useState } from 'react';
import { layoutFramesAt, roleLabel } from '../player/layouts';
import { useEditor } from './editorContext';
import { sceneWindows, type NormBox, type VideoSpec } from './model';
import { FRAME_MOVE_THRESHOLD, moveRect, movedBeyond, resizeFrame, withFrameRect, type Corner } from './reframeOps';

const CORNERS: Corner[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

export function CanvasFrames(props: { output: { width: number; height: number } }) {
  const ed = useEditor();
  const windows = sceneWindows(ed.spec);
  const at = windows.find((w) => w.startMs <= ed.currentMs && ed.currentMs < w.endMs) ?? windows.at(-1);
  const [selected, setSelected] = useState<string | null>(null);
  const drag = useRef<{ id: string; corner: Corner | null; x: number; y: number; w: number; h: number; rect: NormBox; moved: boolean } | null>(null);
  if (!at) return null;
  const scene = at.segment;
  const { frames } = layoutFramesAt(scene.reframe, ed.currentMs - at.startMs);
  const current = frames.find((f) => f.id === selected) ?? frames.find((f) => f.role === 'gameplay') ?? frames[0];

  const write = (spec: VideoSpec, id: string, rect: NormBox): VideoSpec => ({
    ...spec,
    segments: spec.segments.map((s) => (s.id === scene.id ? { ...s, reframe: withFrameRect(s.reframe, frames, id, rect) } : s)),
  });

  const start = (id: string, corner: Corner | null) => (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const box = e.currentTarget.closest('.preview-frame')!.getBoundingClientRect();
    const frame = frames.find((f) => f.id === id)!;
    setSelected(id);
    drag.current = { id, corner, x: e.clientX, y: e.clientY, w: box.width, h: box.height, rect: frame.outputRect, moved: false };
    e.currentTarget.setPointerCapture(e.pointerId);
    ed.beginGesture();
  };
  const move = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = (e.clientX - d.x) / d.w;
    const dy = (e.clientY - d.y) / d.h;
    if (!d.moved && !movedBeyond(dx, dy, FRAME_MOVE_THRESHOLD)) return;
    d.moved = true;
    const frame = frames.find((f) => f.id === d.id)!;
    const rect = d.corner
      ? resizeFrame({ ...frame, outputRect: d.rect }, d.corner, dx, dy, props.output.width, props.output.height)
      : moveRect(d.rect, dx, dy);
    ed.gestureSpec((spec) => write(spec, d.id, rect));
  };
  const end = () => {
    const d = drag.current;
    drag.current = null;
    if (d) ed.endGesture(d.moved);
  };
  const nudge = (id: string, rect: NormBox) => (e: React.KeyboardEvent) => {
    const step = e.shiftKey ? 0.05 : 0.01;
    const by: Record<string, [number, number]> = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] };
    const d = by[e.key];
    if (!d) return;
    e.preventDefault();
    ed.commitSpec((spec) => write(spec, id, moveRect(rect, d[0], d[1])));
  };

  return (
    <div className="canvas-frames">
      {[...frames].sort((a, b) => a.zIndex - b.zIndex).map((f) => {
        const r = f.outputRect;
        const active = current?.id === f.id;
        return (
          <div key={f.id} className={`canvas-frame${active ? ' active' : ''}${f.mask === 'circle' ? ' circle' : ''}`}
            style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.width * 100}%`, height: `${r.height * 100}%`, zIndex: f.zIndex }}>
            <button className="canvas-frame-body" aria-label={`Move ${roleLabel(f.role)} frame`} data-frame={f.role}
              onPointerDown={start(f.id, null)} onPointerMove={move} onPointerUp={end} onPointerCancel={end}
              onFocus={() => setSelected(f.id)} onKeyDown={nudge(f.id, r)}>
              {active ? <span className="canvas-frame-role">{roleLabel(f.role)}</span> : null}
            </button>
            {active ? CORNERS.map((c) => (
              <span key={c} className={`frame-corner ${c}`} aria-hidden onPointerDown={start(f.id, c)} onPointerMove={move} onPointerUp={end} />
            )) : null}
          </div>
        );
      })}
    </div>
  );
}
