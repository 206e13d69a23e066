// What the project library derives from the task list: which tasks are
// listed and in which order, each card's category, texts and estimates, the
// filter and the page buttons.
import { isUnreadableSource, userFailureText } from '../lib/errors';
import type { ProjectLibraryStatsItem } from '../bridge/commands';
import type { ClipRenderState, ClipTask } from '../shared/records';
import { countOf, noClipsReason, statusLabel } from '../shared/taskLabels';

export type ProjectItem = {
  id: string;
  kind: 'local';
  title: string;
  status: string;
  progress: number;
  error?: string | null;
  message: string;
  // Failed or paused, and running it again can help: not when the source itself cannot be read.
  canContinue: boolean;
  localTask: ClipTask;
};
export type Category = 'all' | 'processing' | 'ready' | 'attention';
// The status tabs, in their order, with their labels.
export const CATEGORIES: ReadonlyArray<[Category, string]> = [['all', 'All'], ['processing', 'Processing'], ['ready', 'Ready'], ['attention', 'Attention']];
// A task's figures as get_project_library_stats answers them, null where unknown.
export type LibraryStats = Omit<ProjectLibraryStatsItem, 'localId'>;
export type Tone = 'running' | 'failed' | 'idle' | 'ready';

export const PAGE_SIZE = 12;
export const ACTIVE_STATUSES: ReadonlySet<string> = new Set(['queued', 'transcoding', 'uploading', 'running', 'downloading']);

export function isActiveStatus(status: string): boolean {
  return ACTIVE_STATUSES.has(status);
}

// Decimal text: below 10^12 seconds, above milliseconds; other text as a date.
export function taskTimeMs(value: string | number | null | undefined): number | null {
  if (value === null || value === undefined) return null;
  const text = String(value).trim();
  if (!text) return null;
  if (/^-?\d+(\.\d+)?$/.test(text)) {
    const n = Number(text);
    return n < 1e12 ? n * 1000 : n;
  }
  const parsed = Date.parse(text);
  return Number.isNaN(parsed) ? null : parsed;
}

function lastComponent(path: string): string {
  return path.split(/[/\\]/).pop() ?? '';
}

// Items keep their identity while their task object is unchanged, so a
// progress event re-renders only the card of the task it patched.
const itemCache = new WeakMap<ClipTask, ProjectItem>();

export function projectItem(task: ClipTask): ProjectItem {
  const cached = itemCache.get(task);
  if (cached) return cached;
  const item: ProjectItem = {
    id: task.localId,
    kind: 'local',
    title: (task.sourceVideoPath && lastComponent(task.sourceVideoPath)) || 'Unknown file',
    status: task.status,
    progress: task.progress,
    // The stored text keeps the program's detail (it is in the log); the card says what failed and what to do.
    error: task.error ? userFailureText(task.error) ?? task.error : task.error,
    message: task.message || statusLabel(task.status),
    canContinue: (task.status === 'failed' || task.status === 'interrupted') && !isUnreadableSource(task.error),
    localTask: task,
  };
  itemCache.set(task, item);
  return item;
}

export type Viewer = { configUserId?: string | null; authenticated: boolean; hasConfig: boolean };

function realUser(id: string | null | undefined): boolean {
  const trimmed = (id ?? '').trim();
  return trimmed !== '' && trimmed !== 'authenticated' && trimmed !== 'anonymous';
}

export function isListed(task: ClipTask, viewer: Viewer): boolean {
  if (task.llmMode !== 'tarnelcloud') return true;
  return (
    viewer.hasConfig && viewer.authenticated && realUser(task.userId) && realUser(viewer.configUserId) &&
    task.userId!.trim() === viewer.configUserId!.trim()
  );
}

const timeCache = new WeakMap<ClipTask, number | null>();
function sortTime(task: ClipTask): number | null {
  let time = timeCache.get(task);
  if (time === undefined) {
    time = taskTimeMs(task.updatedAt) ?? taskTimeMs(task.createdAt);
    timeCache.set(task, time);
  }
  return time;
}

export function listProjects(tasks: readonly ClipTask[], viewer: Viewer): ProjectItem[] {
  const keyed = tasks
    .filter((task) => isListed(task, viewer))
    .map((task, index) => ({ task, index, time: sortTime(task) }));
  keyed.sort((a, b) => {
    if (a.time === null || b.time === null) return a.time === b.time ? a.index - b.index : a.time === null ? 1 : -1;
    return b.time - a.time || a.index - b.index;
  });
  return keyed.map(({ task }) => projectItem(task));
}

export function displayTitle(title: string): string {
  const dot = title.lastIndexOf('.');
  const stem = dot > 0 ? title.slice(0, dot) : dot === 0 ? '' : title;
  return stem || title;
}

export type RenderCounts = { total: number; ready: number; failed: number; active: number; progress: number };

