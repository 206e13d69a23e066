// The project library: the source panel with its drop zone, status tabs,
// search, the card grid with paging, and per-project actions.
import * as Tabs from '@radix-ui/react-tabs';
import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { invoke, isDesktopShell } from '../bridge/shell';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { Glyph } from '../components/Glyph';
import { errorMessage } from '../lib/errors';
import { PROJECTS_VIEW_KEY } from '../lib/storedKeys';
import { ViewModeToggle } from '../onboarding/ViewModeToggle';
import { useViewModePreference } from '../onboarding/viewMode';
import type { ClipRenderState } from '../shared/records';
import { displayFileName, recognitionModeLabel } from '../shared/taskLabels';
import {
  CATEGORIES, cardPresentation, cardResults, categoryOf, displayTitle, isActiveStatus, matchesFilter, pageButtons, pageCount,
  PAGE_SIZE, renderCounts, searchText, sourceNote, TimeLeftTracker, timeLeftLabel, timeLeftTitle, type Category, type LibraryStats, type ProjectItem,
} from './model';
import { ProjectKeyframeCover } from './ProjectKeyframeCover';

export type LibraryPageProps = {
  items: ProjectItem[];
  clipRenderStates: ClipRenderState[];
  deletingTaskIds: ReadonlySet<string>;
  selectedPaths: string[];
  pageError: string;
  pageHint: string;
  dropActive: boolean;
  onDropActiveChange: (active: boolean) => void;
  onBrowserDrop: (paths: string[]) => void;
  onChooseVideo: () => void;
  onStartTask: () => void;
  onPathChange: (path: string) => void;
  onOpenSettings: () => void;
  onTrySample?: () => void;
  onNavigate: (view: string) => void;
  onOpenTask: (item: ProjectItem) => void;
  onDeleteTask: (item: ProjectItem) => void;
  onResumeTask: (item: ProjectItem) => void;
  onWarmTask: () => void;
};

const EMPTY_STATES: ClipRenderState[] = [];
// The recent progress of each running task, kept across the page's visits.
const timeLeft = new TimeLeftTracker();
type Entry = { item: ProjectItem; category: Exclude<Category, 'all'>; text: string };
// Category and search text of items without render states, kept per item.
const plainEntries = new WeakMap<ProjectItem, Entry>();

type CardProps = {
  item: ProjectItem;
  states: ClipRenderState[];
  stats?: LibraryStats;
  // The page's time for a running card, 0 for the others: a tick leaves them be.
  now: number;
  deleting: boolean;
  actions: Pick<LibraryPageProps, 'onOpenTask' | 'onDeleteTask' | 'onResumeTask' | 'onWarmTask'> & { onReveal: (item: ProjectItem) => void };
};

