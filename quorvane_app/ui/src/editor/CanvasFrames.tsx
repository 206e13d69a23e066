// The layout frames of the scene under the playhead as handles over the
// preview (reframe tool): drag a frame to move it, a corner to resize it
// (circles stay circles), arrow keys to nudge it. A drag is one history step.
import { useState } from 'react';
import { layoutFramesAt, roleLabel, type LayoutFrame } from '../player/layouts';
import { arrowNudge, useCanvasDrag } from './canvasDrag';
import { useEditor } from './editorContext';
import { sceneWindows, type NormBox, type VideoSpec } from './model';
import { FRAME_MOVE_THRESHOLD, moveRect, resizeFrame, withFrameRect, type Corner } from './reframeOps';

const CORNERS: Corner[] = ['top-left', 'top-right', 'bottom-left', 'bottom-right'];

// Every frame of the layout shown is written, so the scene keeps it whole.
function write(spec: VideoSpec, sceneId: string, frames: readonly LayoutFrame[], id: string, rect: NormBox): VideoSpec {
  return { ...spec, segments: spec.segments.map((s) => (s.id === sceneId ? { ...s, reframe: withFrameRect(s.reframe, frames, id, rect) } : s)) };
}

export function CanvasFrames(props: { output: { width: number; height: number } }) {
  const ed = useEditor();
  const windows = sceneWindows(ed.spec);
  const at = windows.find((w) => w.startMs <= ed.currentMs && ed.currentMs < w.endMs) ?? windows.at(-1);
  const [selected, setSelected] = useState<string | null>(null);
  const drag = useCanvasDrag<{ id: string; corner: Corner | null; rect: NormBox; frames: LayoutFrame[]; sceneId: string }>(ed, FRAME_MOVE_THRESHOLD,
    (spec, f, dx, dy) => {
      const frame = f.frames.find((x) => x.id === f.id)!;
      const rect = f.corner
        ? resizeFrame({ ...frame, outputRect: f.rect }, f.corner, dx, dy, props.output.width, props.output.height)
        : moveRect(f.rect, dx, dy);
      return write(spec, f.sceneId, f.frames, f.id, rect);
    });
  if (!at) return null;
  const scene = at.segment;
  const { frames } = layoutFramesAt(scene.reframe, ed.currentMs - at.startMs);
  const current = frames.find((f) => f.id === selected) ?? frames.find((f) => f.role === 'gameplay') ?? frames[0];


  const start = (id: string, corner: Corner | null) => (e: React.PointerEvent<HTMLElement>) => {
    setSelected(id);
    drag.start(e, { id, corner, rect: frames.find((f) => f.id === id)!.outputRect, frames, sceneId: scene.id });
  };
  const nudge = (id: string, rect: NormBox) => (e: React.KeyboardEvent) => {
    const d = arrowNudge(e, 0.01, 0.05);
    if (d) ed.commitSpec((spec) => write(spec, scene.id, frames, id, moveRect(rect, d[0], d[1])));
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
              onPointerDown={start(f.id, null)} {...drag.handlers}
              onFocus={() => setSelected(f.id)} onKeyDown={nudge(f.id, r)}>
              {active ? <span className="canvas-frame-role">{roleLabel(f.role)}</span> : null}
            </button>
            {active ? CORNERS.map((c) => (
              <span key={c} className={`frame-corner ${c}`} aria-hidden onPointerDown={start(f.id, c)} {...drag.handlers} />
            )) : null}
          </div>
        );
      })}
    </div>
  );
}
