// The workspace's reaction to "task-progress" and "clip-render-state": keep
// the lists in step, request automatic renders once per analysis, and turn a
// settled burst of render events into one summary (toast, in-app entry,
// desktop notification). Framework-free so its timing rules can be tested.
import { displayErrorText, errorTextForLog } from '../lib/errors';
import type { NewNotification } from '../notifications/store';
import type { OutcomeKind, OutcomeStatus } from '../notifications/system';
import type { ToastOptions } from '../feedback/toasts';
import type { ArtifactBundle, ClipRenderState, ClipTask, TaskProgressEvent } from '../shared/records';
import { noClipsReason } from '../shared/taskLabels';
import { autoRenderSelection, bundleHighlights } from './clipRules';
import type { Invoke } from '../bridge/shell';

export const SUMMARY_DELAY_MS = 6000;
const TERMINAL = new Set(['completed', 'failed', 'cancelled']);

export type TaskEventDeps = {
  invoke: Invoke;
  getTasks: () => readonly ClipTask[];
  setTasks: (tasks: ClipTask[]) => void;
  setRenderStates: (update: (states: ClipRenderState[]) => ClipRenderState[]) => void;
  notify: (toast: ToastOptions) => void;
  addNotification: (entry: NewNotification) => void;
  notifyTaskOutcome: (outcome: { kind: OutcomeKind; status: OutcomeStatus; taskId: string; title?: string; detail?: string }) => void;
  log: (level: 'info' | 'warn' | 'error', source: string, message: string, detail?: string | null) => void;
  setPageError: (text: string) => void;
};

// Applies one progress event to the list; null when the list must be reloaded.
export function patchTask(tasks: readonly ClipTask[], event: TaskProgressEvent): ClipTask[] | null {
  const index = tasks.findIndex((task) => task.localId === event.localId);
  if (index < 0 || TERMINAL.has(event.status)) return null;
  const task = tasks[index];
  const patched: ClipTask = {
    ...task,
    status: event.status,
    progress: event.progress,
    message: event.message,
    serverJobId: event.serverJobId ?? task.serverJobId,
    error: event.error ?? null,
  };
  const same =
    patched.status === task.status && patched.progress === task.progress && patched.message === task.message &&
    (patched.serverJobId ?? null) === (task.serverJobId ?? null) && (patched.error ?? null) === (task.error ?? null);
  if (same) return tasks as ClipTask[];
  const next = tasks.slice();
  next[index] = patched;
  return next;
}

export function renderSignature(states: readonly ClipRenderState[]): string {
  return states
    .map((s) => `${s.clipId}:${s.status}:${s.updatedAt ?? ''}`)
    .sort()
    .join('|');
}

export function upsertRenderState(states: readonly ClipRenderState[], state: ClipRenderState): ClipRenderState[] {
  const index = states.findIndex((s) => s.localId === state.localId && s.clipId === state.clipId);
  if (index < 0) return [...states, state];
  const next = states.slice();
  next[index] = state;
  return next;
}

