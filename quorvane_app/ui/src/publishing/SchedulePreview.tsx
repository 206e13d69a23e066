// The clip on show in the schedule's list view: played within its range of
// the project video, stepped through with the wheel, downloaded or edited.
import { Pause, Play } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { errorMessage } from '../lib/errors';
import { clipLength } from './format';
import type { SchedulableClip } from './planning';

// Kept by the dialog, not the list view, so a switch to the calendar and
// back keeps a download that is still preparing.
export function useClipPreview(
  active: SchedulableClip | null,
  onDownloadClip: ((clip: SchedulableClip) => Promise<void>) | undefined,
  onMessage: (text: string) => void,
) {
  const [clipAction, setClipAction] = useState<'download' | null>(null);
  const [playing, setPlaying] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const lastWheel = useRef(0);

  useEffect(() => {
    const v = video.current;
    setPlaying(false);
    if (v && active) { v.pause(); v.currentTime = active.startSec; }
  }, [active]);

  const togglePlay = () => {
    const v = video.current;
    if (!v || !active) return;
    if (playing) { v.pause(); setPlaying(false); return; }
    if (v.currentTime < active.startSec || v.currentTime >= active.endSec) v.currentTime = active.startSec;
    void v.play().then(() => setPlaying(true), () => setPlaying(false));
  };

  const download = async () => {
    if (clipAction || !active) return;
    if (!onDownloadClip) { onMessage('Preview mode: this exports only the selected clip, not the source replay.'); return; }
    setClipAction('download');
    try {
      await onDownloadClip(active);
    } catch (error) {
      onMessage(errorMessage(error));
    } finally {
      setClipAction(null);
    }
  };

  return { video, lastWheel, playing, setPlaying, togglePlay, clipAction, download };
}

export type ClipPreview = ReturnType<typeof useClipPreview>;

export function SchedulePreview(props: {
  preview: ClipPreview;
  queue: readonly SchedulableClip[];
  active: SchedulableClip | null;
  activeIndex: number;
  title: string;
  videoSrc: string;
  onActivate: (id: string) => void;
  onEdit: () => void;
}) {
  const { preview, queue, active, activeIndex } = props;
  const { playing } = preview;
  return (
    <section className="schedule-preview" aria-label="Preview" onWheel={(e) => {
      // One clip per wheel movement of 24 units or more, at most every 240 ms.
      const at = performance.now();
      if (Math.abs(e.deltaY) < 24 || at - preview.lastWheel.current < 240 || queue.length < 2 || activeIndex < 0) return;
      preview.lastWheel.current = at;
      const next = activeIndex + (e.deltaY > 0 ? 1 : -1);
      if (next >= 0 && next < queue.length) props.onActivate(queue[next].id);
    }}>
      <div className="muted">{active ? `${activeIndex + 1} of ${queue.length}` : 'No clip selected'}</div>
      <div className="schedule-preview-frame">
        {active && props.videoSrc ? (
          <video ref={preview.video} src={props.videoSrc} preload="metadata" playsInline
            onTimeUpdate={(e) => { if (e.currentTarget.currentTime >= active.endSec) { e.currentTarget.pause(); e.currentTarget.currentTime = active.startSec; preview.setPlaying(false); } }} />
        ) : active?.thumbnailSrc ? <img src={active.thumbnailSrc} alt="" /> : <div className="schedule-preview-empty" />}
      </div>
      <div className="schedule-preview-controls">
        <button className="icon-button" aria-label={playing ? 'Pause preview' : 'Play preview'} disabled={!active || !props.videoSrc} onClick={preview.togglePlay}>
          {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
        </button>
        <strong>{props.title}</strong>
        {active ? <span className="muted">{clipLength(active)}</span> : null}
        {queue.length > 1 ? (
          <>
            <button className="btn btn-small" onClick={() => props.onActivate(queue[(activeIndex - 1 + queue.length) % queue.length].id)}>Previous clip</button>
            <button className="btn btn-small" onClick={() => props.onActivate(queue[(activeIndex + 1) % queue.length].id)}>Next clip</button>
          </>
        ) : null}
      </div>
      <div className="schedule-preview-actions">
        <button className="btn btn-small" disabled={!active || preview.clipAction !== null} onClick={() => void preview.download()}>{preview.clipAction === 'download' ? 'Preparing' : 'Download'}</button>
        <button className="btn btn-small" disabled={!active || preview.clipAction !== null} onClick={() => { if (active) props.onEdit(); }}>Edit</button>
      </div>
    </section>
  );
}
