// The schedule posts dialog: pick clips, order them, set the first post time
// and each account's cadence, adjust per-account content, then submit. The
// model and its rules live in planning.ts and submit.ts.
import './publishing.css';
import * as Dialog from '@radix-ui/react-dialog';
import * as Popover from '@radix-ui/react-popover';
import { Check, ChevronLeft, GripVertical, MoreHorizontal, Pause, Play, X } from 'lucide-react';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { isDesktopShell } from '../bridge/shell';
import { currentAccessToken } from '../auth/client';
import { InlineNotice } from '../components/SettingControls';
import { errorMessage } from '../lib/errors';
import { addNotification } from '../notifications/store';
import { notifyTaskOutcome } from '../notifications/system';
import {
  createMediaUpload, createTarget, getPublishingOptions, listAllTargets, listProviders, listSocialAccounts, publishingCommands,
  type PublishingOptions, type PublishingProvider,
} from '../service/client';
import { useShellListener } from '../workspace/useShellListener';
import { addMonths, dayKey, gridDays, monthStart } from './calendar';
import { ConnectDialog } from './ConnectDialog';
import { formatMonthTitle, formatTime } from './format';
import { PlatformGlyph } from './PlatformGlyph';
import {
  buildDestinations, cadenceLabel, cadenceShortLabel, carryOver, CADENCES, changeProviderField, customTimeKey, dateField,
  destinationsSummary, durationText, localInstant, mergeLocalChannels, overrideKey, planPosts, repairAllVisibility, rulesSummary,
  shownFields, tagsFromText, timeField, visibilityChoices, type PlannedPost, type PostContent, type PublishingDestination,
  type SchedulableClip,
} from './planning';
import { isConnectable, PLATFORMS, platformName, statusLabel } from './platforms';
import { asPublishingState, type PublishingState, type PublishingTask } from './state';
import { precheck, submitPlan } from './submit';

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

type ProgressPayload = { totalProgress?: number; message?: string };

