// The editor core's state outside React: the loaded project and its history,
// saving, rendering through the local queue, and the unsaved-edits guard in
// front of leaving. The page subscribes to it; panels call its operations.
// Saves are only ever started by the user (button, Ctrl+S, or before a
// render); edits made while a save runs are caught by the change counter.
import { errorMessage } from '../lib/errors';
import * as H from './history';
import { RENDER_QUEUED_TEXT } from './windowRules';
import type { EditProjectBundle } from '../bridge/commands';
import type { Invoke } from '../bridge/shell';

export type NavigationRequest = { kind: 'back' } | { kind: 'clip'; target: { id: string; title: string } };

// load_edit_project's answer, the back end's record.
export type LoadAnswer = EditProjectBundle;

export type SessionDeps<P> = {
  invoke: Invoke;
  demo: boolean;
  localId: string | null;
  clipId: string | null;
  // The signed-in user's access token, '' when signed out.
  accessToken: () => Promise<string>;
  now: () => Date;
  demoProject: () => P;
  // Merge and normalise a load answer into the project the editor holds.
  fromAnswer: (answer: LoadAnswer) => P;
  onBack: () => void;
  onSelectClip: (id: string, title: string) => void;
};

export type SessionState<P> = {
  history: H.History<P>;
  loaded: boolean;
  loadError: string | null;
  playbackAddress: string;
  renderInFlight: boolean;
  pendingNavigation: NavigationRequest | null;
  navigating: boolean;
  replaceDialog: boolean;
};

export class EditorSession<P extends H.Versioned> {
  private state: SessionState<P>;
  private listeners = new Set<() => void>();
  private disposed = false;

  constructor(private readonly deps: SessionDeps<P>) {
    this.state = {
      history: H.emptyHistory<P>(),
      loaded: false,
      loadError: null,
      playbackAddress: '',
      renderInFlight: false,
      pendingNavigation: null,
      navigating: false,
      replaceDialog: false,
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  snapshot = (): SessionState<P> => this.state;

  // Answers that arrive after the clip was switched or the page left are dropped.
  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }

  private set(patch: Partial<SessionState<P>>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private setHistory(history: H.History<P>): void {
    if (history !== this.state.history) this.set({ history });
  }

  private statusText(status: H.SaveStatus, text: string): void {
    this.setHistory({ ...this.state.history, status, text });
  }

  private get offline(): boolean {
    return this.deps.demo || !this.deps.localId;
  }

  async load(): Promise<void> {
    if (this.offline) {
      this.set({ history: H.emptyHistory(this.deps.demoProject()), loaded: true, loadError: null });
      return;
    }
    try {
      const token = await this.deps.accessToken();
      // Not offline: the window has its project's id.
      const answer = await this.deps.invoke('load_edit_project', {
        localId: this.deps.localId!,
        clipId: this.deps.clipId,
        ...(token ? { authContext: { accessToken: token } } : {}),
      });
      if (!answer) throw new Error('The editor is not running inside Quorvane');
      const project = this.deps.fromAnswer(answer);
      this.set({
        history: H.emptyHistory(project),
        loaded: true,
        loadError: null,
        playbackAddress: answer.playbackVideoUrl || answer.sourceVideoPath || '',
      });
    } catch (error) {
      const text = errorMessage(error);
      this.set({ history: { ...H.emptyHistory<P>(), status: 'error', text }, loaded: false, loadError: text });
    }
  }

  commit = (change: (project: P) => P): void => this.setHistory(H.commit(this.state.history, change, this.deps.now()));
  beginGesture = (): void => this.setHistory(H.beginGesture(this.state.history));
  gestureUpdate = (change: (project: P) => P): void => this.setHistory(H.gestureUpdate(this.state.history, change));
  endGesture = (moved: boolean): void => this.setHistory(H.endGesture(this.state.history, moved, this.deps.now()));
  undo = (): void => this.setHistory(H.undo(this.state.history));
  redo = (): void => this.setHistory(H.redo(this.state.history));

  // Status text of an operation that is not itself a save (split refused, ...).
  say = (text: string): void => this.statusText(this.state.history.status, text);

  save = async (): Promise<boolean> => {
    const project = this.state.history.project;
    if (!project || this.offline) {
      const text = this.deps.demo ? 'Demo changes live in memory' : 'Saved';
      if (project) this.setHistory(H.markSaved(this.state.history, project, text));
      else this.statusText('saved', text);
      return true;
    }
    const counter = this.state.history.counter;
    this.statusText('saving', 'Saving');
    try {
      await this.deps.invoke('save_edit_project', {
        request: { localId: this.deps.localId!, clipId: this.deps.clipId, project },
      });
    } catch (error) {
      this.statusText('error', errorMessage(error));
      return false;
    }
    const saved = H.markSaved(this.state.history, project, 'Saved');
    if (saved.counter === counter) {
      this.setHistory({ ...saved, status: 'saved', text: 'Saved' });
      return true;
    }
    this.setHistory(saved);
    // Edits made meanwhile and undone again leave the saved project on screen.
    if (saved.project === project) return true;
    this.statusText('dirty', 'New changes are waiting to save');
    return false;
  };

  ensureSaved = async (): Promise<boolean> => {
    const status = this.state.history.status;
    if (status === 'saving') return false;
    if (status !== 'dirty' && status !== 'error') return true;
    return this.save();
  };

  render = async (): Promise<boolean> => {
    if (this.deps.demo) {
      this.say('Demo mode does not run a local render');
      return false;
    }
    if (!this.deps.localId || !this.deps.clipId) {
      this.say('This project cannot be rendered');
      return false;
    }
    this.set({ renderInFlight: true });
    this.say('Preparing final render');
    try {
      if (!(await this.ensureSaved())) return false;
      await this.deps.invoke('enqueue_clip_renders', {
        request: {
          localId: this.deps.localId,
          clipIds: [this.deps.clipId],
          force: true,
        },
      });
      this.say(RENDER_QUEUED_TEXT);
      return true;
    } catch (error) {
      this.statusText('error', errorMessage(error));
      return false;
    } finally {
      this.set({ renderInFlight: false });
    }
  };

  // The render button: with a master it asks first, and only after an edit.
  pressRender = (hasMaster: boolean, canRerender: boolean): void => {
    if (!hasMaster) {
      void this.render();
    } else if (canRerender) {
      this.set({ replaceDialog: true });
    }
  };

  closeReplaceDialog = (): void => this.set({ replaceDialog: false });

  confirmReplace = (): void => {
    this.set({ replaceDialog: false });
    void this.render();
  };

  requestNavigation = (request: NavigationRequest): void => {
    const { navigating, history } = this.state;
    if (navigating || history.status === 'saving') return;
    if (history.status === 'dirty' || history.status === 'error') {
      this.set({ pendingNavigation: request });
      return;
    }
    this.run(request);
  };

  private run(request: NavigationRequest): void {
    this.set({ navigating: true, pendingNavigation: null });
    if (request.kind === 'back') this.deps.onBack();
    else this.deps.onSelectClip(request.target.id, request.target.title);
  }

  keepEditing = (): void => {
    if (!this.state.renderInFlight) this.set({ pendingNavigation: null });
  };

  discardAndGo = (): void => {
    const request = this.state.pendingNavigation;
    if (request && !this.state.renderInFlight) this.run(request);
  };

  renderAndGo = async (): Promise<void> => {
    const request = this.state.pendingNavigation;
    if (!request || this.state.renderInFlight) return;
    if (await this.render()) this.run(request);
  };
}
