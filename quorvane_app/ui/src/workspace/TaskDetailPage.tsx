// The project workbench: one analysed video's highlight clips by render
// state, with previews, render selection, live render tracking, thumbnails,
// reveal, export and reload. Rendering runs in the back end; this page only
// asks for it and follows the render queue's events.
import { ChevronRight, Clapperboard, Film } from 'lucide-react';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { assetUrl, invoke, isDesktopShell } from '../bridge/shell';
import { usePlaybackUrls } from '../bridge/usePlaybackUrl';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { useFeedback } from '../feedback/FeedbackProvider';
import { displayErrorText, errorMessage, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import { readStored, writeStored } from '../lib/storage';
import { useViewModePreference } from '../onboarding/viewMode';
import { ViewModeToggle } from '../onboarding/ViewModeToggle';
import type { ArtifactBundle, ClipRenderState, ClipTask } from '../shared/records';
import { displayFileName, noClipsReason, progressFraction, statusLabel, strategyLabel } from '../shared/taskLabels';
import { ClipCard } from '../tasks/ClipCard';
import {
  autoRenderKey, collectionCounts, entriesOf, initialCollection, itemsToRequest, nextPageSize, pruneSelection,
  readSortOrder, renderableIds, allSelected, renderQueuedText, runThumbnailBatches, sortClips, summaryLine,
  thumbnailItems, thumbnailMemory, toggleSelectAll, PAGE_STEP, SORT_LABELS, SORT_STORAGE_KEY,
  type ClipEntry, type SortOrder,
} from '../tasks/clipPage';
import {
  autoRenderSelection, bundleHighlights, bundleSegments, bundleSessions, clipLifecycle, segmentFor, shareCopyOf,
  type ClipCollection,
} from '../tasks/clipRules';
import { useShellListener } from './useShellListener';

const NOTES: Record<ClipCollection, [string, string]> = {
  rendered: ['Final videos.', ' Review, edit, or export these clips.'],
  rendering: ['Rendering in the background.', ' Finished clips move to Rendered automatically.'],
  original: ['Source clips with an edit plan.', ' Select one or more clips to render final videos.'],
};

function pageTitle(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export default function TaskDetailPage(props: {
  task: ClipTask;
  artifacts: ArtifactBundle | null;
  onBack: () => void;
  onNavigate: (view: string) => void;
  onRefreshArtifacts?: () => Promise<void>;
  onOpenEditor?: (clipId: string, title: string) => void;
  onPublishClip?: (clipId: string) => void;
}) {
  const { task, artifacts } = props;
  const feedback = useFeedback();
  const inShell = isDesktopShell();
  const localId = task.localId;
  const fileName = displayFileName(task.sourceVideoPath);
  const title = pageTitle(fileName) || fileName;
  const strategy = task.candidateStrategy ? strategyLabel(task.candidateStrategy) : null;

  const [states, setStates] = useState<Map<string, ClipRenderState>>(new Map());
  const [loadedFor, setLoadedFor] = useState<string | null>(inShell ? null : localId);
  const [sourceUrl, setSourceUrl] = useState('');
  const [sourceError, setSourceError] = useState('');
  const [tab, setTab] = useState<ClipCollection>('rendered');
  const [sort, setSortState] = useState<SortOrder>(() => readSortOrder(readStored(SORT_STORAGE_KEY)));
  const [viewMode, setViewMode] = useViewModePreference('quorvane.project-clips-view-v2', 'list');
  const [pageSize, setPageSize] = useState(PAGE_STEP);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [thumbs, setThumbs] = useState<Record<string, string>>(() => thumbnailMemory.get(localId));
  const versions = useRef(new Map<string, string>());
  const [activeKey, setActiveKey] = useState<string | null>(null);
  const [playingKey, setPlayingKey] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [statusText, setStatusText] = useState('');
  const tabChosenFor = useRef<string | null>(null);
  const lastAutoKey = useRef<string | null>(null);

  const replaceStates = useCallback((list: ClipRenderState[] | undefined) => {
    setStates(new Map((list ?? []).map((s) => [s.clipId, s])));
  }, []);

  // Render-state map: events first, then the full list replaces it.
  useShellListener<ClipRenderState>('clip-render-state', (payload) => {
    if (payload?.localId !== localId) return;
    setStates((prev) => new Map(prev).set(payload.clipId, payload));
  }, { enabled: inShell, retry: true, source: 'clip-render', deps: [localId] });
  useEffect(() => {
    if (!inShell) { setStates(new Map()); setLoadedFor(localId); return; }
    let gone = false;
    setLoadedFor(null);
    invoke('get_clip_render_states', { localId }).then(
      (list) => { if (!gone) { replaceStates(list); setLoadedFor(localId); } },
      (error) => {
        if (gone) return;
        setLoadedFor(localId);
        log('warn', 'clip-render', `failed to load clip render states local_id=${localId}`, errorTextForLog(error));
      },
    );
    return () => { gone = true; };
  }, [inShell, localId, replaceStates]);

  // Source playback URL.
  useEffect(() => {
    if (!inShell) { setSourceUrl(''); setSourceError(''); return; }
    let gone = false;
    invoke('resolve_playback_video_path', { localId }).then(
      (answer) => {
        if (gone) return;
        const text = answer ?? '';
        setSourceUrl(text.startsWith('http://127.0.0.1:') ? text : text ? assetUrl(text) : '');
        setSourceError('');
      },
      () => { if (!gone) { setSourceUrl(''); setSourceError('Cannot preview: source video file not found.'); } },
    );
    return () => { gone = true; };
  }, [inShell, localId, task.sourceVideoPath]);

  const highlights = useMemo(() => bundleHighlights(artifacts), [artifacts]);
  const segments = useMemo(() => bundleSegments(artifacts), [artifacts]);
  const sessions = useMemo(() => bundleSessions(artifacts), [artifacts]);
  const sourceAvailable = sourceUrl !== '';
  const entries = useMemo(() => entriesOf(highlights, (clipId) => clipLifecycle(states.get(clipId), {
    sourceAvailable, localProject: true, editorAvailable: !!props.onOpenEditor,
  })), [highlights, states, sourceAvailable, props.onOpenEditor]);
  const counts = useMemo(() => collectionCounts(entries), [entries]);
  const sorted = useMemo(() => sortClips(entries.filter((e) => e.lifecycle.collection === tab), sort), [entries, tab, sort]);
  const shown = useMemo(() => sorted.slice(0, pageSize), [sorted, pageSize]);
  // Rendered masters play from the playback server, as the source does.
  const masterUrls = usePlaybackUrls(shown.map((e) => e.lifecycle.masterPath), 'clip-preview');

  useEffect(() => { setPageSize(PAGE_STEP); }, [artifacts, tab, sort]);
  useEffect(() => { setActiveKey(null); setPlayingKey(null); }, [artifacts]);
  useEffect(() => { setSelection((prev) => (prev.size ? pruneSelection(prev, entries) : prev)); }, [entries]);

  // First tab once per project, when both the bundle and the states are in.
  useEffect(() => {
    if (!artifacts || loadedFor !== localId || tabChosenFor.current === localId) return;
    tabChosenFor.current = localId;
    setTab(initialCollection(counts));
    setSelection(new Set());
  }, [artifacts, loadedFor, localId, counts]);

  // Automatic render request, once per selection.
  useEffect(() => {
    if (!inShell || !artifacts || task.productionPreferences?.autoRender === false) return;
    const ids = autoRenderSelection(highlights, task.productionPreferences?.autoRenderStrategy ?? 'auto');
    if (!ids.length) return;
    const key = autoRenderKey(localId, ids);
    if (lastAutoKey.current === key) return;
    lastAutoKey.current = key;
    invoke('enqueue_clip_renders', { request: { localId, clipIds: ids, force: false } }).then(
      replaceStates,
      (error) => log('warn', 'clip-render', `failed to enqueue automatic renders local_id=${localId}`, errorTextForLog(error)),
    );
  }, [inShell, artifacts, highlights, localId, task.productionPreferences, replaceStates]);

  // Thumbnails of the shown cards, 12 per request, reusing remembered paths.
  useEffect(() => {
    if (!inShell || !shown.length) return;
    let gone = false;
    const remembered = thumbnailMemory.get(localId);
    setThumbs(remembered);
    const items = itemsToRequest(thumbnailItems(shown, states, task.sourceVideoPath, task.updatedAt), remembered, versions.current);
    runThumbnailBatches({
      localId, items, cancelled: () => gone,
      request: async (batch) => (await invoke('ensure_task_thumbnails', { request: { localId, items: batch } })) ?? [],
      warn: (message, detail) => log('warn', 'thumbnail', message, detail),
      onPaths: (paths, newVersions) => {
        for (const [k, v] of Object.entries(newVersions)) versions.current.set(k, v);
        thumbnailMemory.merge(localId, paths);
        setThumbs((prev) => ({ ...prev, ...paths }));
      },
    }).catch((error) => { if (!gone) log('warn', 'thumbnail', `clip cover generation failed local_id=${localId}`, errorTextForLog(error)); });
    return () => { gone = true; };
  }, [inShell, shown, states, localId, task.sourceVideoPath, task.updatedAt]);

  const onThumbnailError = useCallback((key: string, path: string) => {
    log('warn', 'thumbnail', `clip cover image failed to load local_id=${localId || 'unknown'}`, path);
    thumbnailMemory.remove(localId, key);
    setThumbs((prev) => { const next = { ...prev }; delete next[key]; return next; });
  }, [localId]);

  const renderSelected = useCallback(async () => {
    const ids = sorted.filter((e) => selection.has(e.clipId) && e.lifecycle.canRender).map((e) => e.clipId);
    if (!ids.length) return;
    setStatusText('');
    try {
      replaceStates(await invoke('enqueue_clip_renders', { request: { localId, clipIds: ids, force: false } }));
      feedback.notify({ tone: 'success', title: 'Added to render queue', description: renderQueuedText(ids.length) });
      setSelection(new Set());
    } catch (error) {
      feedback.notify({ tone: 'error', title: 'Failed to add to render queue', description: errorMessage(error) });
    }
  }, [sorted, selection, localId, replaceStates, feedback]);

  const onReveal = useCallback(async (clipId: string) => {
    setStatusText('');
    try {
      await invoke('reveal_rendered_clip', { localId, clipId });
    } catch (error) {
      setStatusText(displayErrorText(error));
      feedback.notifyError('Failed to show rendered clip', error);
    }
  }, [localId, feedback]);

  const onExport = useCallback(async (clipId: string, exact: boolean) => {
    const entry = entries.find((e) => e.clipId === clipId);
    if (!entry) return;
    setStatusText('');
    try {
      const outputDir = await invoke<string | null>('plugin:dialog|open', { options: { directory: true, multiple: false, title: 'Choose where to export the clip' } });
      if (!outputDir || typeof outputDir !== 'string') return;
      const written = exact
        ? await invoke('export_highlight_clip', { request: {
          sourceVideoPath: task.sourceVideoPath, outputDir, startSec: Number(entry.highlight.start_sec ?? 0),
          endSec: Number(entry.highlight.end_sec ?? entry.highlight.start_sec ?? 0), highlightId: clipId,
          highlight: entry.highlight, editingSegment: segmentFor(entry.highlight, entry.index, segments),
        } })
        : await invoke('export_rendered_clip', { request: { localId, clipId, outputDir, fileName: '' } });
      feedback.notify({ tone: 'success', title: 'Clip exported', description: typeof written === 'string' ? written : outputDir });
    } catch (error) {
      setStatusText(displayErrorText(error));
      feedback.notifyError('Failed to export clip', error);
    }
  }, [entries, segments, task.sourceVideoPath, localId, feedback]);

  const onRefresh = useCallback(async () => {
    if (!props.onRefreshArtifacts) return;
    setRefreshing(true);
    try {
      await props.onRefreshArtifacts();
      feedback.notify({ tone: 'success', title: 'Analysis results reloaded', description: 'Reloaded saved analysis results.' });
    } catch (error) {
      feedback.notifyError('Failed to refresh analysis results', error);
    } finally {
      setRefreshing(false);
    }
  }, [props.onRefreshArtifacts, feedback]);

  const onToggleSelected = useCallback((clipId: string) => setSelection((prev) => {
    const next = new Set(prev);
    if (!next.delete(clipId)) next.add(clipId);
    return next;
  }), []);
  const onPlaybackStart = useCallback((key: string) => { setActiveKey(key); setPlayingKey(key); }, []);
  const onPlaybackStop = useCallback((key: string) => setPlayingKey((k) => (k === key ? null : k)), []);
  const onRevealClip = useCallback((id: string) => void onReveal(id), [onReveal]);
  const onExportClip = useCallback((id: string, exact: boolean) => void onExport(id, exact), [onExport]);
  const onRefreshClick = useCallback(() => void onRefresh(), [onRefresh]);

  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const watcher = new IntersectionObserver((seen) => {
      if (seen.some((s) => s.isIntersecting)) setPageSize((n) => nextPageSize(n, sorted.length));
    }, { rootMargin: '120px 0px 120px 0px' });
    watcher.observe(el);
    return () => watcher.disconnect();
  }, [sorted.length, shown.length]);

  const chrome = (body: ReactNode) => (
    <WorkspaceChrome activeView="clips" onNavigate={props.onNavigate} onOpenSettings={() => props.onNavigate('settings')} onBack={props.onBack}>
      <section className="page task-detail">{body}</section>
    </WorkspaceChrome>
  );
  const breadcrumb = (
    <nav className="breadcrumb" aria-label="Breadcrumb">
      <button className="btn btn-ghost btn-small" onClick={props.onBack}>Clips</button>
      <ChevronRight size={14} aria-hidden /> <span>Your clips</span>
    </nav>
  );

  if (task.status !== 'completed') {
    const parts = ['Preparing analysis results'];
    if (task.serverJobId) parts.push(`JOB_ID: ${task.serverJobId}`);
    if (strategy) parts.push(strategy);
    return chrome(
      <div className="page-heading">
        <div>
          <button className="btn btn-ghost" onClick={props.onBack}>← Back</button>
          <h1>{fileName}</h1>
          <p className="muted">{parts.join(' · ')}</p>
        </div>
        <div className="muted">{statusLabel(task.status)} {Math.round(progressFraction({ status: task.status, progress: { percentage: task.progress * 100 } }) * 100)}%</div>
      </div>,
    );
  }
  if (!artifacts) {
    return chrome(
      <>
        {breadcrumb}
        <h1>{title}</h1>
        <p className="muted">Loading analysis results · {statusLabel(task.status)}{strategy ? ` · ${strategy}` : ''}</p>
        <div role="status" aria-label="Loading project details" className="clip-skeleton">
          <div className="skeleton-bar" />
          <div className="skeleton-row">{[0, 1, 2].map((i) => <div key={i} className="skeleton-card" />)}</div>
        </div>
      </>,
    );
  }

  const summary = summaryLine({
    highlights, durationSec: (artifacts.manifest as { duration_sec?: unknown } | null)?.duration_sec, sessions: sessions.length,
    statusLabel: statusLabel(task.status), states: [...states.values()], strategyLabel: strategy,
  });
  const renderable = renderableIds(sorted);
  const everySelected = allSelected(sorted, selection);

  return chrome(
    <>
      {breadcrumb}
      <h1>{title}</h1>
      <p className="muted" data-testid="clip-summary">{summary}</p>
      <div className="clip-toolbar">
        <div role="tablist" aria-label="Clip status" className="tabs">
          {([['rendered', 'Rendered'], ['rendering', 'Rendering'], ['original', 'Original clips']] as const).map(([value, label]) => (
            <button key={value} role="tab" aria-selected={tab === value} className="tab" data-state={tab === value ? 'active' : 'inactive'}
              onClick={() => { setTab(value); setPageSize(PAGE_STEP); setActiveKey(null); setPlayingKey(null); }}>
              {label} {counts[value]}
            </button>
          ))}
        </div>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild><button className="btn btn-small">Sort by {SORT_LABELS[sort]}</button></DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="start" sideOffset={6}>
              <DropdownMenu.Label className="menu-header">Sort clips by</DropdownMenu.Label>
              {(Object.keys(SORT_LABELS) as SortOrder[]).map((order) => (
                <DropdownMenu.Item key={order} className="menu-item" onSelect={() => { setSortState(order); writeStored(SORT_STORAGE_KEY, order); }}>{SORT_LABELS[order]}</DropdownMenu.Item>
              ))}
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        <ViewModeToggle value={viewMode} onValueChange={setViewMode} label="Clip view" />
        {tab === 'original' && (
          <div className="clip-selection">
            <button className="btn btn-small" disabled={!renderable.length} onClick={() => setSelection(toggleSelectAll(sorted, selection))}>
              {everySelected ? 'Clear selection' : 'Select all'}
            </button>
            <span className="muted">{selection.size ? `${selection.size} selected` : `${renderable.length} available`}</span>
            <button className="btn btn-primary btn-small" disabled={!selection.size} onClick={() => void renderSelected()}>Render selected</button>
          </div>
        )}
      </div>
      <p role="status" aria-live="polite" className="muted">{NOTES[tab][0]}{NOTES[tab][1]}</p>
      {shown.length ? (
        <section aria-label={`${tab} clips`} className={`clip-grid clip-grid-${viewMode}`}>
          {shown.map((e: ClipEntry) => {
            const videoSrc = e.lifecycle.masterPath ? masterUrls.get(e.lifecycle.masterPath) ?? '' : sourceUrl;
            return (
              <ClipCard
                key={e.key} highlight={e.highlight} index={e.index} clipId={e.clipId} highlightKey={e.key}
                isActive={activeKey === e.key} isPlaying={playingKey === e.key} thumbnailPath={thumbs[e.key] ?? ''}
                videoSrc={videoSrc} canPreview={e.lifecycle.canPreview && !!videoSrc}
                editingSegment={segmentFor(e.highlight, e.index, segments)} refreshing={refreshing}
                clipRenderState={states.get(e.clipId) ?? null} lifecycle={e.lifecycle} viewMode={viewMode}
                shareCopy={shareCopyOf(e.highlight, e.index, segmentFor(e.highlight, e.index, segments))}
                selectable={tab === 'original' && e.lifecycle.canRender} selected={selection.has(e.clipId)}
                onToggleSelected={onToggleSelected} onPlaybackStart={onPlaybackStart} onPlaybackStop={onPlaybackStop}
                onThumbnailError={onThumbnailError} onEdit={e.lifecycle.canEdit ? props.onOpenEditor : undefined}
                onReveal={onRevealClip} onRefresh={onRefreshClick} onExport={onExportClip}
                onPublish={e.lifecycle.status === 'rendered' ? props.onPublishClip : undefined}
              />
            );
          })}
        </section>
      ) : (
        <EmptyCollection tab={tab} any={highlights.length > 0} rendering={counts.rendering > 0} onTab={setTab} reason={noClipsReason(task.message)} />
      )}
      {shown.length < sorted.length && (
        <div ref={sentinel} className="show-more">
          <button className="btn" onClick={() => setPageSize((n) => nextPageSize(n, sorted.length))}>Show more clips</button>
          <span className="muted">{shown.length} of {sorted.length}</span>
        </div>
      )}
      <div className="notices">
        {!sourceUrl && <p className="muted">{sourceError || 'No local preview video is available; text results only.'}</p>}
        {!task.sourceVideoPath && <p className="muted">Local source video is missing; clip export is unavailable.</p>}
        {statusText && <p className="card-error" role="alert">{statusText}</p>}
      </div>
    </>,
  );
}

