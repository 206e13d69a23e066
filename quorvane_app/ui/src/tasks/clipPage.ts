// Rules of the project workbench that lists one project's clips: sorting,
// paging, render selection, the summary line and the thumbnail requests.
// Pure except for the thumbnail runner, which takes its command caller.
import type { ThumbnailResult } from '../bridge/commands';
import type { ClipRenderState } from '../shared/records';
import { countOf } from '../shared/taskLabels';
import {
  clipIdOf, endSec, highlightKey, keyframeTime, percentScore, startSec, timeText,
  type ClipCollection, type ClipLifecycle, type Highlight,
} from './clipRules';

export const PAGE_STEP = 18;
export const THUMBNAIL_BATCH = 12;
export const SORT_STORAGE_KEY = 'quorvane.project-clips-sort';
export type SortOrder = 'timeline' | 'score' | 'longest' | 'shortest';
export const SORT_LABELS: Record<SortOrder, string> = {
  timeline: 'Timeline order', score: 'Highest score', longest: 'Longest first', shortest: 'Shortest first',
};

export function readSortOrder(stored: string | null): SortOrder {
  return stored && stored in SORT_LABELS ? (stored as SortOrder) : 'timeline';
}

export type ClipEntry = { highlight: Highlight; index: number; key: string; clipId: string; lifecycle: ClipLifecycle };

const lengthOf = (h: Highlight) => Math.max(0, endSec(h) - startSec(h));

export function sortClips(entries: readonly ClipEntry[], order: SortOrder): ClipEntry[] {
  const primary: Record<SortOrder, (a: ClipEntry, b: ClipEntry) => number> = {
    timeline: () => 0,
    score: (a, b) => percentScore(b.highlight) - percentScore(a.highlight),
    longest: (a, b) => lengthOf(b.highlight) - lengthOf(a.highlight),
    shortest: (a, b) => lengthOf(a.highlight) - lengthOf(b.highlight),
  };
  return [...entries].sort((a, b) => primary[order](a, b) || startSec(a.highlight) - startSec(b.highlight));
}

export function nextPageSize(current: number, total: number): number {
  return Math.min(total, current + PAGE_STEP);
}

export function collectionCounts(entries: readonly ClipEntry[]): Record<ClipCollection, number> {
  const counts = { rendered: 0, rendering: 0, original: 0 };
  for (const e of entries) counts[e.lifecycle.collection] += 1;
  return counts;
}

export function initialCollection(counts: Record<ClipCollection, number>): ClipCollection {
  return counts.rendered ? 'rendered' : counts.rendering ? 'rendering' : 'original';
}

// "Select all" works over the whole sorted collection, not only the shown page.
export function renderableIds(sorted: readonly ClipEntry[]): string[] {
  return sorted.filter((e) => e.lifecycle.canRender).map((e) => e.clipId);
}

export function allSelected(sorted: readonly ClipEntry[], selection: ReadonlySet<string>): boolean {
  const ids = renderableIds(sorted);
  return ids.length > 0 && ids.every((id) => selection.has(id));
}

export function toggleSelectAll(sorted: readonly ClipEntry[], selection: ReadonlySet<string>): Set<string> {
  return allSelected(sorted, selection) ? new Set() : new Set(renderableIds(sorted));
}

// Clips that left the original collection leave the selection.
export function pruneSelection(selection: ReadonlySet<string>, entries: readonly ClipEntry[]): Set<string> {
  const original = new Set(entries.filter((e) => e.lifecycle.collection === 'original').map((e) => e.clipId));
  return new Set([...selection].filter((id) => original.has(id)));
}

export function summaryLine(input: {
  highlights: readonly Highlight[]; durationSec: unknown; sessions: number; statusLabel: string;
  states: readonly ClipRenderState[]; strategyLabel: string | null;
}): string {
  let total = Math.max(1, typeof input.durationSec === 'number' && Number.isFinite(input.durationSec) ? input.durationSec : 0);
  for (const h of input.highlights) total = Math.max(total, endSec(h));
  const parts = [timeText(total), countOf(input.highlights.length, 'clip')];
  if (input.sessions) parts.push(countOf(input.sessions, 'game session'));
  parts.push(input.statusLabel);
  const count = (pred: (s: string) => boolean) => input.states.filter((s) => pred(s.status)).length;
  const rendered = count((s) => s === 'ready');
  const rendering = count((s) => s === 'queued' || s === 'rendering');
  const failed = count((s) => s === 'failed');
  if (rendered) parts.push(`${rendered} rendered`);
  if (rendering) parts.push(`${rendering} rendering`);
  if (failed) parts.push(`${failed} render failed`);
  if (input.strategyLabel) parts.push(input.strategyLabel);
  return parts.join(' · ');
}

