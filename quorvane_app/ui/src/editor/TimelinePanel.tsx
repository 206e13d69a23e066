// The timeline under the preview (elements, captions and scenes on one ruler,
// with the playhead, a hover preview and zoom) and the player toolbar above
// it (split, delete, play, zoom). Scene buttons reorder by drag and drop;
// caption and element clips trim by their edges, each drag one history step.
import { Minus, Pause, Play, Plus, Scissors, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { longTime, rulerTicks, shortTime, useEditor, type EditorApi } from './editorContext';
import { CAPTION_EDGE_THRESHOLD_PX } from './reframeOps';
import { sceneWindows } from './model';
import { deleteScene, dragCaptionEdge, dragElementEdge, edgeTime, reorderScenes, splitScene, type Edge } from './sceneOps';

export function PlayerToolbar() {
  const ed = useEditor();
  const split = () => {
    if (!ed.selectedScene) return;
    const result = splitScene(ed.spec, ed.selectedScene, ed.currentMs);
    if ('error' in result) {
      ed.say(result.error);
      return;
    }
    ed.commitSpec(() => result.spec);
    ed.selectScene(result.selected);
    ed.say('Split created');
  };
  const remove = () => {
    if (!ed.selectedScene) return;
    const result = deleteScene(ed.spec, ed.selectedScene);
    if (!result) return;
    ed.commitSpec(() => result.spec);
    ed.selectScene(result.selected);
    ed.selectCaption(null);
  };
  return (
    <div className="player-toolbar">
      <button className="btn btn-ghost btn-small" onClick={split}><Scissors size={14} /> Split at playhead</button>
      <button className="btn btn-ghost btn-small" onClick={remove} disabled={ed.spec.segments.length < 2}><Trash2 size={14} /> Delete clip</button>
      <button className="icon-button" onClick={ed.togglePlay} aria-label={ed.playing ? 'Pause' : 'Play'}>
        {ed.playing ? <Pause size={16} /> : <Play size={16} />}
      </button>
      <span className="player-time" data-testid="player-time">{shortTime(ed.currentMs)} / {shortTime(ed.durationMs)}</span>
      <span className="toolbar-spacer" />
      <button className="icon-button" aria-label="Zoom timeline out" onClick={() => ed.setZoom(ed.zoom - 0.2)}><Minus size={14} /></button>
      <input type="range" aria-label="Timeline zoom" min={1} max={3} step={0.1} value={ed.zoom}
        onChange={(e) => ed.setZoom(Number(e.target.value))} />
      <button className="icon-button" aria-label="Zoom timeline in" onClick={() => ed.setZoom(ed.zoom + 0.2)}><Plus size={14} /></button>
    </div>
  );
}

// A pointer drag over a clip edge: the time follows the travel over the row.
function useEdgeDrag(ed: EditorApi) {
  const drag = useRef<{ x: number; width: number; at: number; moved: boolean; apply: (ms: number) => void } | null>(null);
  const start = (e: React.PointerEvent<HTMLElement>, at: number, apply: (ms: number) => void) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const row = e.currentTarget.closest('.timeline-canvas')!.getBoundingClientRect();
    drag.current = { x: e.clientX, width: row.width, at, moved: false, apply };
    e.currentTarget.setPointerCapture(e.pointerId);
    ed.beginGesture();
  };
  const move = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const travel = e.clientX - d.x;
    if (!d.moved && Math.abs(travel) <= CAPTION_EDGE_THRESHOLD_PX) return;
    d.moved = true;
    d.apply(edgeTime(d.at, travel, d.width, ed.durationMs));
  };
  const end = () => {
    const d = drag.current;
    drag.current = null;
    if (d) ed.endGesture(d.moved);
  };
  return { start, move, end };
}