export function renderCounts(states: readonly ClipRenderState[]): RenderCounts {
  let ready = 0;
  let failed = 0;
  let active = 0;
  let sum = 0;
  for (const state of states) {
    if (state.status === 'ready') ready += 1;
    if (state.status === 'failed') failed += 1;
    if (state.status === 'queued' || state.status === 'rendering' || state.status === 'stale') active += 1;
    sum += state.status === 'ready' ? 1 : Math.min(1, Math.max(0, Number(state.progress) || 0));
  }
  return { total: states.length, ready, failed, active, progress: states.length ? sum / states.length : 0 };
}

export function categoryOf(item: ProjectItem, counts: RenderCounts): Exclude<Category, 'all'> {
  if (item.status === 'failed' || item.status === 'interrupted' || counts.failed > 0) return 'attention';
  // Finished, but with nothing to review: the video needs another look.
  if (item.status === 'completed' && counts.total === 0 && noClipsReason(item.message) !== null) return 'attention';
  if (isActiveStatus(item.status) || counts.active > 0) return 'processing';
  if (item.status === 'completed') return 'ready';
  return 'processing';
}

export function searchText(item: ProjectItem, category: Exclude<Category, 'all'>): string {
  return `${displayTitle(item.title)} ${item.title} ${statusLabel(item.status)} ${category}`.toLowerCase();
}

export function matchesFilter(item: ProjectItem, category: Exclude<Category, 'all'>, chosen: Category, search: string,
  text?: string): boolean {
  if (chosen !== 'all' && category !== chosen) return false;
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return (text ?? searchText(item, category)).includes(needle);
}

export function pageCount(count: number): number {
  return Math.max(1, Math.ceil(count / PAGE_SIZE));
}

// Page numbers with "…" where a run of pages is skipped.
export function pageButtons(current: number, last: number): Array<number | '…'> {
  if (last <= 7) return Array.from({ length: last }, (_, i) => i + 1);
  const pages = new Set<number>([1, last, current - 1, current, current + 1]);
  if (current <= 4) for (let p = 2; p <= 5; p += 1) pages.add(p);
  if (current >= last - 3) for (let p = last - 4; p <= last - 1; p += 1) pages.add(p);
  const sorted = [...pages].filter((p) => p >= 1 && p <= last).sort((a, b) => a - b);
  const out: Array<number | '…'> = [];
  sorted.forEach((page, i) => {
    if (i > 0 && page - sorted[i - 1] > 1) out.push('…');
    out.push(page);
  });
  return out;
}

export function clipsFromMessage(message: string): number | null {
  const match = /(\d+)\s*clips?\b/i.exec(message);
  return match ? Number(match[1]) : null;
}

const ACTIVE_META: Record<string, string> = {
  queued: 'Waiting to start',
  transcoding: 'Preparing source video',
  uploading: 'Sending source video for analysis',
  running: 'Finding and scoring highlight moments',
  downloading: 'Saving analysis results',
};

export type CardPresentation = { overlay: string; meta: string; progress: number | null; tone: Tone };

export function cardPresentation(item: ProjectItem, counts: RenderCounts, deleting: boolean, clipCount?: number | null): CardPresentation {
  const label = statusLabel(item.status);
  if (deleting) {
    return { overlay: 'Deleting...', meta: 'Stopping active work and removing project files', progress: null, tone: 'running' };
  }
  if (isActiveStatus(item.status)) {
    const p = Math.min(1, Math.max(0, Number(item.progress) || 0));
    const message = (item.localTask.message ?? '').trim();
    const meta =
      message && message.toLowerCase() !== label.toLowerCase()
        ? message
        : ACTIVE_META[item.status] ?? (message || 'Working in background');
    return { overlay: `${label} ${Math.round(p * 100)}%`, meta, progress: p, tone: 'running' };
  }
  if (item.status === 'failed') {
    return { overlay: 'Analysis failed', meta: 'Open project to review the analysis error', progress: null, tone: 'failed' };
  }
  if (item.status === 'interrupted') {
    return { overlay: 'Paused', meta: 'Local processing stopped · Continue from saved progress', progress: null, tone: 'idle' };
  }
  if (item.status === 'completed') {
    const n = clipsFromMessage(item.message);
    const reason = noClipsReason(item.message);
    if (counts.total === 0 && (reason !== null || clipCount === 0)) {
      return { overlay: 'No clips', meta: `${reason ?? 'No highlight moments were found'} · No clips were made`, progress: null, tone: 'idle' };
    }
    const clips = n === null ? 'Clips' : countOf(n, 'clip');
    if (counts.active > 0) {
      return {
        overlay: `Rendering clips ${counts.ready}/${counts.total}`,
        meta: `${clips} found · Creating final videos`,
        progress: counts.progress,
        tone: 'running',
      };
    }
    if (counts.failed > 0) {
      const needs = counts.failed === 1 ? '1 render needs attention' : `${counts.failed} renders need attention`;
      return { overlay: 'Render issue', meta: needs, progress: null, tone: 'failed' };
    }
    if (counts.ready > 0) return { overlay: 'Videos ready', meta: `${clips} found · Final videos ready`, progress: null, tone: 'ready' };
    return { overlay: 'Clips ready', meta: `${clips} found · Review and render selections`, progress: null, tone: 'ready' };
  }
  return { overlay: label, meta: label, progress: null, tone: 'idle' };
}

