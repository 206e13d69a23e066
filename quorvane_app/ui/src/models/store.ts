// The page-wide state of the two local model downloads (speech recognition
// and the vision-language model). Downloads run in the back end for minutes
// and outlive page changes, so the state lives here, not in a page: started
// downloads, the back end's progress events, its snapshot of running
// downloads, and the readiness line shown where tasks are created.
//
// Not here: drawing the model blocks (settings page), model status rules of
// the back end.
import { useEffect, useSyncExternalStore } from 'react';
import { invoke as shellInvoke, listen as shellListen, type EventHandler, type UnlistenFn } from '../bridge/shell';
import { errorMessage } from '../lib/errors';
import { downloadFailure } from './modelBlock';
import type { NotificationPreferences } from '../notifications/system';
import type { Invoke } from '../bridge/shell';
import type { GemmaModelStatus, ModelDownloadTask, WhisperModelStatus } from '../bridge/commands';

export type ModelDownloadProgress = {
  model?: string;
  receivedBytes: number;
  totalBytes: number;
  progress: number;
  message: string;
};

// The server program that runs the model; a program that is there but
// cannot run says why in serverProblem. The Gemma status always carries it,
// the Whisper status when the speech server's runtime settings answered.
type ServerFacts = Pick<GemmaModelStatus, 'serverAvailable' | 'serverPath' | 'serverProblem'>;
export type ModelStatus = GemmaModelStatus | (WhisperModelStatus & Partial<ServerFacts>);

export type ModelEntry = {
  downloading: boolean;
  progress: ModelDownloadProgress | null;
  status: ModelStatus | null;
  error: string;
};
export type WhisperEntry = ModelEntry & { model: string | null };
export type ModelDownloadState = { whisper: WhisperEntry; gemma: ModelEntry };


export const ANOTHER_WHISPER_DOWNLOADING = 'Another speech recognition model is already downloading.';
export const PROGRESS_THROTTLE_MS = 200;

export function defaultNotificationPreferences(): NotificationPreferences {
  return { shortsReady: false, exportReady: false, productUpdates: false };
}

export function initialModelDownloadState(): ModelDownloadState {
  const idle = { downloading: false, progress: null, status: null, error: '' };
  return { whisper: { model: null, ...idle }, gemma: { ...idle } };
}

// A record ends a download only when it says the model is ready; a verified
// file that was already on disk reports progress 1 without that word.
export function finishesDownload(record: ModelDownloadProgress): boolean {
  return record.progress >= 1 && record.message.toLowerCase().includes('ready');
}

const SERVER_NAMES = { whisper: 'whisper-server', gemma: 'llama-server' } as const;

// From what the back end answered, never from what was started: after a
// restart nothing downloads and both models may be long verified.
export function readinessText(state: ModelDownloadState): string {
  const keys = ['whisper', 'gemma'] as const;
  const missing = keys.find((key) => state[key].status?.serverAvailable === false);
  if (missing) {
    const broken = Boolean(state[missing].status?.serverProblem);
    return `${SERVER_NAMES[missing]} ${broken ? 'cannot run' : 'is missing'} · Reinstall Quorvane to restore it`;
  }
  if (state.whisper.status?.verified && state.gemma.status?.verified) return 'Local AI is ready';
  const active = [state.whisper, state.gemma].filter((entry) => entry.downloading);
  if (active.length) {
    const average = active.reduce((sum, entry) => sum + (entry.progress?.progress ?? 0), 0) / active.length;
    return `Preparing local AI · ${Math.round(average * 100)}%`;
  }
  const failed = [state.whisper, state.gemma].map((entry) => (entry.error ? downloadFailure(entry.error) : null)).find(Boolean);
  if (failed) return `Model download stopped · ${failed.text}`;
  if (!state.whisper.status || !state.gemma.status) return 'Checking local AI models';
  const paused = [state.whisper, state.gemma].some((entry) => !entry.status?.verified && (entry.progress?.receivedBytes ?? 0) > 0
    && (entry.progress?.progress ?? 1) < 1);
  return paused ? 'Model download paused · Resume it in Settings' : 'Local AI models are not downloaded yet · Download them in Settings';
}



// The speech server's presence comes with the runtime settings, not the model status.
async function withWhisperServer(invoke: Invoke, asked: Promise<ModelStatus | undefined>): Promise<ModelStatus | undefined> {
  const [status, runtime] = await Promise.all([
    asked,
    invoke('get_local_whisper_runtime_config').catch(() => undefined),
  ]);
  return status && runtime
    ? { ...status, serverAvailable: runtime.available, serverPath: runtime.executablePath, serverProblem: runtime.problem }
    : status;
}