export function TimelinePanel() {
  const ed = useEditor();
  const D = Math.max(1, ed.durationMs);
  const windows = sceneWindows(ed.spec);
  const [hover, setHover] = useState<number | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const edges = useEdgeDrag(ed);
  const hoverFrame = useRef(0);
  const elements = (ed.spec.elements ?? []).filter((e) => e.enabled);
  const captionCount = ed.spec.captions.reduce((n, t) => n + t.items.length, 0);
  const ruler = useRef<HTMLDivElement>(null);
  const [rulerWidth, setRulerWidth] = useState(0);
  useEffect(() => {
    const el = ruler.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const seen = new ResizeObserver(() => setRulerWidth(el.clientWidth));
    seen.observe(el);
    return () => seen.disconnect();
  }, []);

  const fractionAt = (e: React.MouseEvent) => {
    const canvas = (e.currentTarget as HTMLElement).closest('.timeline-scroll')!.querySelector('.timeline-canvas')!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - canvas.left) / canvas.width));
  };
  const seekAt = (e: React.MouseEvent) => ed.seek(fractionAt(e) * D);
  const onRulerMove = (e: React.MouseEvent) => {
    if (ed.playing || dragging || e.buttons) return;
    const f = fractionAt(e);
    setHover(f);
    cancelAnimationFrame(hoverFrame.current);
    hoverFrame.current = requestAnimationFrame(() => ed.hoverPreview(f * D));
  };
  const hideHover = (returnPlayhead: boolean) => {
    cancelAnimationFrame(hoverFrame.current);
    setHover(null);
    if (returnPlayhead) ed.hoverEnd();
  };
  // Playback hides the hover playhead and returns the playhead.
  useEffect(() => {
    if (ed.playing) hideHover(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ed.playing]);

  const pct = (ms: number) => `${(ms / D) * 100}%`;
  const selectScene = (id: string, startMs: number) => {
    ed.selectScene(id);
    ed.selectCaption(null);
    ed.setTool('reframe');
    ed.seek(startMs);
  };
  const keySelect = (run: () => void) => (e: React.KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      run();
    }
  };

  return (
    <section className="editor-timeline" aria-label="Timeline" onMouseLeave={() => hideHover(true)}
      onPointerDown={() => hover !== null && hideHover(false)}
      onWheel={(e) => { if (e.ctrlKey || e.metaKey) ed.setZoom(ed.zoom + (e.deltaY < 0 ? 0.2 : -0.2)); }}>
      <div className="timeline-labels">
        <div className="timeline-label ruler-label" />
        {elements.length ? elements.map((el, i) => (
          <div key={el.id} className="timeline-label" title={`Elements · ${elements.length} active`}>{i === 0 ? <>Elements<small>{elements.length} active</small></> : null}</div>
        )) : <div className="timeline-label" title="Elements · 0 active">Elements<small>0 active</small></div>}
        <div className="timeline-label" title={`Captions · ${captionCount} captions`}>Captions<small>{captionCount} captions</small></div>
        <div className="timeline-label" title={`Video · ${windows.length} scenes`}>Video<small>{windows.length} scenes</small></div>
      </div>
      <div className="timeline-scroll">
        <div className="timeline-canvas" style={{ width: `${ed.zoom * 100}%` }}>
          <div className="timeline-ruler" ref={ruler} onClick={seekAt} onMouseMove={onRulerMove} onMouseLeave={() => hideHover(true)}>
            {rulerTicks(D, rulerWidth || 480).map((t) => <span key={t} style={{ left: pct(t) }}>{shortTime(t)}</span>)}
          </div>
          {(elements.length ? elements : [null]).map((el, i) => (
            <div key={el?.id ?? i} className="timeline-row elements-row" onClick={seekAt}>
              {el ? (
                <div className={`timeline-clip element-clip${ed.selectedElement === el.id ? ' selected' : ''}`} role="button" tabIndex={0}
                  style={{ left: pct(el.startMs), width: `max(2%, ${pct(el.endMs - el.startMs)})` }}
                  onClick={(e) => { e.stopPropagation(); ed.selectCaption(null); ed.setTool('elements'); ed.selectElement(el.id); ed.seek(el.startMs); }}
                  onKeyDown={keySelect(() => { ed.selectCaption(null); ed.setTool('elements'); ed.selectElement(el.id); ed.seek(el.startMs); })}>
                  <span className="edge start" aria-label="Adjust element start" onPointerDown={(e) => edges.start(e, el.startMs,
                    (ms) => ed.gestureSpec((s) => dragElementEdge(s, el.id, 'start', ms)))} onPointerMove={edges.move} onPointerUp={edges.end} />
                  <span className="clip-text">{el.name || el.text || el.type}</span>
                  <span className="edge end" aria-label="Adjust element end" onPointerDown={(e) => edges.start(e, el.endMs,
                    (ms) => ed.gestureSpec((s) => dragElementEdge(s, el.id, 'end', ms)))} onPointerMove={edges.move} onPointerUp={edges.end} />
                </div>
              ) : null}
            </div>
          ))}
          <div className="timeline-row captions-row" onClick={seekAt}>
            {ed.spec.captions.flatMap((track, trackIndex) => track.items.map((item, itemIndex) => {
              const selected = ed.selectedCaption?.trackIndex === trackIndex && ed.selectedCaption.itemIndex === itemIndex;
              const pick = () => { ed.selectCaption({ trackIndex, itemIndex }); ed.setTool('captions'); ed.seek(item.startMs); };
              const drag = (edge: Edge, at: number) => (e: React.PointerEvent<HTMLElement>) => edges.start(e, at,
                (ms) => ed.gestureSpec((s) => dragCaptionEdge(s, trackIndex, itemIndex, edge, ms)));
              return (
                <div key={`${trackIndex}-${itemIndex}`} className={`timeline-clip caption-clip${selected ? ' selected' : ''}${item.enabled === false ? ' hidden-item' : ''}`}
                  role="button" tabIndex={0} data-caption={`${trackIndex}:${itemIndex}`}
                  style={{ left: pct(item.startMs), width: `max(1%, ${pct(item.endMs - item.startMs)})` }}
                  onClick={(e) => { e.stopPropagation(); pick(); }} onKeyDown={keySelect(pick)}>
                  <span className="edge start" aria-label="Adjust caption start" onPointerDown={drag('start', item.startMs)} onPointerMove={edges.move} onPointerUp={edges.end} />
                  <span className="clip-text">{item.text}</span>
                  <span className="edge end" aria-label="Adjust caption end" onPointerDown={drag('end', item.endMs)} onPointerMove={edges.move} onPointerUp={edges.end} />
                </div>
              );
            }))}
          </div>
          <div className="timeline-row video-row" onClick={seekAt}>
            <div className="waveform" aria-hidden />
            {windows.map((w, i) => {
              const scene = ed.spec.segments[i];
              const title = scene.title || 'Untitled scene';
              const len = Math.max(1, scene.targetDurationMs);
              return (
                <button key={w.segment.id} className={`scene-button${ed.selectedScene === w.segment.id ? ' selected' : ''}${dragging === w.segment.id ? ' dragging' : ''}`}
                  style={{ left: pct(w.startMs), width: pct(w.endMs - w.startMs) }}
                  aria-label={`Scene ${i + 1}: ${title}`} data-scene-id={w.segment.id} draggable
                  onClick={(e) => { e.stopPropagation(); selectScene(w.segment.id, w.startMs); }}
                  onDragStart={(e) => { setDragging(w.segment.id); e.dataTransfer.setData('text/plain', w.segment.id); e.dataTransfer.effectAllowed = 'move'; }}
                  onDragEnd={() => setDragging(null)}
                  onDragOver={(e) => { if (dragging) e.preventDefault(); }}
                  onDrop={(e) => {
                    e.preventDefault();
                    const from = dragging ?? e.dataTransfer.getData('text/plain');
                    setDragging(null);
                    if (from && from !== w.segment.id) ed.commitSpec((s) => reorderScenes(s, from, w.segment.id));
                  }}>
                  <span className="scene-name">Scene {i + 1}</span>
                  <span className="scene-title">{title}</span>
                  {(scene.effects ?? []).map((fx) => <i key={fx.id} className="tick effect" style={{ left: `${(fx.startMs / len) * 100}%` }} />)}
                  {(ed.spec.soundEffects ?? []).filter((x) => x.segmentId === scene.id).map((x) => (
                    <i key={x.id} className="tick sound" title={x.type} style={{ left: `${(x.offsetMs / len) * 100}%` }} />
                  ))}
                  {(ed.spec.transitions ?? []).filter((t) => t.afterSegmentId === scene.id).map((t) => (
                    <i key={t.id} className="tick transition" title={t.type} style={{ left: '100%' }} />
                  ))}
                </button>
              );
            })}
          </div>
          <div className="timeline-playhead" style={{ left: pct(ed.currentMs) }} aria-hidden />
          {hover !== null ? <div className="timeline-hover" style={{ left: `${hover * 100}%` }}><span>{longTime(hover * D)}</span></div> : null}
        </div>
      </div>
    </section>
  );
}
