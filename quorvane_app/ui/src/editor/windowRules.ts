// The editor window's own rules, kept apart from React so they can be tested
// as tables: what the query asks for, the window label and address the
// workspace opens, the project's clip list and the navigation record between
// its clips, the header's title line, and render-state merging.
import type { ArtifactBundle, ClipRenderState } from '../shared/records';
import { bundleHighlights, clipIdOf, clipTitle, endSec, hasMaster, startSec } from '../tasks/clipRules';

export const DEFAULT_EDITOR_TITLE = 'Quorvane Secondary Editor';

export type WindowParams = { localId: string | null; clipId: string | null; title: string; demo: boolean };

export function readWindowParams(search: string): WindowParams {
  const query = new URLSearchParams(search);
  const demo = query.get('editor-demo') === '1';
  const task = query.get('editor-task');
  return {
    localId: task === null ? null : task,
    clipId: query.get('editor-clip') || null,
    title: query.get('editor-title') || DEFAULT_EDITOR_TITLE,
    demo: demo || task === null,
  };
}

// Window labels admit only a few characters; everything else becomes "-".
export function editorWindowLabel(localId: string, clipId?: string | null): string {
  const raw = clipId ? `${localId}-${clipId}` : localId;
  return `editor-${raw.replace(/[^A-Za-z0-9_:/-]/g, '-')}`;
}

export function editorQuery(localId: string, title: string, clipId?: string | null): string {
  const query = new URLSearchParams();
  query.set('editor-task', localId);
  query.set('editor-title', title);
  const clip = clipId?.trim();
  if (clip) query.set('editor-clip', clip);
  return query.toString();
}

// The address after switching clips: the page's own query with the clip and
// title replaced, everything else kept.
export function switchedAddress(search: string, clipId: string, title: string): string {
  const query = new URLSearchParams(search);
  query.set('editor-clip', clipId);
  query.set('editor-title', title);
  return `/?${query.toString()}`;
}

export type EditorCollection = 'rendered' | 'original';
export type ClipEntry = { id: string; title: string; startSec: number; endSec: number; collection: EditorCollection };

export function clipEntries(bundle: ArtifactBundle | null, states: ReadonlyMap<string, ClipRenderState>): ClipEntry[] {
  return bundleHighlights(bundle).map((h, index) => {
    const id = clipIdOf(h, index);
    return {
      id,
      title: clipTitle(h, index),
      startSec: startSec(h),
      endSec: endSec(h),
      collection: hasMaster(states.get(id)) ? 'rendered' : 'original',
    };
  });
}

export type ClipNavigation = {
  collection: EditorCollection;
  index: number;
  total: number;
  previous: ClipEntry | null;
  next: ClipEntry | null;
};

export function clipNavigation(entries: readonly ClipEntry[], clipId: string | null): ClipNavigation | null {
  const current = entries.find((e) => e.id === clipId);
  if (!current) return null;
  const same = entries.filter((e) => e.collection === current.collection);
  const index = same.indexOf(current);
  return {
    collection: current.collection,
    index,
    total: same.length,
    previous: same[index - 1] ?? null,
    next: same[index + 1] ?? null,
  };
}

const FORMAT_LABELS: Record<string, string> = { '9:16': '9:16', '1:1': '1:1', '4:5': '4:5', '16:9': '16:9' };

export function formatLabel(format: unknown): string {
  return (typeof format === 'string' && FORMAT_LABELS[format]) || 'Original';
}

// The small line under the header's title.
export function titleLine(navigation: ClipNavigation | null, clipId: string | null, format: unknown): string {
  const where = navigation
    ? `${navigation.collection === 'rendered' ? 'Rendered' : 'Original'} · ${navigation.index + 1} of ${navigation.total}`
    : clipId ? 'Single clip' : 'Clip 1';
  return `${where} · ${formatLabel(format)}`;
}

// Events of other projects leave the map as it is (same object).
export function mergeRenderState(
  map: ReadonlyMap<string, ClipRenderState>,
  localId: string | null,
  state: ClipRenderState,
): ReadonlyMap<string, ClipRenderState> {
  if (!localId || state?.localId !== localId) return map;
  const next = new Map(map);
  next.set(state.clipId, state);
  return next;
}
