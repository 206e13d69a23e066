import { describe, expect, it } from 'vitest';
import type { GemmaModelStatus, WhisperModelStatus } from '../bridge/commands';
import { formatModelSize, modelBlockView, type ModelBlockInput } from './modelBlock';

describe('formatModelSize', () => {
  const cases: Array<[number, string]> = [
    [147_951_465, '141 MB'],
    [5_150_682_208, '4.8 GB'],
    [1_073_741_824, '1.0 GB'],
    [1_073_741_823, '1024 MB'],
    [0, '0 MB'],
  ];
  for (const [bytes, text] of cases) it(`${bytes} bytes read "${text}"`, () => expect(formatModelSize(bytes)).toBe(text));
});

describe('modelBlockView', () => {
  const gemma: ModelBlockInput = {
    serverName: 'llama-server', verificationLabel: 'Verified local model', privacyNote: 'Frames stay on this device', expectedSizeBytes: 5_150_682_208,
    status: null, error: '', checking: false, downloading: false, progress: null,
  };
  const ready = (over: Partial<GemmaModelStatus> = {}): GemmaModelStatus => ({
    installed: true, verified: true, modelPath: '/m/gemma.gguf', mmprojPath: '/m/mmproj.gguf', sizeBytes: 5_150_682_208,
    expectedSizeBytes: 5_150_682_208, serverAvailable: true, serverPath: '/opt/q/llama-server', serverProblem: '', ...over,
  });
  // A Whisper status whose speech server's settings did not answer: no server facts.
  const withoutServerFacts: WhisperModelStatus = {
    model: 'base', installed: true, verified: true, path: '/m/ggml-base.bin', sizeBytes: 5_150_682_208,
    expectedSizeBytes: 5_150_682_208, sha256: null,
  };
  const partial = { receivedBytes: 1_073_741_824, totalBytes: 5_150_682_208, progress: 0.2085, message: 'Downloading visual understanding model' };
  const cases: Array<{ name: string; input: Partial<ModelBlockInput>; expected: Record<string, unknown> }> = [
    { name: 'nothing on disk', input: {},
      expected: { tone: 'neutral', statusWord: 'Download required', detail: '4.8 GB · Frames stay on this device',
        action: { label: 'Download model', disabled: false, spinning: false }, showProgress: false } },
    { name: 'verified', input: { status: withoutServerFacts },
      expected: { tone: 'success', statusWord: 'Ready', detail: '4.8 GB · Verified local model', action: null, shield: true } },
    { name: 'checking', input: { checking: true },
      expected: { statusWord: 'Checking model', detail: 'Reading the local model and verifying its checksum',
        action: { label: 'Checking...', disabled: true, spinning: true } } },
    { name: 'downloading', input: { downloading: true, progress: partial },
      expected: { statusWord: 'Downloading 21%', detail: 'Downloading visual understanding model · 1.0 GB / 4.8 GB',
        action: { label: '21%', disabled: true, spinning: true }, showProgress: true, percent: 21 } },
    { name: 'a partial download not running is paused', input: { progress: partial },
      expected: { tone: 'warning', statusWord: 'Paused 21%', detail: 'Partial download retained · 1.0 GB / 4.8 GB',
        action: { label: 'Resume download', disabled: false, spinning: false }, showProgress: true, paused: true } },
    { name: 'a ready model whose server program is missing says so',
      input: { status: ready({ serverAvailable: false, serverPath: '/opt/quorvane/share/quorvane/llama-runtime/llama-server' }) },
      expected: { tone: 'error', statusWord: 'Server missing', action: null, shield: false,
        detail: 'llama-server is missing (looked for /opt/quorvane/share/quorvane/llama-runtime/llama-server), so local '
          + 'analysis cannot run. Reinstall Quorvane to restore it.' } },
    { name: 'a ready model whose server program cannot run says why',
      input: { status: ready({ serverAvailable: false,
        serverProblem: 'it ended with exit code: 127: error while loading shared libraries: libllama.so.0' }) },
      expected: { tone: 'error', statusWord: 'Server cannot run', action: null, shield: false,
        detail: 'llama-server cannot run (looked for /opt/q/llama-server): it ended with exit code: 127: error while '
          + 'loading shared libraries: libllama.so.0. Local analysis cannot run; reinstall Quorvane to restore it.' } },
    { name: 'a server present keeps the model ready', input: { status: ready() },
      expected: { tone: 'success', statusWord: 'Ready', shield: true } },
    { name: 'no network: failed, why, and no resume when nothing was kept',
      input: { progress: { receivedBytes: 0, totalBytes: 5_150_682_208, progress: 0, message: 'Starting model download' },
        error: 'Failed to download Gemma model file: download paused after 0 of 4590807392 bytes; huggingface.co: Could not '
          + 'resolve host: huggingface.co. Retry to continue from the retained partial file' },
      expected: { tone: 'error', statusWord: 'Download failed', paused: false, showProgress: false,
        detail: 'The download failed. huggingface.co could not be reached. Check the internet connection, then try again.',
        action: { label: 'Try again', disabled: false, spinning: false } } },
    { name: 'a removed partial is no resume, whatever the last progress said',
      input: { progress: partial, error: 'Failed to download Gemma model file: downloaded file failed SHA-256 verification; '
        + 'the invalid partial file was removed' },
      expected: { statusWord: 'Download failed', paused: false, action: { label: 'Try again', disabled: false, spinning: false },
        detail: 'The download failed. downloaded file failed SHA-256 verification; the invalid partial file was removed.' } },
    { name: 'a kept partial resumes, with the reason it stopped',
      input: { progress: partial, error: 'Failed to download Gemma model file: download paused after 1073741824 of 4590807392 '
        + 'bytes; huggingface.co returned 503 Service Unavailable instead of a ranged response. Retry to continue from the '
        + 'retained partial file' },
      expected: { statusWord: 'Paused 21%', paused: true, action: { label: 'Resume download', disabled: false, spinning: false },
        detail: 'Download paused at 1.0 GB of 4.8 GB. huggingface.co returned 503 Service Unavailable instead of a ranged response.' } },
    { name: 'a local server that refuses the connection is named once, in words',
      input: { progress: { receivedBytes: 0, totalBytes: 147_951_465, progress: 0, message: 'Starting model download' },
        error: 'Failed to download Whisper base model: download paused after 0 of 147951465 bytes; 127.0.0.1:18080: '
          + 'error sending request for url (http://127.0.0.1:18080/ggml-base.bin): Failed to connect to 127.0.0.1 port '
          + '18080 after 0 ms: Couldn\'t connect to server. Retry to continue from the retained partial file' },
      expected: { statusWord: 'Download failed',
        detail: 'The download failed. 127.0.0.1 could not be reached. Check the internet connection, then try again.' } },
    { name: 'pausing keeps the figures the progress showed, the whole model\'s',
      input: { progress: { receivedBytes: 84_000_000, totalBytes: 5_150_682_208, progress: 0.016, message: 'Download paused' },
        error: 'Failed to download Gemma model file: download paused after 83_000_000 of 4590807392 bytes; '
          .replace('83_000_000', '83000000') + 'huggingface.co interrupted at 83000000 bytes: transfer stalled. '
          + 'Retry to continue from the retained partial file' },
      expected: { statusWord: 'Paused 2%', paused: true,
        detail: 'Download paused at 80 MB of 4.8 GB. huggingface.co interrupted at 83000000 bytes: transfer stalled.' } },
    { name: 'client wording is left out of other failures',
      input: { error: 'Failed to download Gemma model file: example.org: error sending request for url '
        + '(https://example.org/m.gguf): Unsupported protocol' },
      expected: { detail: 'The download failed. example.org: Unsupported protocol.' } },
    { name: 'paused wins over the error that paused it', input: { progress: partial, error: 'download paused after 1 of 2 bytes' },
      expected: { tone: 'warning', statusWord: 'Paused 21%' } },
    { name: 'a check error', input: { error: 'Failed to read model: permission denied' },
      expected: { tone: 'error', statusWord: 'Model check failed', detail: 'Failed to read model: permission denied' } },
    { name: 'installed but not verified', input: { status: ready({ verified: false }) },
      expected: { tone: 'warning', statusWord: 'Verification failed', action: { label: 'Repair model', disabled: false, spinning: false } } },
    { name: 'a finished record is not paused', input: { progress: { ...partial, receivedBytes: 5, progress: 1 } },
      expected: { statusWord: 'Download required', showProgress: false } },
  ];
  for (const c of cases) it(c.name, () => expect(modelBlockView({ ...gemma, ...c.input })).toMatchObject(c.expected));
});
