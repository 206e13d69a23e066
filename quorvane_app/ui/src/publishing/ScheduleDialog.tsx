// The schedule posts dialog: pick clips, order them, set the first post time
// and each account's cadence, adjust per-account content, then submit. The
// model and its rules live in planning.ts and submit.ts; the dialog holds the
// steps together: loading in useScheduleData, the queue in scheduleQueue,
// sending in useScheduleSubmit, and each step's parts in their own files.
import './publishing.css';
import * as Dialog from '@radix-ui/react-dialog';
import { X } from 'lucide-react';
import { useMemo, useRef, useState } from 'react';
import { monthStart } from './calendar';
import { ConnectDialog } from './ConnectDialog';
import { dateField, localInstant, planPosts, type SchedulableClip } from './planning';
import { ScheduleCalendarView } from './ScheduleCalendarView';
import { ScheduleFeeds } from './ScheduleFeeds';
import { SchedulePreview, useClipPreview } from './SchedulePreview';
import { ScheduleQueueList } from './ScheduleQueueList';
import { useScheduleQueue } from './scheduleQueue';
import { ClipGrid, ScheduleSelectStep } from './ScheduleSelectStep';
import { DestinationMenu, ScheduleRules } from './ScheduleToolbar';
import type { PublishingTask } from './state';
import { useScheduleData } from './useScheduleData';
import { useScheduleSubmit } from './useScheduleSubmit';

export type ScheduleDialogProps = {
  open: boolean;
  initialStep?: 'select' | 'schedule';
  preselectedClipIds?: string[];
  projectId: string;
  localId: string | null;
  clips: SchedulableClip[];
  videoSrc: string;
  serverUrl: string;
  startAt?: Date | null;
  onOpenChange: (open: boolean) => void;
  onSelectionBack?: () => void;
  onManageAccounts: () => void;
  onScheduled: (tasks: PublishingTask[]) => void;
  onDownloadClip?: (clip: SchedulableClip) => Promise<void>;
  onEditClip?: (clip: SchedulableClip) => void;
};

function tomorrow(): Date {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
}