export function autoRenderKey(localId: string, ids: readonly string[]): string {
  return `${localId}:${ids.join(',')}`;
}

export function renderQueuedText(n: number): string {
  return n === 1 ? `${n} clip added to the local render queue.` : `${n} clips added to the local render queue.`;
}

// ---- Thumbnails ----

export type ThumbnailItem = { key: string; clipId?: string; timeSec: number; maxDimension: number; version: string };
export type ThumbnailAnswer = ThumbnailResult;

export function thumbnailItems(
  shown: readonly ClipEntry[], states: ReadonlyMap<string, ClipRenderState>, sourcePath: string, taskUpdatedAt: string,
): ThumbnailItem[] {
  return shown.map((e) => {
    const state = states.get(e.clipId);
    const output = state?.status === 'ready' ? (state.outputPath ?? '').trim() : '';
    if (output) {
      return {
        key: e.key, clipId: e.clipId, maxDimension: 420,
        timeSec: Math.max(0, keyframeTime(e.highlight) - startSec(e.highlight)),
        version: `rendered:${output}:${state?.updatedAt ?? ''}`,
      };
    }
    return { key: e.key, timeSec: keyframeTime(e.highlight), maxDimension: 420, version: `source:${sourcePath}:${taskUpdatedAt}` };
  });
}

export function itemsToRequest(
  items: readonly ThumbnailItem[], remembered: Readonly<Record<string, string>>, versions: ReadonlyMap<string, string>,
): ThumbnailItem[] {
  return items.filter((item) => !remembered[item.key] || versions.get(item.key) !== item.version);
}

export async function runThumbnailBatches(opts: {
  localId: string;
  items: readonly ThumbnailItem[];
  request: (batch: Array<Omit<ThumbnailItem, 'version'>>) => Promise<ThumbnailAnswer[]>;
  cancelled: () => boolean;
  onPaths: (paths: Record<string, string>, versions: Record<string, string>) => void;
  warn: (message: string, detail: string) => void;
}): Promise<void> {
  for (let i = 0; i < opts.items.length; i += THUMBNAIL_BATCH) {
    const batch = opts.items.slice(i, i + THUMBNAIL_BATCH);
    const answers = await opts.request(batch.map(({ version: _v, ...rest }) => rest));
    if (opts.cancelled()) return;
    const failed = answers.filter((a) => a.error);
    if (failed.length) {
      opts.warn(`clip cover batch partially failed local_id=${opts.localId}`, failed.map((a) => `${a.key}: ${a.error}`).join('\n'));
    }
    const paths: Record<string, string> = {};
    const versions: Record<string, string> = {};
    for (const answer of answers) {
      const item = batch.find((b) => b.key === answer.key);
      if (!answer.path || !item) continue;
      paths[answer.key] = answer.path;
      versions[answer.key] = item.version;
    }
    opts.onPaths(paths, versions);
  }
}

// Remembered thumbnails per project for the life of the page, newest last.
export class ThumbnailMemory {
  private projects = new Map<string, Record<string, string>>();
  constructor(private limit = 10) {}
  get(localId: string): Record<string, string> { return { ...(this.projects.get(localId) ?? {}) }; }
  merge(localId: string, paths: Record<string, string>): void {
    const next = { ...(this.projects.get(localId) ?? {}), ...paths };
    this.projects.delete(localId);
    this.projects.set(localId, next);
    while (this.projects.size > this.limit) this.projects.delete(this.projects.keys().next().value as string);
  }
  remove(localId: string, key: string): void {
    const current = this.projects.get(localId);
    if (current) delete current[key];
  }
  ids(): string[] { return [...this.projects.keys()]; }
}
export const thumbnailMemory = new ThumbnailMemory();

export function entriesOf(highlights: readonly Highlight[], lifecycleOf: (clipId: string) => ClipLifecycle): ClipEntry[] {
  return highlights.map((highlight, index) => {
    const clipId = clipIdOf(highlight, index);
    return { highlight, index, key: highlightKey(highlight, index), clipId, lifecycle: lifecycleOf(clipId) };
  });
}
