// The editor window's own rules, kept apart from React so they can be tested
// as tables: what the query asks for, the window label and address the
// workspace opens, the project's clip list and the navigation record between
// its clips, the header's title line and button texts, and render-state
// merging.
import type { ArtifactBundle, ClipRenderState } from '../shared/records';
import type { SaveStatus } from './history';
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

// A clip in the render queue stays in the collection it was in (`before`, the
// previous list): a new version of a rendered clip is still a rendered clip,
// a first render still an original until it is ready.
export function clipEntries(
  bundle: ArtifactBundle | null,
  states: ReadonlyMap<string, ClipRenderState>,
  before: readonly ClipEntry[] = [],
): ClipEntry[] {
  return bundleHighlights(bundle).map((h, index) => {
    const id = clipIdOf(h, index);
    const state = states.get(id);
    const queued = state?.status === 'queued' || state?.status === 'rendering';
    return {
      id,
      title: clipTitle(h, index),
      startSec: startSec(h),
      endSec: endSec(h),
      collection: queued ? before.find((e) => e.id === id)?.collection ?? 'original' : hasMaster(state) ? 'rendered' : 'original',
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

export const RENDER_QUEUED_TEXT = 'Final render queued';

const STATUS_TEXT: Record<SaveStatus, string> = {
  clean: 'All changes saved', dirty: 'Unsaved', saving: 'Saving', saved: 'Saved', error: '',
};

// The save button: the status's text. The note that a render was queued
// stands only while the queue holds the clip queued; then the button says
// what the save status is again.
export function saveButtonText(status: SaveStatus, text: string, renderStatus: string | undefined): string {
  if (text === RENDER_QUEUED_TEXT && renderStatus !== 'queued') return STATUS_TEXT[status] || text;
  return text || STATUS_TEXT.clean;
}

// The render button: the queue's state of the clip, with the render's share
// done while it renders.
export function renderButtonText(inFlight: boolean, state: ClipRenderState | null, master: boolean): string {
  if (state?.status === 'queued') return 'Queued';
  if (state?.status === 'rendering') {
    const done = Number.isFinite(state.progress) ? Math.round(Math.min(1, Math.max(0, state.progress)) * 100) : 0;
    return done > 0 ? `Rendering ${done}%` : 'Rendering';
  }
  if (inFlight) return 'Rendering';
  return master ? 'Rerender' : 'Render';
}