const ProjectCard = memo(function ProjectCard({ item, states, stats, now, deleting, actions }: CardProps) {
  const counts = renderCounts(states);
  const look = cardPresentation(item, counts, deleting, stats?.clipCount);
  const results = cardResults(item, counts, stats);
  const task = item.localTask;
  const sample = task.projectOrigin === 'sample';
  const fileName = task.sourceVideoPath ? displayFileName(task.sourceVideoPath) : '';
  return (
    <article
      className={`project-card tone-${look.tone}`}
      data-project-id={item.id}
      data-status={item.status}
      data-project-origin={task.projectOrigin ?? undefined}
      data-onboarding-target={sample ? 'sample-project' : undefined}
      onPointerEnter={deleting ? undefined : actions.onWarmTask}
    >
      <button className="card-open" disabled={deleting} onClick={() => actions.onOpenTask(item)} onFocus={actions.onWarmTask}
        aria-label={`Open ${displayTitle(item.title)}`}>
        {task.sourceVideoPath ? (
          <ProjectKeyframeCover localTask={task} />
        ) : (
          <div className="project-cover placeholder-collage">{[0, 1, 2, 3, 4].map((i) => <div key={i} className="cover-frame empty" />)}</div>
        )}
        <span className="status-badge" data-testid="card-overlay">{look.overlay}</span>
        {look.progress !== null ? (
          <span className="progress-track" aria-hidden><span className="progress-fill" style={{ width: `${Math.round(look.progress * 100)}%` }} /></span>
        ) : null}
      </button>
      <div className="card-body">
        <div className="card-title-row">
          <h3 className="card-title" title={item.title}>{displayTitle(item.title)}</h3>
          {sample ? <span className="chip">Sample</span> : task.llmMode ? <span className="chip">{recognitionModeLabel(task.llmMode)}</span> : null}
        </div>
        <p className="card-meta" data-testid="card-meta">{look.meta}</p>
        {item.status === 'failed' && item.error ? <p className="card-error" data-testid="card-error">{item.error}</p> : null}
        <div className="card-results">
          <span title="Highlight clips found"><Glyph name="film" size={14} /> {results.clips}</span>
          <span title={results.renderedTitle}><Glyph name="play" size={14} /> {results.rendered}</span>
        </div>
        <div className="card-source">
          {task.sourceVideoPath ? (
            <span>{fileName} · <span className="muted">{sourceNote(stats)}</span></span>
          ) : (
            <span title="This project is not available locally">Server source · <span className="muted">Cloud project</span></span>
          )}
          {isActiveStatus(item.status) && !deleting ? (
            <span className="time-left" title={timeLeftTitle(task)} data-testid="time-left">{timeLeftLabel(task, now, timeLeft)}</span>
          ) : null}
        </div>
        <div className="card-actions">
          {item.canContinue && !deleting ? (
            <button className="btn btn-small" onClick={() => actions.onResumeTask(item)}><Glyph name="rotate-ccw" size={14} /> Continue task</button>
          ) : null}
          {task.sourceVideoPath && !deleting ? (
            <button className="icon-button" aria-label={`Show ${fileName} in folder`} title={`Show ${fileName} in folder`} onClick={() => actions.onReveal(item)}>
              <Glyph name="folder-search" size={16} />
            </button>
          ) : null}
          {sample ? null : (
            <button className="icon-button danger" aria-label="Delete project" title="Delete project" disabled={deleting} onClick={() => actions.onDeleteTask(item)}>
              <Glyph name="trash-2" size={16} />
            </button>
          )}
        </div>
      </div>
    </article>
  );
});

// The field's text is the browser's own, so a keystroke renders nothing and
// its frame paints at once; the list follows as a transition. Made again (the
// list emptied and refilled), it starts from the search the list still applies.
const SearchField = memo(function SearchField({ search, onSearch }: { search: string; onSearch: (text: string) => void }) {
  const [initial] = useState(search);
  return (
    <label className="search">
      <Glyph name="search" size={16} />
      <input type="search" placeholder="Search projects" aria-label="Search projects" defaultValue={initial} onChange={(e) => {
        const next = e.target.value;
        startTransition(() => onSearch(next));
      }} />
    </label>
  );
});