export function createTaskEvents(deps: TaskEventDeps) {
  const autoRequested = new Set<string>();
  const summarised = new Set<string>();
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  let disposed = false;

  async function reloadTasks(): Promise<void> {
    const tasks = await deps.invoke('get_tasks');
    if (!disposed && tasks) deps.setTasks(tasks);
  }

  async function requestAutoRenders(localId: string): Promise<void> {
    if (autoRequested.has(localId)) return;
    autoRequested.add(localId);
    try {
      const tasks = (await deps.invoke('get_tasks')) ?? [];
      const task = tasks.find((t) => t.localId === localId);
      if (!task || task.productionPreferences?.autoRender === false) return;
      const bundle = await deps.invoke('load_task_artifacts', { localId });
      const clipIds = autoRenderSelection(bundleHighlights(bundle), task.productionPreferences?.autoRenderStrategy ?? 'auto');
      if (!clipIds.length) return;
      await deps.invoke('enqueue_clip_renders', { request: { localId, clipIds, force: false } });
    } catch (error) {
      autoRequested.delete(localId);
      deps.log('warn', 'clip-render', `failed to enqueue automatic clip renders after analysis local_id=${localId}`,
        errorTextForLog(error));
    }
  }

  async function onTaskProgress(event: TaskProgressEvent): Promise<void> {
    if (disposed) return;
    try {
      const patched = patchTask(deps.getTasks(), event);
      if (patched === null) await reloadTasks();
      else if (patched !== deps.getTasks()) deps.setTasks(patched);
      const taskId = event.serverJobId || event.localId;
      const noClips = event.status === 'completed' ? noClipsReason(event.message) : null;
      if (noClips !== null) {
        deps.addNotification({
          kind: 'analysis', tone: 'warning', title: 'No clips found',
          description: `${noClips}, so no clips were made. Try a recording with gameplay in it.`, taskId,
          dedupeKey: `analysis:${taskId}:completed`, action: { label: 'View project', view: 'clips' },
        });
        deps.notifyTaskOutcome({ kind: 'analysis', status: 'completed', taskId, title: 'No clips found', detail: `${noClips}.` });
      } else if (event.status === 'completed') {
        void requestAutoRenders(event.localId);
        deps.addNotification({
          kind: 'analysis', tone: 'success', title: 'Clip analysis complete',
          description: 'Your highlights are ready to review.', taskId,
          dedupeKey: `analysis:${taskId}:completed`, action: { label: 'View project', view: 'clips' },
        });
        deps.notifyTaskOutcome({ kind: 'analysis', status: 'completed', taskId });
      } else if (event.status === 'failed') {
        deps.addNotification({
          kind: 'analysis', tone: 'error', title: 'Clip analysis needs attention',
          description: 'Video processing stopped before completion. Open the task to review the error and retry.',
          taskId, dedupeKey: `analysis:${taskId}:failed`, action: { label: 'View task', view: 'clips' },
        });
        deps.notifyTaskOutcome({ kind: 'analysis', status: 'failed', taskId });
      }
    } catch (error) {
      deps.log('error', 'frontend', 'task-progress handler failed', errorTextForLog(error));
      deps.setPageError(displayErrorText(error));
      deps.notify({ tone: 'error', persistent: true, title: 'Task refresh failed', description: displayErrorText(error) });
    }
  }

  async function summarise(localId: string): Promise<void> {
    try {
      const states = (await deps.invoke('get_clip_render_states', { localId })) ?? [];
      if (disposed || states.some((s) => s.status === 'queued' || s.status === 'rendering')) return;
      const signature = renderSignature(states);
      if (!signature || summarised.has(signature)) return;
      summarised.add(signature);
      const ready = states.filter((s) => s.status === 'ready').length;
      const failed = states.filter((s) => s.status === 'failed').length;
      const id = states[0]?.localId || 'render';
      const issues = failed > 0;
      const description = issues
        ? `${ready} ready, ${failed} failed. Failed clips can be retried without affecting the finished clips.`
        : `${ready} finished ${ready === 1 ? 'clip' : 'clips'} ready to review and publish.`;
      const tone = issues ? 'warning' : 'success';
      const title = issues ? 'Clip rendering finished with issues' : 'Clips ready';
      deps.notify({ tone, title, description, persistent: issues });
      deps.addNotification({
        kind: 'render', tone, title, description, taskId: id, dedupeKey: `render:${id}:${signature}`,
        action: { label: 'View clips', view: 'clips' },
      });
      deps.notifyTaskOutcome({
        kind: 'render', status: issues ? 'failed' : 'completed', taskId: `${id}:${signature}`,
        detail: issues
          ? `${ready} ready, ${failed} failed. Open Quorvane to review or retry the unfinished clips.`
          : ready === 1
            ? '1 finished clip is ready to review, export, or publish.'
            : `${ready} finished clips are ready to review, export, or publish.`,
      });
    } catch (error) {
      deps.log('warn', 'clip-render', 'failed to summarize clip render queue', errorTextForLog(error));
    }
  }

  function onClipRenderState(state: ClipRenderState): void {
    if (disposed) return;
    deps.setRenderStates((states) => upsertRenderState(states, state));
    const pending = timers.get(state.localId);
    if (pending !== undefined) {
      clearTimeout(pending);
      timers.delete(state.localId);
    }
    if (state.status === 'ready' || state.status === 'failed') {
      timers.set(
        state.localId,
        setTimeout(() => {
          timers.delete(state.localId);
          void summarise(state.localId);
        }, SUMMARY_DELAY_MS),
      );
    }
  }

  function dispose(): void {
    disposed = true;
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
  }

  return { onTaskProgress, onClipRenderState, dispose, reloadTasks };
}

// At most three analysis bundles, the most recently inserted kept.
export class ArtifactCache {
  private entries = new Map<string, ArtifactBundle>();
  get(key: string): ArtifactBundle | undefined {
    return this.entries.get(key);
  }
  set(key: string, bundle: ArtifactBundle): void {
    this.entries.delete(key);
    this.entries.set(key, bundle);
    while (this.entries.size > 3) this.entries.delete(this.entries.keys().next().value as string);
  }
  delete(key: string): void {
    this.entries.delete(key);
  }
  clear(): void {
    this.entries.clear();
  }
}

function sameServer(a?: string, b?: string): boolean {
  const norm = (v?: string) => (v ?? '').trim().replace(/\/+$/, '').toLowerCase();
  return !norm(a) || !norm(b) || norm(a) === norm(b);
}

export function hasActiveTasks(tasks: readonly ClipTask[], serverUrl: string | undefined): boolean {
  const active = new Set(['queued', 'transcoding', 'uploading', 'running', 'downloading', 'rendering']);
  return tasks.some((task) => active.has(task.status) && sameServer(task.serverUrl, serverUrl));
}
