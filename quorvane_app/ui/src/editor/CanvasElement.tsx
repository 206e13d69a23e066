// The selected overlay element as a handle over the preview (elements tool):
// drag or nudge it inside the frame; logos and images also resize from their
// bottom-right corner. A drag is one history step.
import { arrowNudge, useCanvasDrag } from './canvasDrag';
import { useEditor } from './editorContext';
import { elementBox, movedElement, resizedElement, type Size } from './elementOps';
import type { EditorElement, NormPoint, VideoSpec } from './model';
import { FRAME_MOVE_THRESHOLD } from './reframeOps';

function replaced(spec: VideoSpec, el: EditorElement): VideoSpec {
  return { ...spec, elements: (spec.elements ?? []).map((e) => (e.id === el.id ? el : e)) };
}

type From = { el: EditorElement; pos: NormPoint; size: Size; resize: boolean };

export function CanvasElement(props: { output: { width: number; height: number } }) {
  const ed = useEditor();
  const drag = useCanvasDrag<From>(ed, FRAME_MOVE_THRESHOLD, (spec, f, dx, dy) =>
    replaced(spec, f.resize ? resizedElement(f.el, f.size, dx, dy, props.output) : movedElement(f.el, f.size, f.pos, dx, dy)));
  const el = (ed.spec.elements ?? []).find((e) => e.id === ed.selectedElement);
  if (!el || !el.enabled) return null;
  const box = elementBox(el, props.output);
  const pos = el.type === 'intro_title' ? { x: (1 - box.width) / 2, y: el.position?.y ?? 0.18 } : el.position ?? { x: 0, y: 0 };
  const name = el.name || el.text || 'element';
  const onKeyDown = (e: React.KeyboardEvent) => {
    const d = arrowNudge(e, 0.01, 0.05);
    if (!d || (el.type === 'intro_title' && d[1] === 0)) return;
    ed.commitSpec((spec) => replaced(spec, movedElement(el, box, pos, d[0], d[1])));
  };

  return (
    <div className="canvas-element" style={{ left: `${pos.x * 100}%`, top: `${pos.y * 100}%`, width: `${box.width * 100}%`, height: `${box.height * 100}%` }}>
      <button className="canvas-frame-body" aria-label={`Move ${name} on canvas`} data-element={el.id}
        onPointerDown={(e) => drag.start(e, { el, pos, size: box, resize: false })} {...drag.handlers} onKeyDown={onKeyDown} />
      {el.type === 'logo' || el.type === 'media' ? (
        <span className="frame-corner bottom-right" aria-hidden onPointerDown={(e) => drag.start(e, { el, pos, size: box, resize: true })} {...drag.handlers} />
      ) : null}
    </div>
  );
}
