// The preview column: the composition the renderer makes, played by the
// preview player under the editor's playhead, with the on-canvas handles of
// the active tool over it (layout frames, the caption block, the selected
// element) and the player toolbar under it.
import { useEffect, useMemo, useRef } from 'react';
import { assetUrl, log } from '../bridge/shell';
import { errorText, type PlayerHandle } from '../player/Player';
import { PreviewPlayer } from '../player/PreviewPlayer';
import { arrowNudge, useCanvasDrag } from './canvasDrag';
import { CanvasElement } from './CanvasElement';
import { CanvasFrames } from './CanvasFrames';
import { captionBlockWidth, captionPosition, CAPTION_MOVE_THRESHOLD_PERCENT, moveCaptions, trackParams } from './captionOps';
import { useEditor } from './editorContext';
import { outputSize, previewSpec } from './model';
import { PlayerToolbar } from './TimelinePanel';

export function PreviewStage(props: {
  playbackAddress: string;
  frame: number;
  playing: boolean;
  collapsed: boolean;
  onFrame: (frame: number) => void;
  onPlay: () => void;
  onPause: (frame: number) => void;
  onEnded: (frame: number) => void;
}) {
  const ed = useEditor();
  const { spec } = ed;
  const player = useRef<PlayerHandle | null>(null);
  const output = outputSize(String(spec.format ?? ''), spec.sourceMedia);
  // The preview's own copy: sources pointed at the playback address, never saved.
  const copy = useMemo(() => previewSpec(spec, { playbackVideoUrl: props.playbackAddress }, assetUrl), [spec, props.playbackAddress]);

  // The editor's playhead leads while paused; play and pause follow its state.
  useEffect(() => {
    const p = player.current;
    if (!p || props.playing) return;
    if (p.getCurrentFrame() !== props.frame) p.seekTo(props.frame);
  }, [props.frame, props.playing]);
  useEffect(() => {
    const p = player.current;
    if (!p) return;
    if (props.playing && !p.isPlaying()) p.play();
    if (!props.playing && p.isPlaying()) p.pause();
  }, [props.playing]);

  const logged = useRef(false);
  const trackIndex = ed.selectedCaption?.trackIndex ?? 0;
  const track = spec.captions[trackIndex];
  const speaking = track?.items.find((i) => i.enabled !== false && i.startMs <= ed.currentMs && ed.currentMs < i.endMs);

  return (
    <section className="editor-stage" aria-label="Preview">
      <div className="preview-canvas">
        <div className="preview-frame" style={{ aspectRatio: `${output.width} / ${output.height}` }} data-testid="preview-frame">
          <PreviewPlayer
            ref={player}
            spec={copy}
            className="preview-player"
            controls={props.collapsed}
            clickToPlay={false}
            initialFrame={props.frame}
            onFrame={props.onFrame}
            onPlay={props.onPlay}
            onPause={() => props.onPause(player.current?.getCurrentFrame() ?? props.frame)}
            onEnded={() => props.onEnded(player.current?.getCurrentFrame() ?? props.frame)}
            onError={(error) => {
              if (logged.current) return;
              logged.current = true;
              const detail = error instanceof Error ? `${error.message}\n${error.stack ?? ''}` : errorText(error);
              log('error', 'editor', 'Video preview failed', detail);
            }}
            errorFallback={({ error }) => (
              <div className="player-error" role="alert"><strong>Video preview failed</strong><p>{errorText(error)}</p></div>
            )}
          />
          {ed.tool === 'reframe' ? <CanvasFrames output={output} /> : null}
          {ed.tool === 'elements' ? <CanvasElement output={output} /> : null}
          {ed.tool === 'captions' && track && track.enabled !== false ? (
            <CaptionBlock trackIndex={trackIndex} outputWidth={output.width}
              label={speaking?.text ?? (ed.selectedCaption ? track.items[ed.selectedCaption.itemIndex]?.text : undefined) ?? track.items[0]?.text ?? 'Captions'} />
          ) : null}
        </div>
      </div>
      {props.collapsed ? null : <PlayerToolbar />}
    </section>
  );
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