export function cardResults(item: ProjectItem, counts: RenderCounts, stats?: LibraryStats) {
  const clipCount = stats?.clipCount ?? clipsFromMessage(item.message) ?? (noClipsReason(item.message) ? 0 : null);
  return {
    clips: clipCount === null || clipCount === undefined ? '—' : countOf(clipCount, 'clip'),
    rendered: counts.active > 0 ? `${counts.ready}/${counts.total}` : String(counts.ready),
    renderedTitle: `${counts.ready} of ${counts.total} final videos rendered`,
  };
}

export function formatDuration(seconds: number): string {
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

export function formatSize(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const text = unit === 0 || value >= 10 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${units[unit]}`;
}

export function sourceNote(stats?: LibraryStats): string {
  if (!stats || (stats.sourceDurationSec == null && stats.sourceSizeBytes == null)) return 'Local source';
  const parts = ['Local'];
  if (stats.sourceDurationSec != null) parts.push(formatDuration(stats.sourceDurationSec));
  if (stats.sourceSizeBytes != null) parts.push(formatSize(stats.sourceSizeBytes));
  return parts.join(' · ');
}

// Two messages belong to one stage when their first two words agree once
// counts and percentages are gone ("Scoring highlight candidates 3/7").
function stageKey(task: ClipTask): string {
  const words = (task.message ?? '').toLowerCase().replace(/[^a-z\s]+/g, ' ').trim().split(/\s+/);
  return `${task.status} ${words.slice(0, 2).join(' ')}`;
}

type Sample = { at: number; progress: number };
type Track = { stage: string; samples: Sample[] };

// Enough steps to even out a burst, few enough to follow a change of pace.
const RATE_SAMPLES = 6;
// Two reports closer than this say nothing about the pace.
const MIN_RATE_SPAN_MS = 5000;

/**
 * The time left of each running task, from the pace of the stage it is in:
 * progress per second over the stage's recent reports. The stages differ
 * widely in time per share of progress (the language model's take far longer
 * than transcription on a CPU), so neither the task's age nor an earlier
 * stage tells the pace. Until the running stage has a pace (the first
 * report of a stage, a resumed task) there is no figure. Between reports the
 * figure counts down; once a report is later than the stage's usual step,
 * the wait counts into the pace, so a stall makes the figure grow. Time is
 * this tracker's clock, not the page's "now", which is only renewed every
 * 30 s while progress arrives in between.
 */
export class TimeLeftTracker {
  private readonly tracks = new Map<string, Track>();

  constructor(private readonly clock: () => number = Date.now) {}

  /** Milliseconds left, null while the running stage has no pace yet. */
  leftMs(task: ClipTask, now: number): number | null {
    const at = Math.max(now, this.clock());
    const p = Math.min(1, Math.max(0, Number(task.progress) || 0));
    const stage = stageKey(task);
    let track = this.tracks.get(task.localId);
    const last = track?.samples.at(-1);
    if (!track || !last || track.stage !== stage || p < last.progress) {
      track = { stage, samples: [{ at, progress: p }] };
      this.tracks.set(task.localId, track);
    } else if (p > last.progress) {
      track.samples.push({ at, progress: p });
      if (track.samples.length > RATE_SAMPLES) track.samples.shift();
    }
    const { samples } = track;
    const first = samples[0];
    const latest = samples[samples.length - 1];
    const span = latest.at - first.at;
    if (samples.length < 2 || span < MIN_RATE_SPAN_MS || p >= 1) return null;
    const step = span / (samples.length - 1);
    const since = Math.max(0, at - latest.at);
    const stall = Math.max(0, since - step);
    const rate = (latest.progress - first.progress) / (span + stall);
    return Math.max(0, (1 - p) / rate - (since - stall));
  }
}

// Without a tracker (the first screen, drawn once) there is no pace to tell.
export function timeLeftLabel(task: ClipTask, now: number, tracker?: TimeLeftTracker): string {
  const left = tracker ? tracker.leftMs(task, now) : null;
  if (left === null) return 'Estimating time left…';
  return leftText(left);
}

function leftText(left: number): string {
  const minutes = Math.min(1440, Math.max(1, Math.ceil(left / 60000)));
  if (minutes === 1440) return '~24h left';
  return minutes < 60 ? `~${minutes}m left` : `~${Math.floor(minutes / 60)}h ${minutes % 60}m left`;
}

export function timeLeftTitle(task: ClipTask): string {
  return task.llmMode === 'tarnelcloud' || task.llmMode === 'cloud'
    ? 'Processing time is affected by the LLM request queue. Do not shut down or put your computer to sleep.'
    : 'Processing time depends on local processing speed. Do not shut down or put your computer to sleep.';
}
