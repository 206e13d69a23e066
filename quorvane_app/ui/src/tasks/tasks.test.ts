import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ClipRenderState, ClipTask, TaskProgressEvent } from '../shared/records';
import { autoRenderSelection } from './clipRules';
import { looksLikeVideo, startTaskBatch, validateSelection, DEFAULT_PREFERENCES } from './createTasks';
import { ArtifactCache, createTaskEvents, patchTask, type TaskEventDeps } from './taskEvents';

const task = (localId: string, over: Partial<ClipTask> = {}): ClipTask => ({
  localId, userId: 'u', serverUrl: '', status: 'running', progress: 0.1, message: 'm', sourceVideoPath: `/v/${localId}.mp4`,
  previewVideoPath: '', createdAt: '1', updatedAt: '1', productionPreferences: { autoRender: true, autoRenderStrategy: 'auto' }, ...over,
});
const progress = (localId: string, status: string, over: Partial<TaskProgressEvent> = {}): TaskProgressEvent => ({
  localId, status, progress: 0.5, message: 'x', serverJobId: null, error: null, ...over,
});

function harness(commands: Record<string, (args: Record<string, unknown>) => unknown>) {
  let tasks: ClipTask[] = [task('A')];
  let renderStates: ClipRenderState[] = [];
  const calls: Array<[string, Record<string, unknown>]> = [];
  const deps: TaskEventDeps = {
    invoke: async <T,>(command: string, args: Record<string, any> = {}) => {
      calls.push([command, args]);
      const handler = commands[command];
      if (!handler) throw `Command ${command} not found`;
      return (await handler(args)) as T;
    },
    getTasks: () => tasks,
    setTasks: (next) => { tasks = next; },
    setRenderStates: (update) => { renderStates = update(renderStates); },
    notify: vi.fn(),
    addNotification: vi.fn(),
    notifyTaskOutcome: vi.fn(),
    log: vi.fn(),
    setPageError: vi.fn(),
  };
  const events = createTaskEvents(deps);
  return { deps, events, calls, tasks: () => tasks, renderStates: () => renderStates };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('task-progress', () => {
  it('patches a known task in place and reloads for unknown or terminal ones', async () => {
    const h = harness({ get_tasks: () => [task('A'), task('B')] });
    await h.events.onTaskProgress(progress('A', 'running', { progress: 0.3, serverJobId: 'S' }));
    expect(h.tasks()[0]).toMatchObject({ progress: 0.3, serverJobId: 'S' });
    expect(h.calls).toEqual([]);
    await h.events.onTaskProgress(progress('B', 'queued'));
    expect(h.tasks().map((t) => t.localId)).toEqual(['A', 'B']);
    expect(patchTask(h.tasks(), progress('A', 'failed'))).toBeNull();
  });

  it('two completed events request automatic renders once, with the strategy selection', async () => {
    const highlights = [0.5, 0.95, 0.7].map((score, i) => ({ id: `c${i}`, score }));
    const h = harness({
      get_tasks: () => [task('A', { status: 'completed' })],
      load_task_artifacts: () => ({ manifest: {}, highlightScript: { highlights }, editingScript: {} }),
      enqueue_clip_renders: () => [],
    });
    await h.events.onTaskProgress(progress('A', 'completed'));
    await h.events.onTaskProgress(progress('A', 'completed'));
    await vi.runAllTimersAsync();
    const enqueues = h.calls.filter(([c]) => c === 'enqueue_clip_renders');
    expect(enqueues).toEqual([['enqueue_clip_renders',
      { request: { localId: 'A', clipIds: ['c1', 'c2'], force: false } }]]);
    expect(h.deps.addNotification).toHaveBeenCalledWith(expect.objectContaining({
      title: 'Clip analysis complete', dedupeKey: 'analysis:A:completed' }));
    expect(h.deps.notifyTaskOutcome).toHaveBeenCalledWith({ kind: 'analysis', status: 'completed', taskId: 'A' });
  });

  it('a completion without gameplay says no clips were made, and why, and renders nothing', async () => {
    const h = harness({ get_tasks: () => [task('A', { status: 'completed', message: 'no game sessions detected' })] });
    await h.events.onTaskProgress(progress('A', 'completed', { progress: 1, message: 'no game sessions detected' }));
    await vi.runAllTimersAsync();
    expect(h.calls.map(([c]) => c)).not.toContain('load_task_artifacts');
    expect(h.deps.addNotification).toHaveBeenCalledWith(expect.objectContaining({ title: 'No clips found', tone: 'warning',
      description: 'No gameplay was found in this video, so no clips were made. Try a recording with gameplay in it.' }));
    expect(h.deps.notifyTaskOutcome).toHaveBeenCalledWith({ kind: 'analysis', status: 'completed', taskId: 'A',
      title: 'No clips found', detail: 'No gameplay was found in this video.' });
  });

  it('a failed enqueue is tried again at the next completion', async () => {
    let fail = true;
    const h = harness({
      get_tasks: () => [task('A', { status: 'completed' })],
      load_task_artifacts: () => ({ manifest: { highlights: [{ id: 'x', score: 1 }] }, highlightScript: {}, editingScript: {} }),
      enqueue_clip_renders: () => { if (fail) throw 'Original video not found; cannot render clips'; return []; },
    });
    await h.events.onTaskProgress(progress('A', 'completed'));
    await vi.runAllTimersAsync();
    expect(h.deps.log).toHaveBeenCalledWith('warn', 'clip-render',
      'failed to enqueue automatic clip renders after analysis local_id=A', 'Original video not found; cannot render clips');
    fail = false;
    await h.events.onTaskProgress(progress('A', 'completed'));
    await vi.runAllTimersAsync();
    expect(h.calls.filter(([c]) => c === 'enqueue_clip_renders')).toHaveLength(2);
  });

  it('a failed reload shows the refresh failure', async () => {
    const h = harness({});
    await h.events.onTaskProgress(progress('Z', 'queued'));
    expect(h.deps.notify).toHaveBeenCalledWith({ tone: 'error', persistent: true, title: 'Task refresh failed',
      description: 'Command get_tasks not found' });
    expect(h.deps.setPageError).toHaveBeenCalledWith('Command get_tasks not found');
  });
});

describe('render summaries', () => {
  const state = (clipId: string, status: string): ClipRenderState =>
    ({ localId: 'A', clipId, status, progress: 1, updatedAt: 't' });
  const final = [state('c1', 'ready'), state('c2', 'ready'), state('c3', 'failed')];

  it('ready, ready, failed within 6 s give one warning summary; the same states again give none', async () => {
    const h = harness({ get_clip_render_states: () => final });
    for (const s of final) {
      h.events.onClipRenderState(s);
      await vi.advanceTimersByTimeAsync(2000);
    }
    await vi.advanceTimersByTimeAsync(6000);
    for (const s of final) h.events.onClipRenderState(s);
    await vi.advanceTimersByTimeAsync(7000);
    expect(h.calls.filter(([c]) => c === 'get_clip_render_states')).toHaveLength(2);
    expect(h.deps.notify).toHaveBeenCalledTimes(1);
    expect(h.deps.notify).toHaveBeenCalledWith({ tone: 'warning', title: 'Clip rendering finished with issues',
      description: '2 ready, 1 failed. Failed clips can be retried without affecting the finished clips.', persistent: true });
    expect(h.deps.notifyTaskOutcome).toHaveBeenCalledWith(expect.objectContaining({ kind: 'render', status: 'failed',
      detail: '2 ready, 1 failed. Open Quorvane to review or retry the unfinished clips.' }));
    expect(h.renderStates()).toHaveLength(3);
  });

  it('a rendering event cancels the pending summary', async () => {
    const h = harness({ get_clip_render_states: () => [state('c1', 'ready')] });
    h.events.onClipRenderState(state('c1', 'ready'));
    await vi.advanceTimersByTimeAsync(5000);
    h.events.onClipRenderState(state('c2', 'rendering'));
    await vi.advanceTimersByTimeAsync(10000);
    expect(h.calls).toEqual([]);
  });

  it('one finished clip reads in the singular', async () => {
    const h = harness({ get_clip_render_states: () => [state('c1', 'ready')] });
    h.events.onClipRenderState(state('c1', 'ready'));
    await vi.advanceTimersByTimeAsync(6000);
    expect(h.deps.notify).toHaveBeenCalledWith({ tone: 'success', title: 'Clips ready',
      description: '1 finished clip ready to review and publish.', persistent: false });
  });
});

describe('automatic render selection', () => {
  // Scores 0..1 count as fractions; ties keep list order; a blank id gets its index.
  const hs = [10, 0.95, 92, 50, 91, 92].map((score, i) => ({ id: i === 3 ? '' : `c${i}`, score }));
  it.each([
    ['auto', ['c1', 'c2', 'c5']],
    ['all', ['c1', 'c2', 'c5', 'c4', 'clip-004', 'c0']],
    ['quality', ['c1', 'c2', 'c5', 'c4']],
  ])('%s', (strategy, expected) => expect(autoRenderSelection(hs, strategy)).toEqual(expected));
});

describe('creating tasks', () => {
  it.each<[string[], unknown]>([
    [['clip.MP4', 'notes.txt'], { invalid: true }],
    [['  ', ''], null],
    [['/a/b.webm ', 'c.AVI'], { paths: ['/a/b.webm', 'c.AVI'] }],
    [['noextension'], { invalid: true }],
  ])('selection %j', (paths, expected) => expect(validateSelection(paths)).toEqual(expected));

  it('a batch whose second of three fails keeps the two unqueued files selected', async () => {
    let n = 0;
    const selection: string[][] = [];
    const deps = {
      invoke: async <T,>(command: string) => {
        if (command === 'start_task' && ++n === 2) throw 'Select a valid video file';
        return (command === 'get_tasks' ? [task('A')] : task('A')) as T;
      },
      log: vi.fn(), notifyError: vi.fn(), setPageError: vi.fn(), setTasks: vi.fn(),
      setSelection: (p: string[]) => selection.push(p),
    };
    const ok = await startTaskBatch(deps, { paths: ['1.mp4', '2.mp4', '3.mp4'], preferences: DEFAULT_PREFERENCES, accessToken: '' });
    expect(ok).toBe(false);
    expect(selection).toEqual([['2.mp4', '3.mp4']]);
    expect(deps.notifyError).toHaveBeenCalledWith('Some tasks could not be queued', 'Select a valid video file');
    expect(deps.log).toHaveBeenCalledWith('error', 'frontend', 'start task batch failed',
      'queued=1 total=3 error=Select a valid video file');
    expect(deps.setTasks).toHaveBeenCalledTimes(1);
  });
});

describe('artifact cache', () => {
  it('a fourth bundle evicts the least recently inserted', () => {
    const cache = new ArtifactCache();
    const b = { manifest: 1, highlightScript: null, editingScript: null };
    for (const k of ['a', 'b', 'c']) cache.set(k, b);
    cache.set('a', b);
    cache.set('d', b);
    expect(['a', 'b', 'c', 'd'].map((k) => cache.get(k) !== undefined)).toEqual([true, false, true, true]);
  });
});

describe('whether a chosen file is a video', () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'qv-sniff-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  // A tenth of a second from FFmpeg in each container the picker offers.
  it.each(['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi'])('FFmpeg\'s %s is one', (ext) => {
    const file = path.join(dir, `clip.${ext}`);
    const made = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=10:duration=0.1',
      ...(ext === 'webm' ? ['-c:v', 'libvpx'] : ext === 'avi' ? ['-c:v', 'mpeg4'] : []), file]);
    expect(made.status, String(made.stderr)).toBe(0);
    expect(looksLikeVideo(new Uint8Array(readFileSync(file).subarray(0, 16)))).toBe(true);
  });
  it.each<[string, Uint8Array]>([
    ['random bytes', Uint8Array.from({ length: 16 }, (_, i) => (i * 73 + 41) % 256)],
    ['a WAV file', new TextEncoder().encode('RIFF\x24\x00\x00\x00WAVEfmt ')],
    ['a text file renamed', new TextEncoder().encode('hello, this is t')],
    ['too short to tell', new Uint8Array([0, 0, 0])],
  ])('%s is not', (_name, head) => {
    expect(looksLikeVideo(head)).toBe(false);
  });
});