function EmptyCollection({ tab, any, rendering, onTab, reason }: {
  tab: ClipCollection; any: boolean; rendering: boolean; onTab: (t: ClipCollection) => void; reason: string | null;
}) {
  let heading: string, text: string, action: [string, ClipCollection] | null;
  if (!any && reason) [heading, text, action] = ['No clips were made', `${reason}, so there is nothing to review.`, null];
  else if (!any) [heading, text, action] = ['No highlight clips', 'No candidate ranges were produced for this project.', null];
  else if (tab === 'rendered') [heading, text, action] = ['No rendered clips yet', 'Choose original clips and render one or more final masters.', ['View original clips', 'original']];
  else if (tab === 'rendering') [heading, text, action] = ['No clips are rendering', 'Queued and active render jobs will appear here.', ['View rendered clips', 'rendered']];
  else [heading, text, action] = [rendering ? 'All remaining clips are rendering' : 'All clips are rendered', 'Open Rendered to review the finished clips.', ['View rendered clips', 'rendered']];
  return (
    <div className="empty-state">
      {any ? <Film size={28} aria-hidden /> : <Clapperboard size={28} aria-hidden />}
      <h2>{heading}</h2>
      <p className="muted">{text}</p>
      {action && <button className="btn" onClick={() => onTab(action[1])}>{action[0]}</button>}
    </div>
  );
}