export function whisperStatusWithServer(invoke: Invoke, model: string): Promise<ModelStatus | undefined> {
  return withWhisperServer(invoke, invoke('get_whisper_model_status', { model }));
}

function fromSnapshot<T extends ModelEntry>(current: T, task: ModelDownloadTask | undefined): T {
  if (!task) return current;
  const partial = task.totalBytes > 0 && task.progress < 1;
  const { model, running, error, ...record } = task;
  const next: T = {
    ...current,
    downloading: running,
    progress: task.totalBytes > 0 ? record : current.progress,
    error: error ? error : running || partial ? '' : current.error,
  };
  if ('model' in current) (next as unknown as WhisperEntry).model = model ?? (current as unknown as WhisperEntry).model;
  return next;
}

export type StoreDeps = {
  invoke: Invoke;
  listen: <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;
};

export type StartWhisper = { model: string; proxyMode: string; expectedSizeBytes: number };
export type StartGemma = { proxyMode: string; expectedSizeBytes: number };

export function createModelDownloadStore(deps: StoreDeps) {
  let state = initialModelDownloadState();
  const subscribers = new Set<() => void>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let subscribed: Promise<void> | null = null;
  let whisperFlight: Promise<string> | null = null;
  let gemmaFlight: Promise<string> | null = null;

  const callAll = () => {
    for (const callback of [...subscribers]) callback();
  };
  const publish = (next: ModelDownloadState) => {
    state = next;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    callAll();
  };
  const publishThrottled = (next: ModelDownloadState) => {
    state = next;
    if (timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      callAll();
    }, PROGRESS_THROTTLE_MS);
  };

  async function refreshWhisperStatus(model: string): Promise<void> {
    try {
      const status = (await whisperStatusWithServer(deps.invoke, model)) ?? null;
      publish({ ...state, whisper: { ...state.whisper, model, downloading: false, status, error: '' } });
    } catch (error) {
      publish({ ...state, whisper: { ...state.whisper, model, downloading: false, error: errorMessage(error) } });
    }
  }

  async function refreshGemmaStatus(): Promise<void> {
    try {
      const status = (await deps.invoke('get_gemma_model_status')) ?? null;
      publish({ ...state, gemma: { ...state.gemma, downloading: false, status, error: '' } });
    } catch (error) {
      publish({ ...state, gemma: { ...state.gemma, downloading: false, error: errorMessage(error) } });
    }
  }

  function onWhisperProgress(record: ModelDownloadProgress): void {
    const done = finishesDownload(record);
    const next = { ...state, whisper: { ...state.whisper, model: record.model ?? null, downloading: !done, progress: record, error: '' } };
    if (!done) return publishThrottled(next);
    publish(next);
    void refreshWhisperStatus(record.model ?? 'base');
  }

  function onGemmaProgress(record: ModelDownloadProgress): void {
    const done = finishesDownload(record);
    const next = { ...state, gemma: { ...state.gemma, downloading: !done, progress: record, error: '' } };
    if (!done) return publishThrottled(next);
    publish(next);
    void refreshGemmaStatus();
  }

  // Made once; a failure lets the next caller try again.
  function ensureSubscriptions(): Promise<void> {
    subscribed ??= (async () => {
      const unlistenWhisper = await deps.listen<ModelDownloadProgress>('whisper-model-download-progress',
        (message) => onWhisperProgress(message.payload));
      try {
        await deps.listen<ModelDownloadProgress>('gemma-model-download-progress', (message) => onGemmaProgress(message.payload));
      } catch (error) {
        unlistenWhisper();
        throw error;
      }
    })().catch((error: unknown) => {
      subscribed = null;
      throw error;
    });
    return subscribed;
  }

  async function refreshFromBackEnd(): Promise<void> {
    const snapshot = await deps.invoke('get_model_download_tasks');
    if (!snapshot) return;
    publish({ whisper: fromSnapshot(state.whisper, snapshot.whisper), gemma: fromSnapshot(state.gemma, snapshot.gemma) });
  }

  // What is on disk, asked once: a download that runs or ends meanwhile
  // brings its own status, so a late answer does not replace it.
  let checked: Promise<void> | null = null;
  function checkInstalled(): Promise<void> {
    const ask = async (key: 'whisper' | 'gemma', read: () => Promise<ModelStatus | undefined>) => {
      try {
        const status = (await read()) ?? null;
        if (!state[key].downloading && !state[key].status) publish({ ...state, [key]: { ...state[key], status } });
      } catch {
        // Settings shows the check's error; the line stays as it was.
      }
    };
    checked ??= Promise.all([
      ask('whisper', () => whisperStatusWithServer(deps.invoke, state.whisper.model ?? 'base')),
      ask('gemma', () => deps.invoke('get_gemma_model_status')),
    ]).then(() => {});
    return checked;
  }

  async function watch(): Promise<void> {
    await ensureSubscriptions();
    await refreshFromBackEnd();
    await checkInstalled();
  }

  // The one command of a download; its answer or error lands in the entry.
  // Answers the error text, '' when the download went through.
  async function runDownload(key: 'whisper' | 'gemma', ask: () => Promise<ModelStatus | undefined>): Promise<string> {
    await ensureSubscriptions().catch(() => {});
    try {
      const asked = ask();
      const status = (await (key === 'whisper' ? withWhisperServer(deps.invoke, asked) : asked)) ?? null;
      publish({ ...state, [key]: { ...state[key], downloading: false, status, error: '' } });
      return '';
    } catch (error) {
      const text = errorMessage(error);
      publish({ ...state, [key]: { ...state[key], downloading: false, error: text } });
      return text;
    }
  }

  // A kept record below 1 means the back end continues from its partial file.
  function startRecord(kept: ModelDownloadProgress | null, expectedSizeBytes: number): ModelDownloadProgress {
    return kept && kept.progress < 1
      ? { ...kept, message: 'Resuming model download' }
      : { receivedBytes: 0, totalBytes: expectedSizeBytes, progress: 0, message: 'Starting model download' };
  }

  // Each start answers the download's error text, '' when it went through.
  function startWhisper({ model, proxyMode, expectedSizeBytes }: StartWhisper): Promise<string> {
    if (whisperFlight) {
      if (state.whisper.model !== model) publish({ ...state, whisper: { ...state.whisper, error: ANOTHER_WHISPER_DOWNLOADING } });
      return whisperFlight;
    }
    const progress = startRecord(state.whisper.model === model ? state.whisper.progress : null, expectedSizeBytes);
    publish({ ...state, whisper: { model, downloading: true, progress, status: null, error: '' } });
    whisperFlight = runDownload('whisper', () => deps.invoke('download_whisper_model', { model, proxyMode })).finally(() => { whisperFlight = null; });
    return whisperFlight;
  }

  function startGemma({ proxyMode, expectedSizeBytes }: StartGemma): Promise<string> {
    if (gemmaFlight) return gemmaFlight;
    const progress = startRecord(state.gemma.progress, expectedSizeBytes);
    publish({ ...state, gemma: { downloading: true, progress, status: null, error: '' } });
    gemmaFlight = runDownload('gemma', () => deps.invoke('download_gemma_model', { proxyMode })).finally(() => { gemmaFlight = null; });
    return gemmaFlight;
  }

  // A new subscriber also makes sure the events are heard and catches up
  // with downloads the back end runs (a page opened mid-download).
  function subscribe(callback: () => void): () => void {
    subscribers.add(callback);
    void watch().catch(() => {});
    return () => subscribers.delete(callback);
  }

  return {
    getState: () => state,
    subscribe,
    watch,
    startWhisper,
    startGemma,
  };
}

export type ModelDownloadStore = ReturnType<typeof createModelDownloadStore>;

export const modelDownloads: ModelDownloadStore = createModelDownloadStore({ invoke: shellInvoke, listen: shellListen });

export function useModelDownloads(): ModelDownloadState {
  return useSyncExternalStore(modelDownloads.subscribe, modelDownloads.getState);
}

export function useLocalAiReadiness(): string {
  return readinessText(useModelDownloads());
}

export const watchModelDownloads = (): Promise<void> => modelDownloads.watch();
export const startWhisperModelDownload = (request: StartWhisper): Promise<string> => modelDownloads.startWhisper(request);
export const startGemmaModelDownload = (request: StartGemma): Promise<string> => modelDownloads.startGemma(request);

// Keeps the events heard while the workspace is open.
export function useWatchModelDownloads(enabled: boolean): void {
  useEffect(() => {
    if (enabled) void watchModelDownloads().catch(() => {});
  }, [enabled]);
}