function clipLength(clip: SchedulableClip): string {
  const s = Math.max(0, Math.round(clip.endSec - clip.startSec));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function tomorrow(): Date {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
}

function Avatar({ url, title, platform }: { url: string; title: string; platform: string }) {
  if (url) return <img className="avatar-image" src={url} alt="" loading="lazy" />;
  if (title) return <span className="avatar" aria-hidden>{title[0].toUpperCase()}</span>;
  return <PlatformGlyph platform={platform} />;
}

export function ScheduleDialog(props: ScheduleDialogProps) {
  const inShell = isDesktopShell();
  const [step, setStep] = useState<'select' | 'schedule'>('select');
  const [view, setView] = useState<'list' | 'calendar'>('list');
  const [queue, setQueue] = useState<SchedulableClip[]>([]);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [contents, setContents] = useState<Record<string, PostContent>>({});
  const [overrides, setOverrides] = useState<Record<string, PostContent>>({});
  const [customTimes, setCustomTimes] = useState<Record<string, string>>({});
  const start = useRef(props.startAt ?? tomorrow());
  const [firstDate, setFirstDate] = useState(() => dateField(start.current));
  const [firstTime, setFirstTime] = useState('19:00');
  const [month, setMonth] = useState(() => monthStart(start.current));
  const [destinations, setDestinations] = useState<PublishingDestination[]>([]);
  const [providers, setProviders] = useState<PublishingProvider[]>([]);
  const [options, setOptions] = useState<Record<string, PublishingOptions>>({});
  const [state, setState] = useState<PublishingState | null>(null);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [progress, setProgress] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [destinationsOpen, setDestinationsOpen] = useState(false);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [dragging, setDragging] = useState<string | null>(null);
  const [clipAction, setClipAction] = useState<'download' | null>(null);
  const [playing, setPlaying] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const [connectPlatform, setConnectPlatform] = useState<string | null>(null);
  const preparedFor = useRef<string | null>(null);
  const video = useRef<HTMLVideoElement>(null);
  const lastWheel = useRef(0);

  const loadCloud = useCallback(async (current: PublishingState, earlier: PublishingDestination[], selectIds: string[]) => {
    const token = await currentAccessToken();
    if (!token) return;
    const endpoint = { baseUrl: props.serverUrl, token };
    const [p, a] = await Promise.all([listProviders(endpoint), listSocialAccounts(endpoint)]);
    const providerList = p?.providers ?? [];
    const accounts = a?.accounts ?? [];
    const connected = accounts.filter((x) => x.status === 'connected' && x.platform !== 'youtube');
    const loaded = await Promise.all(connected.map(async (x) => [x.id, await getPublishingOptions(endpoint, x.id)] as const));
    const optionMap = Object.fromEntries(loaded);
    const fresh = buildDestinations(current, accounts, providerList);
    setProviders(providerList);
    setOptions(optionMap);
    setDestinations(repairAllVisibility(carryOver(earlier, fresh, selectIds, providerList), providerList, optionMap));
  }, [props.serverUrl]);

  // Each opening for another project starts afresh. A load belongs to its
  // opening, not to one run of this effect: callers may pass new clip lists
  // on any redraw without cutting the load short.
  const loadRun = useRef(0);
  useEffect(() => () => { loadRun.current += 1; }, []);
  useEffect(() => {
    if (!props.open) {
      loadRun.current += 1;
      preparedFor.current = null;
      setConnectOpen(false);
      setConnectPlatform(null);
      setDestinationsOpen(false);
      return;
    }
    if (preparedFor.current === props.projectId) return;
    preparedFor.current = props.projectId;
    const wanted = new Set(props.preselectedClipIds ?? []);
    const queued = wanted.size ? props.clips.filter((c) => wanted.has(c.id)) : props.clips;
    setQueue(queued);
    setActiveId(queued[0]?.id ?? null);
    setStep(props.initialStep ?? 'select');
    setView('list');
    setMessage('');
    setProgress('');
    setPickerOpen(false);
    setCustomTimes({});
    setOverrides({});
    setOptions({});
    setPicked(new Set(queued.map((c) => c.id)));
    setContents(Object.fromEntries(props.clips.map((c) => [c.id, { title: c.title, description: c.description, tags: [] }])));
    const run = ++loadRun.current;
    const gone = () => loadRun.current !== run;
    setLoading(true);
    void (async () => {
      try {
        const loaded = asPublishingState(await publishingCommands.loadState());
        if (gone()) return;
        setState(loaded);
        const local = buildDestinations(loaded, [], []);
        setDestinations(local);
        try {
          await loadCloud(loaded, [], []);
        } catch (error) {
          if (!gone()) {
            setMessage(`Cloud publishing accounts are temporarily unavailable. Reconnect YouTube before scheduling new YouTube posts. ${errorMessage(error)}`);
          }
        }
      } catch (error) {
        if (!gone()) setMessage(errorMessage(error));
      } finally {
        if (!gone()) setLoading(false);
      }
    })();
  }, [props.open, props.projectId, props.clips, props.preselectedClipIds, props.initialStep, loadCloud]);

  useShellListener<ProgressPayload>('publishing-progress', (payload) => {
    const p = Math.round(Math.min(1, Math.max(0, Number(payload?.totalProgress ?? 0))) * 100);
    if (payload?.message === 'Uploading to YouTube') setProgress(`Uploading to YouTube · ${p}%`);
    else if (payload?.message === 'Upload complete') setProgress(`Finalizing YouTube schedule · ${p}%`);
    else if (payload?.message === 'Publishing sync complete') setProgress(`Syncing scheduled posts · ${p}%`);
  }, { enabled: props.open && inShell });

  const posts = useMemo(
    () => planPosts({ queue, destinations, contents, overrides, customTimes, firstDate, firstTime }),
    [queue, destinations, contents, overrides, customTimes, firstDate, firstTime],
  );
  const active = queue.find((c) => c.id === activeId) ?? null;
  const activeIndex = active ? queue.indexOf(active) : -1;
  const enabled = destinations.filter((d) => d.enabled);
  const customCount = Object.keys(customTimes).length;

  const close = () => { if (!busy) props.onOpenChange(false); };

  const applySelection = (ids: Set<string>) => {
    const kept = queue.filter((c) => ids.has(c.id));
    const added = props.clips.filter((c) => ids.has(c.id) && !kept.includes(c));
    const next = [...kept, ...added];
    setQueue(next);
    if (!next.some((c) => c.id === activeId)) setActiveId(next[0]?.id ?? null);
    setPickerOpen(false);
  };

  const moveClip = (fromId: string, toId: string) => {
    if (busy || fromId === toId) return;
    setQueue((list) => {
      const from = list.findIndex((c) => c.id === fromId);
      const to = list.findIndex((c) => c.id === toId);
      if (from < 0 || to < 0) return list;
      const next = [...list];
      const [moved] = next.splice(from, 1);
      next.splice(to, 0, moved);
      return next;
    });
  };

  const removeClip = (id: string) => {
    const next = queue.filter((c) => c.id !== id);
    setQueue(next);
    if (activeId === id) setActiveId(next[0]?.id ?? null);
  };

  const updateDestination = (accountId: string, change: (d: PublishingDestination) => PublishingDestination) =>
    setDestinations((list) => list.map((d) => (d.accountId === accountId ? change(d) : d)));

  const editContent = (post: PlannedPost, patch: Partial<PostContent>) => {
    const key = overrideKey(post.destination.accountId, post.clip.id);
    setOverrides((all) => {
      const base = all[key] ?? contents[post.clip.id] ?? { title: post.clip.title, description: post.clip.description, tags: [] };
      return { ...all, [key]: { ...base, ...patch } };
    });
  };

  const changeTime = (post: PlannedPost, field: 'date' | 'time', value: string) => {
    const date = field === 'date' ? value : dateField(post.scheduledAt);
    const time = field === 'time' ? value : timeField(post.scheduledAt);
    const at = localInstant(date, time);
    if (!at) return;
    setCustomTimes((all) => ({ ...all, [customTimeKey(post.destination.channelId, post.clip.id)]: at.toISOString() }));
  };

  const refreshAfterConnection = async (current: PublishingState | null, selectIds: string[]) => {
    if (!current) return;
    if (!(await currentAccessToken())) return;
    try {
      await loadCloud(current, destinations, selectIds);
      setMessage('');
    } catch (error) {
      setMessage(errorMessage(error));
    }
  };

  const submit = async () => {
    const input = { projectId: props.projectId, localId: props.localId, queue, posts, options };
    const refusal = precheck(input);
    if (refusal) { setMessage(refusal); return; }
    setBusy(true);
    setMessage('');
    try {
      const tasks = await submitPlan(input, {
        token: currentAccessToken,
        listTargets: async (sourceProjectId) => listAllTargets({ baseUrl: props.serverUrl, token: await currentAccessToken() }, { sourceProjectId }),
        loadState: publishingCommands.loadState,
        prepareClip: publishingCommands.prepareClip,
        sha256: publishingCommands.sha256,
        createMediaUpload: async (body) => createMediaUpload({ baseUrl: props.serverUrl, token: await currentAccessToken() }, body),
        uploadToSignedUrl: publishingCommands.uploadToSignedUrl,
        createTarget: async (body) => createTarget({ baseUrl: props.serverUrl, token: await currentAccessToken() }, body),
        progress: setProgress,
      });
      props.onScheduled(tasks);
      props.onOpenChange(false);
    } catch (error) {
      const text = errorMessage(error);
      const taskId = `${props.projectId}:${firstDate}:${firstTime}:${posts.length}`;
      setMessage(`${text} Completed uploads are kept; retrying will resume without duplicating them.`);
      addNotification({
        kind: 'publishing', tone: 'error', title: 'Publishing needs attention', description: text, taskId,
        dedupeKey: `publishing:${taskId}:failed`, action: { label: 'View calendar', view: 'calendar' },
      });
      void notifyTaskOutcome({ kind: 'publishing', status: 'failed', taskId, detail: text });
      try {
        const latest = asPublishingState(await publishingCommands.loadState());
        setState(latest);
        props.onScheduled(latest.tasks.filter((t) => t.sourceProjectId === props.projectId));
      } catch {
        if (state) props.onScheduled(state.tasks.filter((t) => t.sourceProjectId === props.projectId));
      }
    } finally {
      setBusy(false);
      setProgress('');
    }
  };

  // Preview: within the clip's range of the project video.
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

  const runDownload = async () => {
    if (clipAction || !active) return;
    if (!props.onDownloadClip) { setMessage('Preview mode: this exports only the selected clip, not the source replay.'); return; }
    setClipAction('download');
    try {
      await props.onDownloadClip(active);
    } catch (error) {
      setMessage(errorMessage(error));
    } finally {
      setClipAction(null);
    }
  };

  const togglePicked = (id: string) =>
    setPicked((current) => { const next = new Set(current); if (next.has(id)) next.delete(id); else next.add(id); return next; });

  const selection = (
    <div className="schedule-select">
      <header className="schedule-select-head">
        <button className="btn btn-ghost" onClick={() => (props.onSelectionBack ? props.onSelectionBack() : close())}><ChevronLeft size={16} aria-hidden /> Back</button>
        <Dialog.Title className="dialog-title">Select shorts</Dialog.Title>
        <span className="muted">{picked.size} selected</span>
        <button className="btn btn-small" disabled={!props.clips.length}
          onClick={() => setPicked(picked.size === props.clips.length ? new Set() : new Set(props.clips.map((c) => c.id)))}>
          {picked.size === props.clips.length && props.clips.length ? 'Deselect all' : 'Select all'}
        </button>
      </header>
      <ClipGrid clips={props.clips} contents={contents} picked={picked} onToggle={togglePicked} lengths />
      <footer className="dialog-footer">
        <span className="muted">{picked.size} selected</span>
        <button className="btn btn-primary" disabled={!picked.size} onClick={() => { applySelection(picked); setStep('schedule'); }}>Continue to scheduling</button>
      </footer>
    </div>
  );

  const activePosts = posts.filter((p) => p.clip.id === activeId);
  const calendarDays = gridDays(month);
  const postsByDay = new Map<string, PlannedPost[]>();
  for (const post of posts) {
    const key = dayKey(post.scheduledAt);
    const list = postsByDay.get(key);
    if (list) list.push(post); else postsByDay.set(key, [post]);
  }
  const todayKey = dayKey(new Date());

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
        <Popover.Root>
          <Popover.Trigger className="btn btn-small">Schedule rules <span className="muted">{rulesSummary(firstDate, firstTime)}</span></Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover schedule-rules" sideOffset={6} align="end">
              <strong>Schedule rules</strong>
              <p className="muted">Set the first post time. Each account&apos;s cadence distributes the remaining clips.</p>
              <label>First post date<input type="date" value={firstDate} onChange={(e) => {
                setFirstDate(e.target.value);
                const at = localInstant(e.target.value, '00:00');
                if (at) setMonth(monthStart(at));
              }} /></label>
              <label>First post time<input type="time" value={firstTime} onChange={(e) => setFirstTime(e.target.value)} /></label>
              <p>{queue.length} {queue.length === 1 ? 'clip' : 'clips'} will be distributed from this time.</p>
              <p className="muted">{customCount
                ? `${customCount} custom ${customCount === 1 ? 'time' : 'times'} will stay unchanged.`
                : 'Individual publish times can be adjusted from the feed panel.'}</p>
              {customCount ? <button className="btn btn-small" onClick={() => setCustomTimes({})}>Restore all automatic times</button> : null}
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <DropdownMenu.Root open={destinationsOpen} onOpenChange={setDestinationsOpen}>
          <DropdownMenu.Trigger className="btn btn-small">{destinationsSummary(destinations)}</DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu destination-menu" align="end" sideOffset={6}>
              {destinations.map((d) => (
                <div key={d.accountId} className="destination-row">
                  <DropdownMenu.CheckboxItem className="menu-item" checked={d.enabled} aria-label={`${d.enabled ? 'Remove' : 'Add'} ${d.title}`}
                    onSelect={(e) => { e.preventDefault(); updateDestination(d.accountId, (x) => ({ ...x, enabled: !x.enabled })); }}>
                    <Avatar url={d.thumbnailUrl} title={d.title} platform={d.platform} />
                    <span>{d.title}<small className="muted"> {platformName(d.platform)}</small></span>
                    {d.enabled ? <Check size={14} aria-hidden /> : null}
                  </DropdownMenu.CheckboxItem>
                  <select aria-label={`Posting frequency for ${d.title}`} value={String(d.cadence)}
                    onChange={(e) => updateDestination(d.accountId, (x) => ({ ...x, cadence: e.target.value }))}>
                    {CADENCES.map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
                  </select>
                </div>
              ))}
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Sub>
                <DropdownMenu.SubTrigger className="menu-item">Add account</DropdownMenu.SubTrigger>
                <DropdownMenu.Portal>
                  <DropdownMenu.SubContent className="menu">
                    {PLATFORMS.map((p) => {
                      const ok = isConnectable(p.id, providers);
                      const note = ok ? '' : providers.some((x) => x.id === p.id) ? 'Not configured' : statusLabel(p.status);
                      return (
                        <DropdownMenu.Item key={p.id} className="menu-item" disabled={!ok}
                          onSelect={() => { setConnectPlatform(p.id); setConnectOpen(true); }}>
                          <PlatformGlyph platform={p.id} /> {p.name}{note ? <small className="muted"> {note}</small> : null}
                        </DropdownMenu.Item>
                      );
                    })}
                  </DropdownMenu.SubContent>
                </DropdownMenu.Portal>
              </DropdownMenu.Sub>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <button className="btn btn-primary" disabled={busy || loading || !posts.length} onClick={() => void submit()}>
          {busy ? progress || 'Preparing posts' : `Schedule ${posts.length} ${posts.length === 1 ? 'post' : 'posts'}`}
        </button>
      </header>
      {view === 'list' ? (
        <div className="schedule-columns">
          <section className="schedule-queue" aria-label="Queue">
            <div className="schedule-queue-head">
              <strong>{queue.length} {queue.length === 1 ? 'short' : 'shorts'}</strong>
              <button className="btn btn-small" onClick={() => { setPicked(new Set(queue.map((c) => c.id))); setPickerOpen(true); }}>Edit selected clips</button>
            </div>
            {queue.map((clip, index) => (
              <div key={clip.id} className={`queue-row${clip.id === activeId ? ' active' : ''}`} draggable={!busy}
                onDragStart={() => setDragging(clip.id)} onDragEnd={() => setDragging(null)}
                onDragOver={(e) => e.preventDefault()} onDrop={() => { if (dragging) moveClip(dragging, clip.id); setDragging(null); }}
                onClick={() => setActiveId(clip.id)}>
                <GripVertical size={14} aria-hidden className="muted" />
                <span className="queue-position">{index + 1}</span>
                {clip.thumbnailSrc ? <img src={clip.thumbnailSrc} alt="" loading="lazy" /> : <span className="queue-thumb" />}
                <span className="queue-title">{contents[clip.id]?.title || clip.title}</span>
                <DropdownMenu.Root>
                  <DropdownMenu.Trigger className="icon-button" aria-label={`Actions for ${contents[clip.id]?.title || clip.title}`} onClick={(e) => e.stopPropagation()}>
                    <MoreHorizontal size={14} aria-hidden />
                  </DropdownMenu.Trigger>
                  <DropdownMenu.Portal>
                    <DropdownMenu.Content className="menu" align="end">
                      <DropdownMenu.Item className="menu-item" onSelect={() => removeClip(clip.id)}> Remove from schedule</DropdownMenu.Item>
                    </DropdownMenu.Content>
                  </DropdownMenu.Portal>
                </DropdownMenu.Root>
              </div>
            ))}
          </section>
          <section className="schedule-preview" aria-label="Preview" onWheel={(e) => {
            // One clip per wheel movement of 24 units or more, at most every 240 ms.
            const at = performance.now();
            if (Math.abs(e.deltaY) < 24 || at - lastWheel.current < 240 || queue.length < 2 || activeIndex < 0) return;
            lastWheel.current = at;
            const next = activeIndex + (e.deltaY > 0 ? 1 : -1);
            if (next >= 0 && next < queue.length) setActiveId(queue[next].id);
          }}>
            <div className="muted">{active ? `${activeIndex + 1} of ${queue.length}` : 'No clip selected'}</div>
            <div className="schedule-preview-frame">
              {active && props.videoSrc ? (
                <video ref={video} src={props.videoSrc} preload="metadata" playsInline
                  onTimeUpdate={(e) => { if (e.currentTarget.currentTime >= active.endSec) { e.currentTarget.pause(); e.currentTarget.currentTime = active.startSec; setPlaying(false); } }} />
              ) : active?.thumbnailSrc ? <img src={active.thumbnailSrc} alt="" /> : <div className="schedule-preview-empty" />}
            </div>
            <div className="schedule-preview-controls">
              <button className="icon-button" aria-label={playing ? 'Pause preview' : 'Play preview'} disabled={!active || !props.videoSrc} onClick={togglePlay}>
                {playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
              </button>
              <strong>{active ? contents[active.id]?.title || active.title : ''}</strong>
              {active ? <span className="muted">{clipLength(active)}</span> : null}
              {queue.length > 1 ? (
                <>
                  <button className="btn btn-small" onClick={() => setActiveId(queue[(activeIndex - 1 + queue.length) % queue.length].id)}>Previous clip</button>
                  <button className="btn btn-small" onClick={() => setActiveId(queue[(activeIndex + 1) % queue.length].id)}>Next clip</button>
                </>
              ) : null}
            </div>
            <div className="schedule-preview-actions">
              <button className="btn btn-small" disabled={!active || clipAction !== null} onClick={() => void runDownload()}>{clipAction === 'download' ? 'Preparing' : 'Download'}</button>
              <button className="btn btn-small" disabled={!active || clipAction !== null} onClick={() => {
                if (!active) return;
                if (props.onEditClip) props.onEditClip(active);
                else setMessage('Preview mode: this opens the selected clip in the secondary editor.');
              }}>Edit</button>
            </div>
          </section>
          <section className="schedule-inspector" aria-label="Feeds">
            {loading ? (
              <div className="empty-state"><strong>Loading publishing accounts</strong><p className="muted">Reading connected destinations and their publishing rules.</p></div>
            ) : !destinations.length ? (
              <div className="empty-state"><strong>Connect a social account</strong>
                <p className="muted">Connect YouTube, TikTok, Instagram, Facebook, X, or LinkedIn without leaving this publishing flow.</p>
                <button className="btn btn-primary btn-small" onClick={() => { setConnectPlatform(null); setConnectOpen(true); }}>Add account</button></div>
            ) : !queue.length ? (
              <div className="empty-state"><strong>No clips in queue</strong><p className="muted">Restore a removed clip to continue scheduling.</p></div>
            ) : !enabled.length ? (
              <div className="empty-state"><strong>No feeds selected</strong><p className="muted">Choose at least one connected account from the account menu.</p>
                <button className="btn btn-primary btn-small" onClick={() => setDestinationsOpen(true)}>Choose account</button></div>
            ) : (
              <>
                <div className="schedule-queue-head"><strong>Feeds</strong>
                  <button className="btn btn-small" onClick={() => { setConnectPlatform(null); setConnectOpen(true); }}>Add destination</button></div>
                {activePosts.map((post) => (
                  <DestinationCard key={post.id} post={post} provider={providers.find((p) => p.id === post.destination.platform)}
                    options={options[post.destination.accountId]}
                    onTime={(field, value) => changeTime(post, field, value)}
                    onRestore={() => setCustomTimes((all) => { const n = { ...all }; delete n[customTimeKey(post.destination.channelId, post.clip.id)]; return n; })}
                    onContent={(patch) => editContent(post, patch)}
                    onField={(key, value) => updateDestination(post.destination.accountId, (d) => changeProviderField(d, key, value))} />
                ))}
              </>
            )}
            {message ? <InlineNotice compact tone="info" title="Publishing update" text={message} onDismiss={() => setMessage('')} /> : null}
          </section>
        </div>
      ) : (
        <section className="schedule-calendar" aria-label="Planned posts calendar">
          <div className="schedule-calendar-head">
            <strong>{formatMonthTitle(month)}</strong>
            <button className="icon-button" aria-label="Previous month" onClick={() => setMonth(addMonths(month, -1))}>‹</button>
            <button className="btn btn-small" onClick={() => setMonth(monthStart(new Date()))}>Today</button>
            <button className="icon-button" aria-label="Next month" onClick={() => setMonth(addMonths(month, 1))}>›</button>
          </div>
          <div className="mini-calendar">
            {['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((d) => <div key={d} className="weekday">{d}</div>)}
            {calendarDays.map((day) => {
              const list = postsByDay.get(dayKey(day)) ?? [];
              const outside = day.getMonth() !== month.getMonth();
              return (
                <div key={day.getTime()} className={`mini-day${outside ? ' outside' : ''}${dayKey(day) === todayKey ? ' today' : ''}`}>
                  <span className="day-number">{day.getDate()}</span>
                  {list.slice(0, 4).map((post) => (
                    <div key={post.id} className="mini-post">
                      {post.clip.thumbnailSrc ? <img src={post.clip.thumbnailSrc} alt="" loading="lazy" /> : null}
                      <Avatar url={post.destination.thumbnailUrl} title={post.destination.title} platform={post.destination.platform} />
                      <span>{post.destination.title}</span>
                      <span className="muted">{formatTime(post.scheduledAt)}</span>
                    </div>
                  ))}
                  {list.length > 4 ? <span className="muted">+{list.length - 4} more</span> : null}
                </div>
              );
            })}
          </div>
        </section>
      )}
      {pickerOpen ? (
        <div className="picker-layer" onPointerDown={(e) => { if (e.target === e.currentTarget) setPickerOpen(false); }}>
          <div className="picker-panel">
            <ClipGrid clips={props.clips} contents={contents} picked={picked} onToggle={togglePicked} />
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
          setState(next);
          setDestinations((list) => mergeLocalChannels(list, next, ids, providers));
          setMessage('');
          void refreshAfterConnection(next, ids);
        }}
        onSocialConnected={() => void refreshAfterConnection(state, [])}
        onManageAccounts={() => { setConnectOpen(false); props.onManageAccounts(); }}
      />
    </>
  );
}

function ClipGrid(props: {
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

function DestinationCard(props: {
  post: PlannedPost;
  provider?: PublishingProvider;
  options?: PublishingOptions;
  onTime: (field: 'date' | 'time', value: string) => void;
  onRestore: () => void;
  onContent: (patch: Partial<PostContent>) => void;
  onField: (key: string, value: unknown) => void;
}) {
  const { post, provider, options } = props;
  const d = post.destination;
  const clipTitle = post.clip.title;
  const field = (key: string) => provider?.fields?.find((f) => f.key === key);
  const titleField = field('title');
  const descriptionField = field('description');
  const tagsField = field('tags');
  const visibility = field('visibility');
  const limit = options?.constraints?.maxVideoDurationSeconds;
  return (
    <article className="destination-card" aria-label={`${d.title} feed`}>
      <header>
        <Avatar url={d.thumbnailUrl} title={d.title} platform={d.platform} />
        <span><strong>{d.title}</strong><small className="muted"> {platformName(d.platform)}</small></span>
        <button className="icon-button" aria-label={`Feed settings for ${d.title}`}><MoreHorizontal size={14} aria-hidden /></button>
      </header>
      <div className="publish-time">
        <span className="muted">Publish time · {post.scheduleMode === 'custom' ? 'Custom time' : `Auto · ${cadenceShortLabel(String(d.cadence))}`}</span>
        <input type="date" aria-label={`Publish date for ${clipTitle} on ${d.title}`} value={dateField(post.scheduledAt)} onChange={(e) => props.onTime('date', e.target.value)} />
        <input type="time" aria-label={`Publish time for ${clipTitle} on ${d.title}`} value={timeField(post.scheduledAt)} onChange={(e) => props.onTime('time', e.target.value)} />
        {post.scheduleMode === 'custom' ? <button className="btn btn-small" onClick={props.onRestore}>Restore automatic schedule</button> : null}
      </div>
      {titleField ? (
        <label>{titleField.label}<input value={post.title} maxLength={titleField.maxLength} onChange={(e) => props.onContent({ title: e.target.value })} />
          {titleField.maxLength ? <small className="muted">{post.title.length}/{titleField.maxLength}</small> : null}</label>
      ) : null}
      {descriptionField ? (
        <label>{descriptionField.label}<textarea value={post.description} maxLength={descriptionField.maxLength} onChange={(e) => props.onContent({ description: e.target.value })} />
          {descriptionField.maxLength ? <small className="muted">{post.description.length}/{descriptionField.maxLength}</small> : null}</label>
      ) : null}
      {tagsField ? (
        <label>{tagsField.label}<input placeholder="gaming, highlights" defaultValue={post.tags.join(', ')} onBlur={(e) => props.onContent({ tags: tagsFromText(e.target.value) })} /></label>
      ) : null}
      {typeof limit === 'number' ? <p className="muted">This account accepts videos up to {durationText(limit)}.</p> : null}
      {shownFields(d, provider, options).map(({ field: f, value, locked, options: choices }) => (
        <label key={f.key} className="provider-field">{f.label}
          {f.type === 'switch' ? (
            <input type="checkbox" checked={value === true} disabled={locked} onChange={(e) => props.onField(f.key, e.target.checked)} />
          ) : f.type === 'select' ? (
            <select value={String(value ?? '')} onChange={(e) => props.onField(f.key, e.target.value)}>
              {(choices ?? []).map((c) => <option key={c.value} value={c.value}>{c.label}</option>)}
            </select>
          ) : f.type === 'textarea' ? (
            <>
              <textarea value={String(value ?? '')} maxLength={f.maxLength} onChange={(e) => props.onField(f.key, e.target.value)} />
              {f.maxLength ? <small className="muted">{String(value ?? '').length}/{f.maxLength}</small> : null}
            </>
          ) : (
            <input value={String(value ?? '')} onChange={(e) => props.onField(f.key, e.target.value)} />
          )}
          {locked ? <small className="muted">Unavailable for this account</small> : f.help ? <small className="muted">{f.help}</small> : null}
        </label>
      ))}
      <footer>
        {visibility ? (
          <select aria-label={`Visibility for ${d.title}`} value={d.privacyStatus} onChange={(e) => props.onField('visibility', e.target.value)}>
            <option value="" disabled>Select visibility</option>
            {visibilityChoices(d.platform, visibility, options).map((c) => (
              <option key={c.value} value={c.value} disabled={d.platform === 'tiktok' && c.value === 'SELF_ONLY' && d.providerPayload.brandContentToggle === true}>{c.label}</option>
            ))}
          </select>
        ) : null}
        <span className="muted">{cadenceLabel(d)}</span>
      </footer>
    </article>
  );
}
