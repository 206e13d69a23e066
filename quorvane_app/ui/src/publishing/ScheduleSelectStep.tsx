// The schedule dialog's first step: which of the project's clips to post.
import * as Dialog from '@radix-ui/react-dialog';
import { Check, ChevronLeft } from 'lucide-react';
import { clipLength } from './format';
import type { PostContent, SchedulableClip } from './planning';

export function ClipGrid(props: {
  clips: readonly SchedulableClip[];
  contents: Record<string, PostContent>;
  picked: ReadonlySet<string>;
  onToggle: (id: string) => void;
  lengths?: boolean;
}) {
  return (
    <div className="schedule-clip-grid">
      {props.clips.map((clip, index) => {
        const on = props.picked.has(clip.id);
        return (
          <button key={clip.id} className={`schedule-clip${on ? ' selected' : ''}`} aria-pressed={on} onClick={() => props.onToggle(clip.id)}>
            {clip.thumbnailSrc ? <img src={clip.thumbnailSrc} alt="" loading="lazy" /> : <span className="schedule-clip-empty" />}
            {props.lengths ? <span className="chip">{clipLength(clip)}</span> : null}
            {on ? <Check size={16} className="schedule-check" aria-hidden /> : null}
            <span className="schedule-clip-title">#{index + 1} {props.contents[clip.id]?.title || clip.title}</span>
          </button>
        );
      })}
    </div>
  );
}

export function ScheduleSelectStep(props: {
  clips: readonly SchedulableClip[];
  contents: Record<string, PostContent>;
  picked: ReadonlySet<string>;
  onBack: () => void;
  onPick: (ids: Set<string>) => void;
  onToggle: (id: string) => void;
  onContinue: () => void;
}) {
  const { clips, picked } = props;
  return (
    <div className="schedule-select">
      <header className="schedule-select-head">
        <button className="btn btn-ghost" onClick={props.onBack}><ChevronLeft size={16} aria-hidden /> Back</button>
        <Dialog.Title className="dialog-title">Select shorts</Dialog.Title>
        <span className="muted">{picked.size} selected</span>
        <button className="btn btn-small" disabled={!clips.length}
          onClick={() => props.onPick(picked.size === clips.length ? new Set() : new Set(clips.map((c) => c.id)))}>
          {picked.size === clips.length && clips.length ? 'Deselect all' : 'Select all'}
        </button>
      </header>
      <ClipGrid clips={clips} contents={props.contents} picked={picked} onToggle={props.onToggle} lengths />
      <footer className="dialog-footer">
        <span className="muted">{picked.size} selected</span>
        <button className="btn btn-primary" disabled={!picked.size} onClick={props.onContinue}>Continue to scheduling</button>
      </footer>
    </div>
  );
}
