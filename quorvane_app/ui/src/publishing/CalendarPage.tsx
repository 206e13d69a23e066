// The publishing calendar: every post of the user month by month, merged
// from cloud targets, tracked posts and the local publishing store. Any day
// or time slot starts scheduling for a finished project.
import './publishing.css';
import * as Dialog from '@radix-ui/react-dialog';
import { Loader2, Plus, RefreshCw, X } from 'lucide-react';
import { createContext, memo, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { flushSync } from 'react-dom';
import { assetUrl } from '../bridge/shell';
import { currentAccessToken } from '../auth/client';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { InlineNotice } from '../components/SettingControls';
import { ProjectKeyframeCover } from '../library/ProjectKeyframeCover';
import type { ProjectItem } from '../library/model';
import { errorMessage } from '../lib/errors';
import {
  listAllTargets, listPosts, listSocialAccounts, publishingCommands,
  type PublishedPost, type PublishingTarget, type SocialAccount,
} from '../service/client';
import {
  addMonths, bucketEntries, countByTab, dayKey, gridDays, gridRange, keptMonthStep, mergeEntries, entriesOnScreen, entriesToDraw, monthStart, postsInViewText, reuseEntries, showView,
  slotsOnScreen, STATUS_TABS, statusLabel, TIME_SLOTS,
  type CalendarPost, type GridGeometry, type MonthView, type MonthViews, type SlotId, type StatusFilter,
} from './calendar';
import { formatLongDate, formatMonthTitle, formatTime } from './format';
import type { SchedulableClip } from './planning';
import { ScheduleDialog } from './ScheduleDialog';
import { asPublishingState, type PublishingTask, type YoutubeChannel } from './state';

export type PreparedProject = { projectId: string; localId: string | null; clips: SchedulableClip[]; videoSrc: string };

export type CalendarData = {
  posts: PublishedPost[];
  targets: PublishingTarget[];
  accounts: SocialAccount[];
  tasks: PublishingTask[];
  channels: YoutubeChannel[];
};

// The first item whose id, local id or server job id is `id`; indexed once,
// as a month asks for every entry's item.
function itemFinder(items: readonly ProjectItem[]) {
  let byId: Map<string, ProjectItem> | null = null;
  return (id: string): ProjectItem | null => {
    if (!byId) {
      byId = new Map();
      for (const item of items) {
        for (const key of [item.id, item.localTask.localId, item.localTask.serverJobId]) {
          if (key && !byId.has(key)) byId.set(key, item);
        }
      }
    }
    return byId.get(id) ?? null;
  };
}

function baseTitle(title: string): string {
  const dot = title.lastIndexOf('.');
  return dot > 0 ? title.slice(0, dot) : title;
}

// Few boxes to a card (the card, the thumbnail when there is a picture, the
// title, and the account and time as two lines of one text; the platform
// glyph is painted by the style sheet): a month can hold a thousand posts, and
// the boxes of the cards on screen are most of what a month switch lays out.
const EntryCard = memo(function EntryCard({ entry }: { entry: CalendarPost<ProjectItem> }) {
  const status = statusLabel(entry.status);
  const picture = entry.thumbnailPath ? <img src={assetUrl(entry.thumbnailPath)} alt="" loading="lazy" />
    : entry.task ? <ProjectKeyframeCover localTask={entry.task.localTask} /> : null;
  return (
    <div className={`calendar-entry tone-${status.tone} platform-${entry.platform}${picture ? '' : ' glyph'}`}
      title={`${entry.title} · ${status.label}`} data-entry-id={entry.id}>
      {picture ? <span className="calendar-entry-thumb">{picture}</span> : null}
      <strong>{entry.title}</strong>
      <span className="calendar-entry-meta">{`${entry.accountName}\n${formatTime(entry.scheduledAt)}`}</span>
    </div>
  );
});

// Entries fill in once they come near the screen, and until then their slot
// (or the part of it below the screen) stands as an empty box of the height
// they will take, so filling in moves nothing. One observer serves the whole
// grid; after each commit of the grid, what is already on screen fills in
// before the frame is painted rather than a frame later.
// Called with the screen position of the box's top and of the bottom edge
// down to which to draw.
type Fill = (top: number, bottom: number) => void;
type Watcher = { watch: (node: Element, fill: Fill) => () => void; reveal: () => void; setActive: (active: boolean) => void };
const WatcherContext = createContext<Watcher | null>(null);
const NEAR = 100;

function useWatcher(): Watcher {
  const [watcher] = useState<Watcher>(() => {
    const fills = new Map<Element, Fill>();
    // A hidden grid fills in nothing as the page scrolls; it catches up by a reveal when shown.
    let active = true;
    const fill = (node: Element, top: number, bottom: number) => {
      const f = fills.get(node);
      fills.delete(node);
      observer?.unobserve(node);
      f?.(top, bottom);
    };
    const observer = typeof IntersectionObserver === 'undefined' ? null : new IntersectionObserver((records) => {
      for (const record of records) {
        if (active && record.isIntersecting) fill(record.target, record.boundingClientRect.top, record.rootBounds?.bottom ?? window.innerHeight + NEAR);
      }
    }, { rootMargin: `${NEAR}px` });
    return {
      watch: (node, f) => {
        if (!observer) { f(Number.NEGATIVE_INFINITY, 0); return () => {}; }
        fills.set(node, f);
        observer.observe(node);
        return () => { fills.delete(node); observer.unobserve(node); };
      },
      setActive: (next) => { active = next; },
      // The boxes on screen now: the rest wait for the observer.
      reveal: () => {
        const height = window.innerHeight;
        const width = window.innerWidth;
        for (const node of [...fills.keys()]) {
          const box = node.getBoundingClientRect();
          if (box.height > 0 && box.bottom > 0 && box.top < height && box.right > 0 && box.left < width) fill(node, box.top, height);
        }
      },
    };
  });
  return watcher;
}

// Kept in step with publishing.css: the slot head is as tall as its button.
const SLOT_HEAD = 30;
const ENTRY_HEIGHT = 52;
const SLOT_TIMES = TIME_SLOTS.map((slot) => formatTime(new Date(2000, 0, 1, slot.hour, slot.minute)));

const SlotBlock = memo(function SlotBlock(props: {
  slot: number;
  day: Date;
  dateText: string;
  list: readonly CalendarPost<ProjectItem>[];
  planned: number;
  onSchedule: (at: Date | null) => void;
}) {
  const watcher = useContext(WatcherContext);
  const { list, day } = props;
  // Entries drawn: none until the slot comes near, then those down to the screen's bottom.
  const [drawn, setDrawn] = useState(watcher ? 0 : list.length);
  const count = Math.min(Math.max(drawn, props.planned), list.length);
  const pending = useCallback((node: HTMLDivElement | null) => {
    if (!node || !watcher) return undefined;
    return watcher.watch(node, (top, bottom) => setDrawn(entriesToDraw({ drawn: count, total: list.length, top: count ? top : top + SLOT_HEAD, bottom, height: ENTRY_HEIGHT })));
  }, [watcher, count, list.length]);
  const slot = TIME_SLOTS[props.slot];
  if (!count) {
    return <div ref={pending} className="calendar-slot" data-slot={slot.id} data-shown="false" style={{ height: SLOT_HEAD + list.length * ENTRY_HEIGHT }} />;
  }
  return (
    <div className="calendar-slot" data-slot={slot.id} data-shown="true">
      <div className="calendar-slot-head">
        <span>{list.length > 1 ? `${slot.label} · ${list.length}` : slot.label}</span>
        <button className="icon-button hover-only" aria-label={`Schedule a post for ${props.dateText} at ${SLOT_TIMES[props.slot]}`}
          onClick={() => props.onSchedule(new Date(day.getFullYear(), day.getMonth(), day.getDate(), slot.hour, slot.minute))}>+</button>
      </div>
      {(count < list.length ? list.slice(0, count) : list).map((entry) => <EntryCard key={entry.id} entry={entry} />)}
      {count < list.length ? <div ref={pending} className="calendar-slot-rest" style={{ height: (list.length - count) * ENTRY_HEIGHT }} /> : null}
    </div>
  );
});

// A day's slots stand as one box until the day comes near the screen.
const DayCell = memo(function DayCell(props: {
  day: Date;
  outside: boolean;
  today: boolean;
  slots: ReadonlyMap<SlotId, CalendarPost<ProjectItem>[]> | undefined;
  planned: ReadonlyMap<SlotId, number> | undefined;
  onSchedule: (at: Date | null) => void;
}) {
  const watcher = useContext(WatcherContext);
  const { day, slots, planned } = props;
  const [reached, setReached] = useState<ReadonlyMap<SlotId, number> | null>(watcher ? null : new Map());
  const open = reached !== null || Boolean(planned?.size);
  const pending = useCallback((node: HTMLDivElement | null) => {
    if (!node || !watcher || !slots) return undefined;
    return watcher.watch(node, (top, bottom) => {
      const gap = parseFloat(getComputedStyle(node.parentElement ?? node).rowGap) || 0;
      setReached(slotsOnScreen(slots, top, { screenBottom: bottom, gap, slotHead: SLOT_HEAD, entry: ENTRY_HEIGHT }).counts);
    });
  }, [watcher, slots]);
  const dateText = formatLongDate(day);
  let rest = null;
  if (slots && !open) {
    let height = 0;
    for (const list of slots.values()) height += SLOT_HEAD + list.length * ENTRY_HEIGHT;
    rest = <div ref={pending} className="calendar-day-rest" style={{ height: `calc(${height}px + ${slots.size - 1} * var(--day-gap))` }} />;
  }
  return (
    <div role="gridcell" data-day={dayKey(day)} className={`calendar-day${props.outside ? ' outside' : ''}${props.today ? ' today' : ''}`}>
      <div className="calendar-day-head">
        <span className="day-number">{day.getDate()}</span>
        {props.today ? <span className="chip">Today</span> : null}
        <button className="icon-button hover-only" aria-label={`Schedule a post for ${dateText}`}
          onClick={() => props.onSchedule(new Date(day.getFullYear(), day.getMonth(), day.getDate(), 12))}>+</button>
      </div>
      {slots && open ? TIME_SLOTS.map((slot, i) => {
        const list = slots.get(slot.id);
        return list ? <SlotBlock key={slot.id} slot={i} day={day} dateText={dateText} list={list}
          planned={Math.max(planned?.get(slot.id) ?? 0, reached?.get(slot.id) ?? 0)} onSchedule={props.onSchedule} /> : null;
      }) : rest}
    </div>
  );
});

const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

// The geometry of the grid on screen, read from the first day cell of a grid
// already there, this one showing the month before or another month's (the
// boxes of a day are the same in every month, and every grid starts at the
// same place).
function measureGrid(root: HTMLElement | null): GridGeometry | null {
  const grid = root?.classList.contains('calendar-grid') ? root : root?.querySelector<HTMLElement>('.calendar-grid');
  const day = grid?.querySelector<HTMLElement>('.calendar-day');
  const head = day?.firstElementChild;
  if (!grid || !day || !head) return null;
  const style = getComputedStyle(day);
  return {
    top: day.getBoundingClientRect().top, screenBottom: window.innerHeight,
    minDay: parseFloat(style.minHeight) || 0, dayPad: parseFloat(style.paddingTop) || 0, dayHead: head.getBoundingClientRect().height,
    gap: parseFloat(style.rowGap) || 0, rowGap: parseFloat(getComputedStyle(grid).rowGap) || 0, slotHead: SLOT_HEAD, entry: ENTRY_HEIGHT,
  };
}

// One month's grid: pure of any loading, so the benchmark can time it alone.
// Day cells are keyed by their date, so the days two months share keep their
// cells (and the slots they filled in) across a month switch.
export const CalendarGrid = memo(function CalendarGrid(props: {
  month: Date;
  entries: readonly CalendarPost<ProjectItem>[];
  filter: StatusFilter;
  shown: boolean;
  // The grids beside this one, to measure when this one is not laid out yet.
  stack: RefObject<HTMLDivElement | null>;
  onSchedule: (at: Date | null) => void;
}) {
  const days = useMemo(() => gridDays(props.month), [props.month]);
  const buckets = useMemo(() => bucketEntries(props.entries, gridRange(props.month), props.filter), [props.entries, props.month, props.filter]);
  const grid = useRef<HTMLDivElement>(null);
  // Drawn in this pass: the entries the geometry puts on screen. Whatever the
  // reckoning misses is drawn by the reveal after the commit.
  const planned = useMemo(() => {
    const at = measureGrid(grid.current ?? props.stack.current);
    return at ? entriesOnScreen(days, buckets, at) : new Map<string, Map<SlotId, number>>();
  }, [days, buckets]);
  const today = dayKey(new Date());
  const watcher = useWatcher();
  useLayoutEffect(() => watcher.reveal(), [watcher, days, buckets]);
  useLayoutEffect(() => {
    watcher.setActive(props.shown);
    if (props.shown) watcher.reveal();
  }, [watcher, props.shown]);
  return (
    <WatcherContext.Provider value={watcher}>
    <div ref={grid} className="calendar-grid" role="grid" aria-label={formatMonthTitle(props.month)}>
      {WEEKDAYS.map((d) => <div key={d} className="weekday" role="columnheader">{d}</div>)}
      {days.map((day) => {
        const key = dayKey(day);
        return <DayCell key={key} day={day} outside={day.getMonth() !== props.month.getMonth()} today={key === today}
          slots={buckets.get(key)} planned={planned.get(key)} onSchedule={props.onSchedule} />;
      })}
    </div>
    </WatcherContext.Provider>
  );
});

// Calls `run` once the page is idle; returns the cancel.
function whenIdle(run: () => void): () => void {
  const idle = globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  if (typeof idle.requestIdleCallback === 'function') {
    const id = idle.requestIdleCallback(run, { timeout: 1000 });
    return () => idle.cancelIdleCallback?.(id);
  }
  const timer = setTimeout(run, 50);
  return () => clearTimeout(timer);
}

type EntryList = readonly CalendarPost<ProjectItem>[];

// The shown month's grid and, mounted and laid out but hidden, the months
// either side of it: Previous and Next then show a grid laid out beforehand
// instead of building one. The hidden grids are made, brought up to date and
// dropped one at a time in idle time once the shown month has loaded; until
// then a switch builds its grid as it comes.
function CalendarMonths(props: { month: Date; entries: EntryList; filter: StatusFilter; settled: boolean; onSchedule: (at: Date | null) => void }) {
  const [views, setViews] = useState<MonthViews<EntryList>>(() => ({ shown: { month: props.month, entries: props.entries, filter: props.filter }, kept: [] }));
  const next = showView(views, { month: props.month, entries: props.entries, filter: props.filter });
  if (next !== views) setViews(next);
  useEffect(() => {
    if (!props.settled) return undefined;
    return whenIdle(() => setViews((v) => {
      const kept = keptMonthStep(v.shown, v.kept);
      return kept ? { shown: v.shown, kept } : v;
    }));
  }, [views, props.settled]);
  const stack = useRef<HTMLDivElement>(null);
  // In month order, so that no grid's nodes move when one comes or goes.
  const months: MonthView<EntryList>[] = [...next.kept, next.shown].sort((a, b) => a.month.getTime() - b.month.getTime());
  return (
    <div ref={stack} className="calendar-months">
      {months.map((view) => {
        const shown = view === next.shown;
        return (
          <fieldset key={view.month.getTime()} role="none" className={shown ? 'calendar-month shown' : 'calendar-month kept'}
            aria-hidden={shown ? undefined : true} disabled={!shown}>
            <CalendarGrid month={view.month} entries={view.entries} filter={view.filter} shown={shown} stack={stack} onSchedule={props.onSchedule} />
          </fieldset>
        );
      })}
    </div>
  );
}

export default function CalendarPage(props: {
  serverUrl: string;
  items: readonly ProjectItem[];
  onNavigate: (view: string) => void;
  onOpenSettings: () => void;
  prepareProject?: (item: ProjectItem) => Promise<PreparedProject>;
}) {
  const [month, setMonth] = useState(() => monthStart(new Date()));
  const [data, setData] = useState<CalendarData>({ posts: [], targets: [], accounts: [], tasks: [], channels: [] });
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [reload, setReload] = useState(0);
  const [filter, setFilter] = useState<StatusFilter>('all');
  const [selectOpen, setSelectOpen] = useState(false);
  const [preparing, setPreparing] = useState<string | null>(null);
  const [prepareError, setPrepareError] = useState('');
  const [startAt, setStartAt] = useState<Date | null>(null);
  const [prepared, setPrepared] = useState<PreparedProject | null>(null);
  const [scheduleOpen, setScheduleOpen] = useState(false);
  const range = useMemo(() => gridRange(month), [month]);
  const localLoaded = useRef(false);

  useEffect(() => {
    const abort = new AbortController();
    setLoading(true);
    setError('');
    const timeFrom = range.timeFrom.toISOString();
    const timeTo = range.timeTo.toISOString();
    const cloud = (async () => {
      const token = await currentAccessToken();
      if (!token) throw new Error('Sign in to sync the publishing calendar.');
      const endpoint = { baseUrl: props.serverUrl, token };
      const [posts, targets, accounts] = await Promise.all([
        listPosts(endpoint, { timeFrom, timeTo, includeMetrics: false, limit: 200 }, abort.signal),
        listAllTargets(endpoint, { timeFrom, timeTo }, abort.signal),
        listSocialAccounts(endpoint, undefined, abort.signal),
      ]);
      return { posts: posts?.posts ?? [], targets, accounts: accounts?.accounts ?? [] };
    })();
    // Each part is drawn as it comes: the local store answers at once while the
    // cloud part waits for the session's lock and the network. The page's first
    // local answer is drawn before the browser's next frame, so the month is
    // not painted empty between the answer and its entries; later answers
    // (a month switch, a refresh) find the grid drawn and wait their turn.
    const local = publishingCommands.loadState().then(asPublishingState).then(
      (state) => {
        if (abort.signal.aborted) return;
        const update = () => setData((d) => ({ ...d, tasks: state.tasks, channels: state.youtubeAccounts }));
        if (localLoaded.current) update();
        else flushSync(update);
        localLoaded.current = true;
      },
      () => { if (!abort.signal.aborted) setData((d) => ({ ...d, tasks: [], channels: [] })); });
    const remote = cloud.then(
      (part) => { if (!abort.signal.aborted) setData((d) => ({ ...d, ...part })); },
      (failure: unknown) => {
        if (abort.signal.aborted) return;
        setError(errorMessage(failure));
        setData((d) => (d.posts.length || d.targets.length || d.accounts.length ? { ...d, posts: [], targets: [], accounts: [] } : d));
      });
    void Promise.all([local, remote]).then(() => { if (!abort.signal.aborted) setLoading(false); });
    return () => abort.abort();
  }, [range, props.serverUrl, reload]);

  // A reload that brings the same posts keeps the entries, so the grid stays.
  const merged = useRef<readonly CalendarPost<ProjectItem>[]>([]);
  const entries = useMemo(() => (merged.current = reuseEntries(merged.current, mergeEntries({ ...data, itemOf: itemFinder(props.items) }))),
    [data, props.items]);
  const counts = useMemo(() => countByTab(entries, range), [entries, range]);
  const completed = useMemo(() => props.items.filter((i) => i.status === 'completed'), [props.items]);
  const [zone] = useState(() => Intl.DateTimeFormat().resolvedOptions().timeZone || 'Local time');

  const openSelection = useCallback((at: Date | null) => {
    setStartAt(at);
    setPrepareError('');
    setSelectOpen(true);
  }, []);

  const choose = async (item: ProjectItem) => {
    if (!item.localTask.localId) { setPrepareError('This project is not available on this device yet. Open it once to download the editable results.'); return; }
    if (!props.prepareProject) { setPrepareError('Project scheduling is unavailable in this preview.'); return; }
    setPreparing(item.id);
    setPrepareError('');
    try {
      const project = await props.prepareProject(item);
      setPrepared(project);
      setSelectOpen(false);
      setScheduleOpen(true);
    } catch (failure) {
      setPrepareError(errorMessage(failure));
    } finally {
      setPreparing(null);
    }
  };

  return (
    <WorkspaceChrome activeView="calendar" onNavigate={props.onNavigate} onOpenSettings={props.onOpenSettings}>
      <div className="calendar-page">
        <header className="calendar-header">
          <div>
            <h1>{formatMonthTitle(month)} <button className="icon-button" aria-label="Schedule new posts" onClick={() => openSelection(null)}><Plus size={18} aria-hidden /></button></h1>
            <p className="muted">{postsInViewText(counts.all, zone)}</p>
          </div>
          <div className="tabs" role="tablist" aria-label="Post status">
            {STATUS_TABS.map((tab) => (
              <button key={tab.id} role="tab" aria-selected={filter === tab.id} className="tab" data-state={filter === tab.id ? 'active' : 'inactive'} onClick={() => setFilter(tab.id)}>
                {tab.label} <span className="chip">{counts[tab.id]}</span>
              </button>
            ))}
          </div>
          <div className="calendar-nav">
            <button className="icon-button" aria-label="Refresh publishing calendar" disabled={loading} onClick={() => setReload((n) => n + 1)}>
              <RefreshCw size={16} aria-hidden className={loading ? 'spin' : ''} />
            </button>
            <button className="btn btn-small" aria-label="Previous month" onClick={() => setMonth((m) => addMonths(m, -1))}>‹</button>
            <button className="btn btn-small" onClick={() => setMonth(monthStart(new Date()))}>Today</button>
            <button className="btn btn-small" aria-label="Next month" onClick={() => setMonth((m) => addMonths(m, 1))}>›</button>
          </div>
        </header>
        {error ? (
          <InlineNotice compact tone={error.startsWith('Sign in') ? 'info' : 'warning'}
            title={error.startsWith('Sign in') ? 'Sign in to load your calendar' : 'Publishing calendar is temporarily unavailable'}
            text={error} action={<button className="btn btn-small" onClick={() => setReload((n) => n + 1)}>Retry</button>} />
        ) : null}
        <div className="calendar-scroll">
          <CalendarMonths month={month} entries={entries} filter={filter} settled={!loading} onSchedule={openSelection} />
        </div>
      </div>
      <Dialog.Root open={selectOpen} onOpenChange={(next) => { if (!preparing) setSelectOpen(next); }}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog project-select-dialog">
            <button className="icon-button dialog-close" aria-label="Close project selection" disabled={preparing !== null} onClick={() => setSelectOpen(false)}><X size={16} aria-hidden /></button>
            <Dialog.Title className="dialog-title">Select a project</Dialog.Title>
            <Dialog.Description className="dialog-description">Choose the project that contains the clips you want to publish.</Dialog.Description>
            {prepareError ? <InlineNotice compact tone="error" title="Could not load this project" text={prepareError} /> : null}
            {!completed.length ? (
              <div className="empty-state"><strong>No completed projects yet</strong><p className="muted">Finish a highlight project before scheduling posts.</p></div>
            ) : (
              <div className="project-select-grid">
                {completed.map((item) => (
                  <button key={item.id} className="project-select-card" disabled={preparing !== null} onClick={() => void choose(item)}>
                    <span className="project-select-cover">
                      <ProjectKeyframeCover localTask={item.localTask} />
                      <span className="chip">{item.localTask.localId ? 'Clips' : 'Cloud only'}</span>
                      {preparing === item.id ? <Loader2 size={18} className="spin" aria-label="Loading clips" /> : null}
                    </span>
                    <strong>{baseTitle(item.title)}</strong>
                    <span className="muted">{item.message || 'Highlights ready'}</span>
                  </button>
                ))}
              </div>
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {prepared ? (
        <ScheduleDialog
          open={scheduleOpen}
          initialStep="select"
          projectId={prepared.projectId}
          localId={prepared.localId}
          clips={prepared.clips}
          videoSrc={prepared.videoSrc}
          serverUrl={props.serverUrl}
          startAt={startAt}
          onOpenChange={setScheduleOpen}
          onSelectionBack={() => { setScheduleOpen(false); setSelectOpen(true); }}
          onManageAccounts={() => { setScheduleOpen(false); props.onNavigate('social'); }}
          onScheduled={(tasks) => {
            setData((d) => ({ ...d, tasks: [...d.tasks.filter((t) => t.sourceProjectId !== prepared.projectId), ...tasks] }));
            setReload((n) => n + 1);
          }}
        />
      ) : null}
    </WorkspaceChrome>
  );
}