export function ScheduleDialog(props: ScheduleDialogProps) {
  const [step, setStep] = useState<'select' | 'schedule'>('select');
  const [view, setView] = useState<'list' | 'calendar'>('list');
  const [plan, dispatch] = useScheduleQueue();
  const { queue, activeId, contents, customTimes, picked } = plan;
  const start = useRef(props.startAt ?? tomorrow());
  const [firstDate, setFirstDate] = useState(() => dateField(start.current));
  const [firstTime, setFirstTime] = useState('19:00');
  const [month, setMonth] = useState(() => monthStart(start.current));
  const [message, setMessage] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [destinationsOpen, setDestinationsOpen] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const [connectPlatform, setConnectPlatform] = useState<string | null>(null);

  const data = useScheduleData(props.open, props.projectId, props.serverUrl, {
    onOpen: () => {
      dispatch({ type: 'open', clips: props.clips, preselectedIds: props.preselectedClipIds });
      setStep(props.initialStep ?? 'select');
      setView('list');
      setMessage('');
      sending.setProgress('');
      setPickerOpen(false);
    },
    onClose: () => {
      setConnectOpen(false);
      setConnectPlatform(null);
      setDestinationsOpen(false);
    },
    onMessage: setMessage,
  });
  const { destinations, state } = data;

  const posts = useMemo(
    () => planPosts({ queue, destinations, contents, overrides: plan.overrides, customTimes, firstDate, firstTime }),
    [queue, destinations, contents, plan.overrides, customTimes, firstDate, firstTime],
  );
  const sending = useScheduleSubmit({
    open: props.open, projectId: props.projectId, localId: props.localId, serverUrl: props.serverUrl, queue, posts,
    options: data.options, firstDate, firstTime, state, setState: data.setState, onScheduled: props.onScheduled,
    onDone: () => props.onOpenChange(false), onMessage: setMessage,
  });
  const { busy } = sending;
  const active = queue.find((c) => c.id === activeId) ?? null;
  const activeIndex = active ? queue.indexOf(active) : -1;
  const preview = useClipPreview(active, props.onDownloadClip, setMessage);

  const close = () => { if (!busy) props.onOpenChange(false); };
  const applySelection = (ids: Set<string>) => {
    dispatch({ type: 'select', clips: props.clips, ids });
    setPickerOpen(false);
  };
  const connect = (platform: string | null) => { setConnectPlatform(platform); setConnectOpen(true); };

  const selection = (
    <ScheduleSelectStep clips={props.clips} contents={contents} picked={picked}
      onBack={() => (props.onSelectionBack ? props.onSelectionBack() : close())}
      onPick={(ids) => dispatch({ type: 'pick', ids })} onToggle={(id) => dispatch({ type: 'toggle-pick', id })}
      onContinue={() => { applySelection(picked); setStep('schedule'); }} />
  );

  const schedule = (
    <div className="schedule-step">
      <header className="schedule-toolbar">
        <button className="icon-button" aria-label="Close schedule posts" disabled={busy} onClick={close}><X size={16} aria-hidden /></button>
        <Dialog.Title className="dialog-title">Schedule posts</Dialog.Title>
        <div className="tabs" role="tablist">
          <button role="tab" aria-selected={view === 'list'} className="tab" data-state={view === 'list' ? 'active' : 'inactive'} onClick={() => setView('list')}>List view</button>
          <button role="tab" aria-selected={view === 'calendar'} className="tab" data-state={view === 'calendar' ? 'active' : 'inactive'} onClick={() => setView('calendar')}>Calendar view</button>
        </div>
        <span className="spacer" />
        <ScheduleRules firstDate={firstDate} firstTime={firstTime} clipCount={queue.length} customCount={Object.keys(customTimes).length}
          onFirstDate={(value) => {
            setFirstDate(value);
            const at = localInstant(value, '00:00');
            if (at) setMonth(monthStart(at));
          }}
          onFirstTime={setFirstTime} onRestoreAll={() => dispatch({ type: 'restore-all-times' })} />
        <DestinationMenu open={destinationsOpen} onOpenChange={setDestinationsOpen} destinations={destinations} providers={data.providers}
          updateDestination={data.updateDestination} onConnect={connect} />
        <button className="btn btn-primary" disabled={busy || data.loading || !posts.length} onClick={() => void sending.submit()}>
          {busy ? sending.progress || 'Preparing posts' : `Schedule ${posts.length} ${posts.length === 1 ? 'post' : 'posts'}`}
        </button>
      </header>
      {view === 'list' ? (
        <div className="schedule-columns">
          <ScheduleQueueList queue={queue} activeId={activeId} contents={contents} busy={busy}
            onEditSelection={() => { dispatch({ type: 'pick', ids: new Set(queue.map((c) => c.id)) }); setPickerOpen(true); }}
            onActivate={(id) => dispatch({ type: 'activate', id })}
            onMove={(fromId, toId) => dispatch({ type: 'move', fromId, toId })}
            onRemove={(id) => dispatch({ type: 'remove', id })} />
          <SchedulePreview preview={preview} queue={queue} active={active} activeIndex={activeIndex}
            title={active ? contents[active.id]?.title || active.title : ''} videoSrc={props.videoSrc}
            onActivate={(id) => dispatch({ type: 'activate', id })}
            onEdit={() => {
              if (!active) return;
              if (props.onEditClip) props.onEditClip(active);
              else setMessage('Preview mode: this opens the selected clip in the secondary editor.');
            }} />
          <ScheduleFeeds loading={data.loading} hasDestinations={destinations.length > 0} hasQueue={queue.length > 0}
            hasEnabled={destinations.some((d) => d.enabled)} posts={posts.filter((p) => p.clip.id === activeId)}
            providers={data.providers} options={data.options} message={message} dispatch={dispatch}
            updateDestination={data.updateDestination} onAddAccount={() => connect(null)}
            onChooseAccount={() => setDestinationsOpen(true)} onDismissMessage={() => setMessage('')} />
        </div>
      ) : (
        <ScheduleCalendarView month={month} posts={posts} onMonth={setMonth} />
      )}
      {pickerOpen ? (
        <div className="picker-layer" onPointerDown={(e) => { if (e.target === e.currentTarget) setPickerOpen(false); }}>
          <div className="picker-panel">
            <ClipGrid clips={props.clips} contents={contents} picked={picked} onToggle={(id) => dispatch({ type: 'toggle-pick', id })} />
            <button className="btn btn-primary" onClick={() => applySelection(picked)}>Update selection</button>
          </div>
        </div>
      ) : null}
    </div>
  );

  return (
    <>
      <Dialog.Root open={props.open} onOpenChange={(next) => { if (!next) close(); }}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className={`dialog schedule-dialog ${step === 'select' ? 'schedule-dialog-select' : 'schedule-dialog-schedule'}`}
            aria-describedby={undefined} onEscapeKeyDown={(e) => { if (busy) e.preventDefault(); }}
            onPointerDownOutside={(e) => { if (busy) e.preventDefault(); }}>
            {step === 'select' ? selection : schedule}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      <ConnectDialog
        open={connectOpen}
        state={state}
        initialPlatform={connectPlatform}
        serverUrl={props.serverUrl}
        onOpenChange={(open) => { setConnectOpen(open); if (!open) setConnectPlatform(null); }}
        onConnected={(next, ids) => {
          data.connected(next, ids);
          setMessage('');
          void data.refresh(next, ids);
        }}
        onSocialConnected={() => void data.refresh(state, [])}
        onManageAccounts={() => { setConnectOpen(false); props.onManageAccounts(); }}
      />
    </>
  );
}
