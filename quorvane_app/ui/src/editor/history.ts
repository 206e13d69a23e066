// The editor's undo history and save status. The project is replaced as a
// whole on every change, so a history step is simply the project before it.
// A drag is one step: the project before the drag is remembered at its start
// and recorded only when the drag actually moved.

export const HISTORY_LIMIT = 40;

export type SaveStatus = 'clean' | 'dirty' | 'saving' | 'saved' | 'error';

export type Versioned = { revision?: unknown; updatedAt?: unknown };

export type History<P> = {
  project: P | null;
  undo: readonly P[];
  redo: readonly P[];
  counter: number;
  status: SaveStatus;
  text: string;
  gestureBase: P | null;
  // The project as last loaded or saved and the status it had then: undoing
  // or redoing back to that very project shows that status again.
  baseline: { project: P; status: SaveStatus; text: string } | null;
};

export function emptyHistory<P>(project: P | null = null): History<P> {
  return {
    project, undo: [], redo: [], counter: 0, status: 'clean', text: '', gestureBase: null,
    baseline: project ? { project, status: 'clean', text: '' } : null,
  };
}

// `project` is what the store now holds.
export function markSaved<P>(h: History<P>, project: P, text: string): History<P> {
  const baseline = { project, status: 'saved' as const, text };
  return h.project === project ? { ...h, status: 'saved', text, baseline } : { ...h, baseline };
}

function restoredStatus<P>(h: History<P>, project: P): Pick<History<P>, 'status' | 'text'> {
  return h.baseline?.project === project
    ? { status: h.baseline.status, text: h.baseline.text }
    : { status: 'dirty', text: 'Unsaved' };
}

export function bumpRevision<P extends Versioned>(project: P, now: Date): P {
  const revision = typeof project.revision === 'number' && Number.isFinite(project.revision) ? project.revision : 0;
  return { ...project, revision: revision + 1, updatedAt: now.toISOString() };
}

function pushLimited<P>(list: readonly P[], item: P, atFront: boolean): P[] {
  const next = atFront ? [item, ...list] : [...list, item];
  if (next.length <= HISTORY_LIMIT) return next;
  return atFront ? next.slice(0, HISTORY_LIMIT) : next.slice(next.length - HISTORY_LIMIT);
}

function recorded<P extends Versioned>(h: History<P>, before: P, after: P, now: Date): History<P> {
  return {
    ...h,
    project: bumpRevision(after, now),
    undo: pushLimited(h.undo, before, false),
    redo: [],
    counter: h.counter + 1,
    status: 'dirty',
    text: 'Unsaved',
    gestureBase: null,
  };
}

// A change that answers the same object is no change at all.
export function commit<P extends Versioned>(h: History<P>, change: (project: P) => P, now: Date): History<P> {
  if (!h.project) return h;
  const next = change(h.project);
  if (next === h.project) return h;
  return recorded(h, h.project, next, now);
}

export function beginGesture<P>(h: History<P>): History<P> {
  return h.project ? { ...h, gestureBase: h.project } : h;
}

// During a drag the project follows the pointer without touching the history.
export function gestureUpdate<P>(h: History<P>, change: (project: P) => P): History<P> {
  if (!h.project) return h;
  const next = change(h.project);
  return next === h.project ? h : { ...h, project: next };
}

export function endGesture<P extends Versioned>(h: History<P>, moved: boolean, now: Date): History<P> {
  const base = h.gestureBase;
  if (!base || !h.project) return { ...h, gestureBase: null };
  // Below the movement threshold the drag leaves the project as it found it.
  if (!moved) return { ...h, project: base, gestureBase: null };
  return recorded(h, base, h.project, now);
}

export function undo<P>(h: History<P>): History<P> {
  if (!h.undo.length || !h.project) return h;
  return {
    ...h,
    project: h.undo[h.undo.length - 1],
    undo: h.undo.slice(0, -1),
    redo: pushLimited(h.redo, h.project, true),
    counter: h.counter + 1,
    ...restoredStatus(h, h.undo[h.undo.length - 1]),
  };
}

export function redo<P>(h: History<P>): History<P> {
  if (!h.redo.length || !h.project) return h;
  return {
    ...h,
    project: h.redo[0],
    undo: pushLimited(h.undo, h.project, false),
    redo: h.redo.slice(1),
    counter: h.counter + 1,
    ...restoredStatus(h, h.redo[0]),
  };
}
