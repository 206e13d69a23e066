// The preview column: the clip at the playhead in its output shape, with the
// caption block as an on-canvas handle while the captions tool is active.
// The picture is the source video cut to the scene under the playhead; the
// frame clock runs here and reports frames to the editor core.
import { useEffect, useMemo, useRef } from 'react';
import { assetUrl } from '../bridge/shell';
import { captionBlockWidth, captionPosition, CAPTION_MOVE_THRESHOLD_PERCENT, moveCaptions, trackParams } from './captionOps';
import { useEditor } from './editorContext';
import { outputAspect, sourceSize } from './reframeOps';
import { arrowNudge, useCanvasDrag } from './canvasDrag';
import { CanvasElement } from './CanvasElement';
import { CanvasFrames } from './CanvasFrames';
import { outputSize, sceneWindows } from './model';
import { PlayerToolbar } from './TimelinePanel';

export function PreviewStage(props: {
  playbackAddress: string;
  frame: number;
  playing: boolean;
  collapsed: boolean;
  onFrame: (frame: number) => void;
  onEnded: () => void;
}) {
  const ed = useEditor();
  const { spec, fps, currentMs, durationMs } = ed;
  const video = useRef<HTMLVideoElement | null>(null);
  const windows = useMemo(() => sceneWindows(spec), [spec]);
  const source = sourceSize(spec);
  const aspect = outputAspect(spec.format, source.width, source.height);
  const output = outputSize(String(spec.format ?? ''), spec.sourceMedia);
  const outputWidth = output.width;

  // Source time of an output time: the scene's cut scaled to its length.
  const sourceSecAt = (ms: number) => {
    const i = Math.max(0, windows.findIndex((w) => w.startMs <= ms && ms < w.endMs));
    const scene = spec.segments[i];
    if (!scene) return 0;
    const local = ms - windows[i].startMs;
    const rate = (scene.sourceEndMs - scene.sourceStartMs) / Math.max(1, scene.targetDurationMs);
    return (scene.sourceStartMs + local * rate) / 1000;
  };

  // Paused: exact seeks. Playing: a frame clock from the wall time.
  useEffect(() => {
    const v = video.current;
    if (!v || props.playing) return;
    const target = sourceSecAt(currentMs);
    if (Math.abs(v.currentTime - target) > 0.04) v.currentTime = target;
    v.pause();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentMs, props.playing, spec]);

  const frameRef = useRef(props.frame);
  frameRef.current = props.frame;
  useEffect(() => {
    if (!props.playing) return;
    const startFrame = frameRef.current;
    const startedAt = performance.now();
    const lastFrame = Math.max(0, Math.round((durationMs / 1000) * fps) - 1);
    const v = video.current;
    v?.play().catch(() => {});
    let handle = 0;
    const tick = () => {
      const next = startFrame + Math.floor(((performance.now() - startedAt) / 1000) * fps);
      if (next >= lastFrame) {
        props.onFrame(lastFrame);
        props.onEnded();
        return;
      }
      props.onFrame(next);
      const target = sourceSecAt((next / fps) * 1000);
      if (v && Math.abs(v.currentTime - target) > 0.25) v.currentTime = target;
      handle = requestAnimationFrame(tick);
    };
    handle = requestAnimationFrame(tick);
    return () => {
      cancelAnimationFrame(handle);
      v?.pause();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.playing]);

  const src = props.playbackAddress
    ? (props.playbackAddress.startsWith('http://127.0.0.1') ? props.playbackAddress : assetUrl(props.playbackAddress))
    : '';

  const trackIndex = ed.selectedCaption?.trackIndex ?? 0;
  const track = spec.captions[trackIndex];
  const speaking = track?.items.find((i) => i.enabled !== false && i.startMs <= currentMs && currentMs < i.endMs);

  return (
    <section className="editor-stage" aria-label="Preview">
      <div className="preview-canvas">
        <div className="preview-frame" style={{ aspectRatio: String(aspect) }} data-testid="preview-frame">
          {src ? <video ref={video} src={src} crossOrigin="anonymous" muted playsInline preload="auto" className="preview-video" /> : null}
          {track && track.enabled !== false && speaking ? <CaptionText text={speaking.text} track={trackParams(track)} /> : null}
          {ed.tool === 'reframe' ? <CanvasFrames output={output} /> : null}
          {ed.tool === 'elements' ? <CanvasElement output={output} /> : null}
          {ed.tool === 'captions' && track && track.enabled !== false ? (
            <CaptionBlock trackIndex={trackIndex} outputWidth={outputWidth} label={speaking?.text ?? track.items[0]?.text ?? 'Captions'} />
          ) : null}
        </div>
      </div>
      {props.collapsed ? null : <PlayerToolbar />}
    </section>
  );
}

function CaptionText(props: { text: string; track: Record<string, unknown> }) {
  const x = typeof props.track.positionX === 'number' ? props.track.positionX : 50;
  const y = typeof props.track.positionY === 'number' ? props.track.positionY : 50;
  return <div className="preview-caption" style={{ left: `${x}%`, top: `${y}%` }}>{props.text}</div>;
}

// The caption block: drag it (a move beyond 0.15 % of the frame) or nudge it
// with the arrow keys (1, with Shift 5); both stay within 8..92 %.
function CaptionBlock(props: { trackIndex: number; outputWidth: number; label: string }) {
  const ed = useEditor();
  const track = ed.spec.captions[props.trackIndex];
  const { x, y } = captionPosition(track);
  const margin = Number(trackParams(track).marginX ?? 52) || 52;
  const width = captionBlockWidth(margin, props.outputWidth);
  const drag = useCanvasDrag<{ x: number; y: number }>(ed, CAPTION_MOVE_THRESHOLD_PERCENT / 100,
    (spec, from, dx, dy) => moveCaptions(spec, props.trackIndex, from.x + dx * 100, from.y + dy * 100));
  const onKeyDown = (e: React.KeyboardEvent) => {
    const d = arrowNudge(e, 1, 5);
    if (d) ed.commitSpec((spec) => moveCaptions(spec, props.trackIndex, x + d[0], y + d[1]));
  };

  return (
    <button
      className="caption-block"
      style={{ left: `${x}%`, top: `${y}%`, width: `${width}%` }}
      aria-label="Move captions on canvas"
      title={`Drag to position captions: ${props.label}`}
      data-position={`${x},${y}`}
      onPointerDown={(e) => drag.start(e, { x, y })}
      {...drag.handlers}
      onKeyDown={onKeyDown}
    />
  );
}
