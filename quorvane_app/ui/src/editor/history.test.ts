import { describe, expect, it } from 'vitest';
import * as H from './history';
import type { ClipRenderState } from '../shared/records';
import { hasMaster } from '../tasks/clipRules';
import { EditorSession, type SessionDeps } from './session';
import { renderButtonText, saveButtonText } from './windowRules';

type P = { revision: number; updatedAt?: string; value: number };
const now = () => new Date('2026-01-02T03:04:05.678Z');
const set = (value: number) => (p: P): P => (p.value === value ? p : { ...p, value });

describe('history', () => {
  it('keeps 40 steps: the 41st change drops the oldest, 40 undos reach the first kept state', () => {
    let h = H.emptyHistory<P>({ revision: 1, value: 0 });
    for (let i = 1; i <= 41; i++) h = H.commit(h, set(i), now());
    expect([h.undo.length, h.project!.value, h.project!.revision, h.counter]).toEqual([40, 41, 42, 41]);
    for (let i = 0; i < 40; i++) h = H.undo(h);
    expect([h.project!.value, h.undo.length, h.redo.length]).toEqual([1, 0, 40]);
    expect(H.undo(h)).toBe(h);
    h = H.redo(h);
    expect([h.project!.value, h.redo.length, h.status, h.text]).toEqual([2, 39, 'dirty', 'Unsaved']);
  });

  it('a change to the same object is no step; a new change clears redo; undo keeps the restored revision', () => {
    let h = H.emptyHistory<P>({ revision: 7, value: 0 });
    expect(H.commit(h, set(0), now())).toBe(h);
    h = H.commit(h, set(1), now());
    expect(h.project).toEqual({ revision: 8, updatedAt: '2026-01-02T03:04:05.678Z', value: 1 });
    h = H.undo(h);
    expect([h.project!.revision, h.redo.length]).toEqual([7, 1]);
    h = H.commit(h, set(5), now());
    expect(h.redo).toEqual([]);
  });

  it('a drag is one step when it moved and none when it did not', () => {
    let h = H.emptyHistory<P>({ revision: 1, value: 0 });
    h = H.beginGesture(h);
    for (const v of [1, 2, 3]) h = H.gestureUpdate(h, set(v));
    expect([h.undo.length, h.project!.revision]).toEqual([0, 1]);
    h = H.endGesture(h, true, now());
    expect([h.undo.length, h.undo[0].value, h.project!.value, h.project!.revision, h.counter]).toEqual([1, 0, 3, 2, 1]);
    const still = H.endGesture(H.gestureUpdate(H.beginGesture(h), set(4)), false, now());
    expect([still.undo.length, still.project!.value, still.counter]).toEqual([1, 3, 1]);
  });
});

function session(overrides: Partial<SessionDeps<P>> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let release: (() => void) | null = null;
  const deps: SessionDeps<P> = {
    invoke: async <T,>(cmd: string, args: Record<string, any> = {}) => {
      calls.push([cmd, args]);
      if (cmd === 'load_edit_project') return { editProject: null, videoSpec: {}, playbackVideoUrl: 'http://127.0.0.1:9/v' } as T;
      if (cmd === 'save_edit_project') await new Promise<void>((r) => { release = r; });
      return undefined as T;
    },
    demo: false, localId: 'L', clipId: 'c1', accessToken: async () => '', now,
    demoProject: () => ({ revision: 1, value: -1 }),
    fromAnswer: () => ({ revision: 1, value: 0 }),
    onBack: () => calls.push(['back', {}]),
    onSelectClip: (id) => calls.push(['select', { id }]),
    ...overrides,
  };
  const s = new EditorSession<P>(deps);
  return { s, calls, release: () => release?.() };
}

