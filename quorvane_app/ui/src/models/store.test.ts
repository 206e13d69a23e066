import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventHandler } from '../bridge/shell';
import {
  ANOTHER_WHISPER_DOWNLOADING, createModelDownloadStore, finishesDownload, initialModelDownloadState, readinessText,
  type ModelDownloadProgress, type ModelDownloadState,
} from './store';

type Commands = Record<string, (args: Record<string, unknown>) => unknown>;

function harness(commands: Commands, options: { failListen?: number } = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const handlers = new Map<string, EventHandler<unknown>>();
  let listenFailures = options.failListen ?? 0;
  const store = createModelDownloadStore({
    invoke: async <T,>(cmd: string, args: Record<string, any> = {}) => {
      calls.push([cmd, args]);
      const handler = commands[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    listen: async <T,>(event: string, handler: EventHandler<T>) => {
      if (listenFailures > 0) {
        listenFailures -= 1;
        throw 'event bridge not ready';
      }
      handlers.set(event, handler as EventHandler<unknown>);
      return () => handlers.delete(event);
    },
  });
  let notified = 0;
  store.subscribe(() => { notified += 1; });
  const emit = (event: string, payload: ModelDownloadProgress) => handlers.get(event)?.({ event, id: 1, payload });
  return { store, calls, handlers, emit, notified: () => notified };
}

const record = (progress: number, message = 'Downloading speech recognition model', over: Partial<ModelDownloadProgress> = {}) => ({
  model: 'base', receivedBytes: Math.round(progress * 1000), totalBytes: 1000, progress, message, ...over,
});

const idleSnapshot = { running: false, receivedBytes: 0, totalBytes: 0, progress: 0, message: '' };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('finishesDownload', () => {
  const cases: Array<[string, number, string, boolean]> = [
    ['ready at progress 1', 1, 'Speech recognition model ready', true],
    ['ready in any case', 1, 'Visual understanding model READY', true],
    ['verified existing file is not an end', 1, 'Verified existing model file', false],
    ['ready below 1 is not an end', 0.99, 'model ready', false],
  ];
  for (const [name, progress, message, expected] of cases) {
    it(name, () => expect(finishesDownload({ receivedBytes: 0, totalBytes: 0, progress, message })).toBe(expected));
  }
});

describe('readinessText', () => {
  const base = initialModelDownloadState();
  const verified = { installed: true, verified: true };
  const missing = { installed: true, verified: false };
  const both = (whisper: object, gemma: object): ModelDownloadState =>
    ({ whisper: { ...base.whisper, ...whisper }, gemma: { ...base.gemma, ...gemma } });
  const cases: Array<[string, ModelDownloadState, string]> = [
    ['both verified', both({ status: verified }, { status: verified }), 'Local AI is ready'],
    ['both verified, whisper-server missing', both({ status: { ...verified, serverAvailable: false } }, { status: verified }),
      'whisper-server is missing · Reinstall Quorvane to restore it'],
    ['llama-server missing', both({ status: verified }, { status: { ...verified, serverAvailable: false } }),
      'llama-server is missing · Reinstall Quorvane to restore it'],
    ['llama-server there but cannot run', both({ status: verified },
      { status: { ...verified, serverAvailable: false, serverProblem: 'it ended with exit code: 127' } }),
      'llama-server cannot run · Reinstall Quorvane to restore it'],
    ['nothing asked yet', base, 'Checking local AI models'],
    ['nothing downloading, a model not there', both({ status: verified }, { status: missing }),
      'Local AI models are not downloaded yet · Download them in Settings'],
    ['a partial file kept', both({ status: verified }, { status: missing, progress: record(0.4) }),
      'Model download paused · Resume it in Settings'],
    ['a download that stopped says so and why', { ...base, whisper: { ...base.whisper, error: 'Failed to download Whisper base '
      + 'model: download paused after 0 of 147951465 bytes; huggingface.co: Could not resolve host: huggingface.co. Retry to '
      + 'continue from the retained partial file' } },
    'Model download stopped · The download failed. huggingface.co could not be reached. Check the internet connection, then try again.'],
    ['average of the running downloads', {
      whisper: { ...base.whisper, downloading: true, progress: record(0.5) },
      gemma: { ...base.gemma, downloading: true, progress: record(0.126) },
    }, 'Preparing local AI · 31%'],
    ['a stopped download does not count', {
      whisper: { ...base.whisper, downloading: false, progress: record(0.5) },
      gemma: { ...base.gemma, downloading: true, progress: record(0.2) },
    }, 'Preparing local AI · 20%'],
  ];
  for (const [name, state, expected] of cases) it(name, () => expect(readinessText(state)).toBe(expected));
});

describe('what is installed, after a restart', () => {
  const status = (verified: boolean) => () => ({ installed: verified, verified, sizeBytes: 1000 });
  it.each<[string, Commands, string]>([
    ['both verified and both servers there', {
      get_whisper_model_status: status(true), get_gemma_model_status: status(true),
      get_local_whisper_runtime_config: () => ({ available: true, executablePath: '/opt/q/whisper-server' }),
    }, 'Local AI is ready'],
    ['whisper-server missing', {
      get_whisper_model_status: status(true), get_gemma_model_status: status(true),
      get_local_whisper_runtime_config: () => ({ available: false, executablePath: '/opt/q/whisper-server' }),
    }, 'whisper-server is missing · Reinstall Quorvane to restore it'],
    ['the speech model not there', {
      get_whisper_model_status: status(false), get_gemma_model_status: status(true),
      get_local_whisper_runtime_config: () => ({ available: true, executablePath: '/opt/q/whisper-server' }),
    }, 'Local AI models are not downloaded yet · Download them in Settings'],
  ])('%s', async (_name, commands, expected) => {
    const h = harness({ get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }), ...commands });
    await vi.advanceTimersByTimeAsync(0);
    expect(readinessText(h.store.getState())).toBe(expected);
    // Asked once, however many pages subscribe.
    h.store.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.filter(([cmd]) => cmd === 'get_gemma_model_status')).toHaveLength(1);
  });

  it('a download the back end runs keeps running while the check answers', async () => {
    const h = harness({
      get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: { running: true, receivedBytes: 300, totalBytes: 1000, progress: 0.3, message: 'Downloading' } }),
      get_whisper_model_status: status(true), get_gemma_model_status: status(false),
      get_local_whisper_runtime_config: () => ({ available: true, executablePath: '/opt/q/whisper-server' }),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.getState().gemma).toMatchObject({ downloading: true, status: null });
    expect(readinessText(h.store.getState())).toBe('Preparing local AI · 30%');
  });
});