export function LibraryPage(props: LibraryPageProps) {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState<Category>('all');
  const [page, setPage] = useState(1);
  const [stats, setStats] = useState<Record<string, LibraryStats>>({});
  const [now, setNow] = useState(() => Date.now());
  const [revealError, setRevealError] = useState('');
  const [viewMode, setViewMode] = useViewModePreference(PROJECTS_VIEW_KEY, 'grid');
  const gridTop = useRef<HTMLDivElement>(null);

  const statesByTask = useMemo(() => {
    const map = new Map<string, ClipRenderState[]>();
    for (const state of props.clipRenderStates) {
      const list = map.get(state.localId);
      if (list) list.push(state);
      else map.set(state.localId, [state]);
    }
    return map;
  }, [props.clipRenderStates]);

  const categorised = useMemo(
    () => props.items.map((item) => {
      const states = statesByTask.get(item.id) ?? EMPTY_STATES;
      const known = states === EMPTY_STATES ? plainEntries.get(item) : undefined;
      if (known) return known;
      const cat = categoryOf(item, renderCounts(states));
      const entry = { item, category: cat, text: searchText(item, cat) };
      if (states === EMPTY_STATES) plainEntries.set(item, entry);
      return entry;
    }),
    [props.items, statesByTask],
  );
  const counts = useMemo(() => {
    const c: Record<Category, number> = { all: categorised.length, processing: 0, ready: 0, attention: 0 };
    for (const { category: cat } of categorised) c[cat] += 1;
    return c;
  }, [categorised]);
  const filtered = useMemo(
    () => categorised.filter(({ item, category: cat, text }) => matchesFilter(item, cat, category, search, text)).map(({ item }) => item),
    [categorised, category, search],
  );
  const pages = pageCount(filtered.length);
  const firstId = props.items[0]?.id;
  useEffect(() => setPage(1), [search, category, firstId]);
  const current = Math.min(page, pages);
  const shown = filtered.slice((current - 1) * PAGE_SIZE, current * PAGE_SIZE);

  const anyActive = useMemo(() => props.items.some((item) => isActiveStatus(item.status)), [props.items]);
  const refreshStats = useCallback(() => {
    if (!isDesktopShell()) return;
    invoke('get_project_library_stats').then(
      (answer) => {
        if (!answer) return;
        const map: Record<string, LibraryStats> = {};
        for (const entry of answer) map[entry.localId] = entry;
        setStats(map);
      },
      () => {},
    );
  }, []);
  // A task's clip count and source length come with its analysis: the
  // statistics are fetched again whenever a task event changes a status.
  const statuses = useMemo(() => props.items.map((item) => `${item.id}:${item.status}`).join('\n'), [props.items]);
  useEffect(() => refreshStats(), [refreshStats, statuses]);
  useEffect(() => {
    if (!anyActive) return;
    // Renewed when a task becomes active after a while; not on mount, where
    // the first render's time is fresh.
    setNow((last) => (Date.now() - last < 1000 ? last : Date.now()));
    const timer = setInterval(() => {
      setNow(Date.now());
      refreshStats();
    }, 30_000);
    return () => clearInterval(timer);
  }, [anyActive, refreshStats]);

  const changePage = (next: number) => {
    setPage(next);
    requestAnimationFrame(() => gridTop.current?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
  };
  const onReveal = useCallback(async (item: ProjectItem) => {
    setRevealError('');
    try {
      await invoke('reveal_task_source', { localId: item.id });
    } catch (error) {
      setRevealError(errorMessage(error));
    }
  }, []);
  const actions = useMemo(
    () => ({ onOpenTask: props.onOpenTask, onDeleteTask: props.onDeleteTask, onResumeTask: props.onResumeTask, onWarmTask: props.onWarmTask, onReveal }),
    [props.onOpenTask, props.onDeleteTask, props.onResumeTask, props.onWarmTask, onReveal],
  );

  const zoneDrag = (active: boolean) => (event: DragEvent) => {
    event.preventDefault();
    props.onDropActiveChange(active);
  };
  const onZoneDrop = (event: DragEvent) => {
    event.preventDefault();
    props.onDropActiveChange(false);
    if (isDesktopShell()) return;
    const files = [...event.dataTransfer.files].map((f) => (f as File & { path?: string }).path ?? '').filter(Boolean);
    const text = event.dataTransfer.getData('text/plain').trim();
    props.onBrowserDrop(files.length ? files : text ? [text] : []);
  };

  const selected = props.selectedPaths;
  const message = props.pageError || revealError;
  const n = props.items.length;
  const first = filtered.length ? (current - 1) * PAGE_SIZE + 1 : 0;
  const last = Math.min(current * PAGE_SIZE, filtered.length);
  const categoryName = CATEGORIES.find(([c]) => c === category)?.[1].toLowerCase() ?? category;

  return (
    <WorkspaceChrome activeView="clips" onNavigate={props.onNavigate} onOpenSettings={props.onOpenSettings}>
      <div className="library">
        <header className="page-heading">
          <div>
            <h1>Projects</h1>
            <p className="muted">Your source videos, analysis jobs, highlight clips, and local renders.</p>
          </div>
          <span className="count" data-testid="project-count">{n === 1 ? '1 project' : `${n} projects`}</span>
        </header>

        <section className="source-panel" aria-label="Add a video source" data-onboarding-target="add-source">
          <div className="source-heading">
            <h2>Add a source</h2>
            <p className="muted">Start a project with a video from this device.</p>
          </div>
          <div className="source-tabs" role="tablist">
            {props.onTrySample ? <button role="tab" aria-selected={false} className="source-tab" onClick={props.onTrySample}>Sample Project</button> : null}
            <button role="tab" aria-selected className="source-tab selected">Local file</button>
            <button role="tab" aria-selected={false} className="source-tab" disabled title="Paste a video URL — coming soon">Paste URL <span className="chip">Soon</span></button>
          </div>
          <div
            className={`drop-zone${props.dropActive ? ' drop-active' : ''}${selected.length ? ' selected' : ''}`}
            data-drop-active={props.dropActive ? 'true' : 'false'}
            onDragEnter={zoneDrag(true)}
            onDragOver={zoneDrag(true)}
            onDragLeave={zoneDrag(false)}
            onDrop={onZoneDrop}
          >
            {selected.length === 0 ? (
              <button className="picker" onClick={props.onChooseVideo}>
                <Glyph name="upload" size={22} />
                <strong>Choose a local video</strong>
                <span className="muted">or drag and drop a video here</span>
              </button>
            ) : (
              <div className="selection" data-testid="selection">
                <div>
                  <strong data-testid="selection-name">{selected.length === 1 ? displayFileName(selected[0]) : `${selected.length} videos selected`}</strong>
                  <div className="muted">
                    {selected.length === 1 ? 'Local file selected' : `${displayFileName(selected[0])} and ${selected.length - 1} more · processed one at a time`}
                  </div>
                </div>
                <div className="selection-actions">
                  <button className="btn btn-ghost" onClick={props.onChooseVideo}>Replace</button>
                  <button className="icon-button" aria-label="Remove selected videos" onClick={() => props.onPathChange('')}><Glyph name="x" size={16} /></button>
                  <button className="btn btn-primary" onClick={props.onStartTask}>✦ {selected.length > 1 ? `Queue ${selected.length} videos` : 'Generate clips'}</button>
                </div>
              </div>
            )}
          </div>
        </section>

        {message ? <p className="message-line error" role="alert" data-testid="page-error">{message}</p>
          : props.pageHint ? <p className="message-line">{props.pageHint}</p> : null}

        <div className="library-toolbar">
          <Tabs.Root value={category} onValueChange={(v) => setCategory(v as Category)}>
            <Tabs.List className="tabs" aria-label="Project status">
              {CATEGORIES.map(([value, label]) => (
                <Tabs.Trigger key={value} value={value} className="tab">{label} <span className="tab-count">{counts[value]}</span></Tabs.Trigger>
              ))}
            </Tabs.List>
          </Tabs.Root>
          {n > 0 ? (
            <div className="toolbar-tools">
              <SearchField search={search} onSearch={setSearch} />
              <ViewModeToggle value={viewMode} onValueChange={setViewMode} label="Project view" />
            </div>
          ) : null}
        </div>

        <div ref={gridTop} />
        {n === 0 ? (
          <div className="empty-state">
            <h2>No projects yet</h2>
            <p className="muted">Your projects will appear here.</p>
            <button className="btn btn-primary" onClick={props.onChooseVideo}>Choose video</button>
          </div>
        ) : filtered.length === 0 ? (
          <div className="empty-state">
            {search.trim() ? (
              <><h2>No matching projects</h2><p className="muted">Try a different project name or status.</p></>
            ) : (
              <><h2>No {categoryName} projects</h2><p className="muted">Choose another status to continue browsing.</p></>
            )}
          </div>
        ) : (
          <div className={`project-grid view-${viewMode}`} aria-label="Projects" role="list">
            {shown.map((item) => (
              <ProjectCard
                key={item.id}
                item={item}
                states={statesByTask.get(item.id) ?? EMPTY_STATES}
                stats={stats[item.id]}
                now={isActiveStatus(item.status) ? now : 0}
                deleting={props.deletingTaskIds.has(item.id)}
                actions={actions}
              />
            ))}
          </div>
        )}

        {pages > 1 ? (
          <nav className="pagination" aria-label="Project pages">
            <span className="muted">{first}–{last} of {filtered.length}</span>
            <button className="icon-button" aria-label="Previous page" disabled={current === 1} onClick={() => changePage(current - 1)}><Glyph name="chevron-left" size={16} /></button>
            {pageButtons(current, pages).map((p, i) =>
              p === '…' ? <span key={`gap-${i}`} className="page-gap">…</span> : (
                <button key={p} className={`page-button${p === current ? ' current' : ''}`} aria-current={p === current ? 'page' : undefined} onClick={() => changePage(p)}>{p}</button>
              ),
            )}
            <button className="icon-button" aria-label="Next page" disabled={current === pages} onClick={() => changePage(current + 1)}><Glyph name="chevron-right" size={16} /></button>
          </nav>
        ) : null}
      </div>
    </WorkspaceChrome>
  );
}