describe('saving, rendering and leaving', () => {
  it('reports changes made during a save as waiting, then saves cleanly', async () => {
    const { s, calls, release } = session();
    await s.load();
    expect(s.snapshot().playbackAddress).toBe('http://127.0.0.1:9/v');
    s.commit(set(1));
    const first = s.save();
    expect(s.snapshot().history.text).toBe('Saving');
    s.commit(set(2));
    release();
    expect(await first).toBe(false);
    expect([s.snapshot().history.status, s.snapshot().history.text]).toEqual(['dirty', 'New changes are waiting to save']);
    const second = s.save();
    await Promise.resolve();
    release();
    expect(await second).toBe(true);
    expect([s.snapshot().history.status, s.snapshot().history.text]).toEqual(['saved', 'Saved']);
    expect(calls.filter(([c]) => c === 'save_edit_project').at(-1)![1])
      .toEqual({ request: { localId: 'L', clipId: 'c1', project: { revision: 3, updatedAt: now().toISOString(), value: 2 } } });
    s.undo();
    expect(s.snapshot().history.status).toBe('dirty');
  });

  it('a failed save keeps the edit and shows the error; render saves first and queues with force', async () => {
    let fail = true;
    const { s, calls } = session({
      invoke: async <T,>(cmd: string, args: Record<string, any> = {}) => {
        calls.push([cmd, args]);
        if (cmd === 'save_edit_project' && fail) throw 'disk full';
        return (cmd === 'load_edit_project' ? {} : undefined) as T;
      },
    });
    await s.load();
    s.commit(set(1));
    expect(await s.save()).toBe(false);
    expect([s.snapshot().history.status, s.snapshot().history.text, s.snapshot().history.project!.value]).toEqual(['error', 'disk full', 1]);
    fail = false;
    expect(await s.render()).toBe(true);
    expect(calls.map(([c]) => c)).toEqual(['load_edit_project', 'save_edit_project', 'save_edit_project', 'enqueue_clip_renders']);
    expect(calls[3][1]).toEqual({ request: { localId: 'L', clipIds: ['c1'], force: true } });
    expect([s.snapshot().history.text, s.snapshot().renderInFlight]).toEqual(['Final render queued', false]);
  });

  it.each([
    ['demo', { demo: true, localId: null }, 'Demo changes live in memory', 'Demo mode does not run a local render'],
    ['no clip', { clipId: null }, null, 'This project cannot be rendered'],
  ])('%s: save and render texts', async (_n, deps, saveText, renderText) => {
    const { s, calls } = session(deps);
    await s.load();
    if (saveText) {
      expect(await s.save()).toBe(true);
      expect(s.snapshot().history.text).toBe(saveText);
    }
    expect(await s.render()).toBe(false);
    expect(s.snapshot().history.text).toBe(renderText);
    expect(calls.filter(([c]) => c === 'enqueue_clip_renders')).toEqual([]);
  });

  it('guards leaving with unsaved edits and asks before replacing a master only after an edit', async () => {
    const { s, calls } = session();
    await s.load();
    s.pressRender(true, false);
    expect(s.snapshot().replaceDialog).toBe(false);
    s.requestNavigation({ kind: 'back' });
    expect(calls.at(-1)![0]).toBe('back');
    const fresh = session();
    await fresh.s.load();
    fresh.s.commit(set(3));
    fresh.s.requestNavigation({ kind: 'clip', target: { id: 'c2', title: 'Two' } });
    expect(fresh.s.snapshot().pendingNavigation).toEqual({ kind: 'clip', target: { id: 'c2', title: 'Two' } });
    fresh.s.keepEditing();
    expect(fresh.s.snapshot().pendingNavigation).toBeNull();
    fresh.s.requestNavigation({ kind: 'clip', target: { id: 'c2', title: 'Two' } });
    fresh.s.discardAndGo();
    expect(fresh.calls.at(-1)).toEqual(['select', { id: 'c2' }]);
    fresh.s.pressRender(true, true);
    expect(fresh.s.snapshot().replaceDialog).toBe(true);
  });

  it('a load failure leaves no project and keeps the text', async () => {
    const { s } = session({ invoke: async () => { throw 'Task not found'; } });
    await s.load();
    expect([s.snapshot().loaded, s.snapshot().loadError, s.snapshot().history.project]).toEqual([false, 'Task not found', null]);
  });
});

describe('header labels', () => {
  it('the save and render buttons say what the project and the queue are doing now', async () => {
    const { s } = session({
      invoke: async <T,>(cmd: string) => (cmd === 'load_edit_project' ? {} : undefined) as T,
    });
    let renderState: ClipRenderState | null = null;
    const queue = (status: string, progress: number) => {
      renderState = { localId: 'L', clipId: 'c1', status, progress, outputPath: '/clips/c1/master.mp4', updatedAt: '1' };
    };
    const steps: Array<[string, () => unknown, string, string]> = [
      ['loaded', () => undefined, 'All changes saved', 'Render'],
      ['an edit', () => s.commit(set(1)), 'Unsaved', 'Render'],
      ['undone back to the loaded project', () => s.undo(), 'All changes saved', 'Render'],
      ['redone', () => s.redo(), 'Unsaved', 'Render'],
      ['saved', () => s.save(), 'Saved', 'Render'],
      ['another edit', () => s.commit(set(2)), 'Unsaved', 'Render'],
      ['undone back to the saved project', () => s.undo(), 'Saved', 'Render'],
      ['undone past it', () => s.undo(), 'Unsaved', 'Render'],
      ['redone to the saved project', () => s.redo(), 'Saved', 'Render'],
      ['render requested, the queue not heard from yet', () => s.render(), 'Saved', 'Render'],
      ['the queue holds it', () => queue('queued', 0), 'Final render queued', 'Queued'],
      ['the renderer started', () => queue('rendering', 0.08), 'Saved', 'Rendering 8%'],
      ['halfway', () => queue('rendering', 0.57), 'Saved', 'Rendering 57%'],
      ['finished', () => queue('ready', 1), 'Saved', 'Rerender'],
      ['an edit after the render', () => s.commit(set(3)), 'Unsaved', 'Rerender'],
    ];
    await s.load();
    for (const [name, act, save, render] of steps) {
      await act();
      const { history, renderInFlight } = s.snapshot();
      const state = renderState as ClipRenderState | null;
      expect([saveButtonText(history.status, history.text, state?.status), renderButtonText(renderInFlight, state, hasMaster(state))], name)
        .toEqual([save, render]);
    }
  });

  it('an edit made during a save and undone again leaves the project saved', async () => {
    const { s, release } = session();
    await s.load();
    s.commit(set(1));
    const saving = s.save();
    s.commit(set(2));
    s.undo();
    release();
    expect(await saving).toBe(true);
    expect([s.snapshot().history.status, s.snapshot().history.text]).toEqual(['saved', 'Saved']);
  });
});