describe('progress events', () => {
  it('notify at most once per 200 ms, but a finishing event at once with a status request', async () => {
    const h = harness({
      get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }),
      get_whisper_model_status: () => ({ installed: true, verified: true, sizeBytes: 1000 }),
    });
    await vi.advanceTimersByTimeAsync(0);
    const before = h.notified();
    const asked = h.calls.length;
    for (let i = 1; i <= 25; i += 1) {
      h.emit('whisper-model-download-progress', record(i / 30));
      await vi.advanceTimersByTimeAsync(20);
    }
    // 500 ms of events every 20 ms: two timers fired, a third pending.
    expect(h.notified() - before).toBe(2);
    expect(h.store.getState().whisper).toMatchObject({ downloading: true, progress: record(25 / 30) });
    h.emit('whisper-model-download-progress', record(1, 'Speech recognition model ready'));
    expect(h.notified() - before).toBe(3);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls.slice(asked).filter(([cmd]) => cmd === 'get_whisper_model_status')).toEqual([['get_whisper_model_status', { model: 'base' }]]);
    expect(h.store.getState().whisper).toMatchObject({ downloading: false, status: { verified: true }, error: '' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.notified() - before).toBe(4);
  });

  it('"Verified existing model file" at progress 1 keeps the download going and asks for no status', async () => {
    const h = harness({ get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }) });
    await vi.advanceTimersByTimeAsync(0);
    const asked = h.calls.length;
    h.emit('gemma-model-download-progress', record(1, 'Verified existing model file', { model: undefined }));
    await vi.advanceTimersByTimeAsync(300);
    expect(h.store.getState().gemma.downloading).toBe(true);
    expect(h.calls.slice(asked).some(([cmd]) => cmd === 'get_gemma_model_status')).toBe(false);
  });

  it('a failed event subscription is tried again by the next subscriber', async () => {
    const h = harness({ get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }) }, { failListen: 1 });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.handlers.size).toBe(0);
    h.store.subscribe(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect([...h.handlers.keys()].sort()).toEqual(['gemma-model-download-progress', 'whisper-model-download-progress']);
  });
});

describe('refresh from the back end', () => {
  it('after a restart a half-finished download shows as its record, not running and without error', async () => {
    const h = harness({ get_model_download_tasks: () => ({
      whisper: { model: 'base', running: false, receivedBytes: 400, totalBytes: 1000, progress: 0.4, message: 'Download paused', error: null },
      gemma: { running: true, receivedBytes: 10, totalBytes: 100, progress: 0.1, message: 'Downloading visual understanding model' },
    }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.getState().whisper).toEqual({ model: 'base', downloading: false, status: null, error: '',
      progress: { receivedBytes: 400, totalBytes: 1000, progress: 0.4, message: 'Download paused' } });
    expect(h.store.getState().gemma).toMatchObject({ downloading: true, progress: { progress: 0.1 } });
  });

  it('the back end error of a stopped download becomes the entry error', async () => {
    const h = harness({ get_model_download_tasks: () => ({
      whisper: idleSnapshot,
      gemma: { ...idleSnapshot, totalBytes: 100, receivedBytes: 20, progress: 0.2, error: 'download paused after 20 of 100 bytes' },
    }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.getState().gemma).toMatchObject({ downloading: false, error: 'download paused after 20 of 100 bytes' });
  });
});

describe('starting downloads', () => {
  function pending() {
    let finish!: (value: unknown) => void;
    let fail!: (error: unknown) => void;
    const promise = new Promise((resolve, reject) => { finish = resolve; fail = reject; });
    return { promise, finish, fail };
  }

  it('a second start of the same model returns the same promise and sends one command; another model is refused', async () => {
    const answer = pending();
    const h = harness({ get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }), download_whisper_model: () => answer.promise });
    const first = h.store.startWhisper({ model: 'base', proxyMode: 'none', expectedSizeBytes: 5000 });
    expect(h.store.getState().whisper).toMatchObject({ model: 'base', downloading: true,
      progress: { receivedBytes: 0, totalBytes: 5000, progress: 0, message: 'Starting model download' } });
    const second = h.store.startWhisper({ model: 'base', proxyMode: 'system', expectedSizeBytes: 5000 });
    expect(second).toBe(first);
    expect(h.store.getState().whisper.error).toBe('');
    const other = h.store.startWhisper({ model: 'small', proxyMode: 'none', expectedSizeBytes: 1 });
    expect(other).toBe(first);
    expect(h.store.getState().whisper.error).toBe(ANOTHER_WHISPER_DOWNLOADING);
    answer.finish({ installed: true, verified: true });
    await first;
    expect(h.calls.filter(([cmd]) => cmd === 'download_whisper_model')).toEqual([['download_whisper_model', { model: 'base', proxyMode: 'none' }]]);
    expect(h.store.getState().whisper).toMatchObject({ downloading: false, status: { verified: true }, error: '' });
  });

  it('a failure lands in the state; starting again resumes from the kept record', async () => {
    let attempt = 0;
    const h = harness({
      get_model_download_tasks: () => ({ whisper: idleSnapshot, gemma: idleSnapshot }),
      download_gemma_model: () => {
        attempt += 1;
        if (attempt === 1) {
          h.emit('gemma-model-download-progress', { receivedBytes: 300, totalBytes: 1000, progress: 0.3, message: 'Downloading' });
          throw 'download paused after 300 of 1000 bytes';
        }
        return { installed: true, verified: true };
      },
    });
    await h.store.startGemma({ proxyMode: 'none', expectedSizeBytes: 1000 });
    expect(h.store.getState().gemma).toMatchObject({ downloading: false, error: 'download paused after 300 of 1000 bytes',
      progress: { receivedBytes: 300, progress: 0.3 } });
    const again = h.store.startGemma({ proxyMode: 'none', expectedSizeBytes: 1000 });
    expect(h.store.getState().gemma).toMatchObject({ downloading: true, error: '',
      progress: { receivedBytes: 300, progress: 0.3, message: 'Resuming model download' } });
    await again;
    expect(h.store.getState().gemma.status).toEqual({ installed: true, verified: true });
  });
});
