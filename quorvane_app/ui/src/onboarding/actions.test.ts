import { describe, expect, it } from 'vitest';
import type { AppConfig, ClipTask } from '../shared/records';
import { checklistItems, openSampleProject, ownVideoAnalysed, prepareLocalModels, primaryActionLabel, runPrimaryAction, type ComputeChoice, type FlowDeps, type ModelDeps } from './actions';
import type { OnboardingPatch } from './state';

const flush = () => new Promise((r) => setTimeout(r, 0));
const sample = { localId: 'sample-1', projectOrigin: 'sample' } as ClipTask;

function modelDeps(whisper: unknown, gemma: unknown, config: AppConfig | null = { proxyMode: 'system', recognitionMode: 'tarnelcloud' },
  outcome: { whisper?: string; gemma?: string } = {}) {
  const calls: Array<[string, unknown]> = [];
  const deps: ModelDeps = {
    config,
    saveSettings: async (edited) => void calls.push(['save', edited.recognitionMode]),
    whisperStatus: async () => {
      if (whisper instanceof Error) throw whisper;
      return whisper as never;
    },
    gemmaStatus: async () => gemma as never,
    startWhisper: async (r) => (calls.push(['whisper', r]), outcome.whisper ?? ''),
    startGemma: async (r) => (calls.push(['gemma', r]), outcome.gemma ?? ''),
    onDownloadFailed: (model, error) => void calls.push(['failed', `${model}: ${error}`]),
    log: (level, source, message) => void calls.push(['log', `${level} ${source} ${message}`]),
  };
  return { deps, calls };
}

describe('preparing the local models', () => {
  it('saves local mode and starts what is missing, with the default sizes when the status has none', async () => {
    const { deps, calls } = modelDeps({ installed: false, verified: false }, { installed: true, verified: false, expectedSizeBytes: 42 });
    await prepareLocalModels(deps);
    await flush();
    expect(calls).toEqual([
      ['save', 'local'],
      ['whisper', { model: 'base', proxyMode: 'system', expectedSizeBytes: 147951465 }],
      ['gemma', { proxyMode: 'system', expectedSizeBytes: 42 }],
    ]);
  });

  it('tells the user of each download that stops, at once', async () => {
    const offline = 'Failed to download Whisper base model: download paused after 0 of 147951465 bytes; huggingface.co: '
      + 'Could not resolve host: huggingface.co. Retry to continue from the retained partial file';
    const { deps, calls } = modelDeps({ installed: false }, { installed: false }, undefined, { whisper: offline, gemma: 'boom' });
    await prepareLocalModels(deps);
    await flush();
    expect(calls.filter(([k]) => k === 'failed')).toEqual([
      ['failed', `Speech recognition model: ${offline}`], ['failed', 'Visual understanding model: boom']]);
  });

  it('starts nothing for verified models and defers on a failed status read', async () => {
    const ready = modelDeps({ installed: true, verified: true }, { installed: true, verified: true });
    await prepareLocalModels(ready.deps);
    await flush();
    expect(ready.calls).toEqual([['save', 'local']]);
    const broken = modelDeps(new Error('bridge down'), null);
    await prepareLocalModels(broken.deps);
    await flush();
    expect(broken.calls).toEqual([['save', 'local'], ['log', 'warn onboarding local model preparation deferred']]);
  });
});

function flow(authenticated: boolean, overrides: Partial<FlowDeps> = {}) {
  const steps: string[] = [];
  const patches: OnboardingPatch[] = [];
  const deps: FlowDeps = {
    authenticated,
    prepareLocalModels: async () => void steps.push('models'),
    chooseTarnelCloud: async () => void steps.push('cloud'),
    installSample: async () => (steps.push('install'), sample),
    openSample: () => void steps.push('open'),
    update: (patch) => void patches.push(patch),
    scrollToSample: () => void steps.push('scroll'),
    ...overrides,
  };
  return { deps, steps, patches };
}

describe('first-run dialog', () => {
  it.each<[ComputeChoice, boolean, boolean, string]>([
    ['local', false, false, 'Set up on this device'],
    ['tarnelcloud', false, false, 'Sign in to continue'],
    ['tarnelcloud', true, false, 'Use Tarnel Cloud'],
    ['later', false, false, 'Explore the sample'],
    ['local', true, true, 'Preparing sample…'],
  ])('the primary button for %s (signed in %s, busy %s) reads %j', (choice, signedIn, busy, label) => {
    expect(primaryActionLabel(choice, signedIn, busy)).toBe(label);
  });

  it.each([
    ['later', false, ['install', 'scroll'], [{ computeChoice: 'later' }, { status: 'active', sampleInstalled: true }]],
    ['local', false, ['models', 'install', 'scroll'], [{ computeChoice: 'local' }, { status: 'active', sampleInstalled: true }]],
    // Signed out: the sign-in page takes over; onboarding is active but the sample waits.
    ['tarnelcloud', false, ['cloud'], [{ computeChoice: 'tarnelcloud' }, { status: 'active' }]],
    ['tarnelcloud', true, ['cloud', 'install', 'scroll'], [{ computeChoice: 'tarnelcloud' }, { status: 'active', sampleInstalled: true }]],
  ] as const)('%s (signed in: %s)', async (choice, authenticated, steps, patches) => {
    const f = flow(authenticated);
    expect(await runPrimaryAction(choice, f.deps)).toBe('');
    expect(f.steps).toEqual(steps);
    expect(f.patches).toEqual(patches);
  });

  it('a failure before the sample is installed keeps the status and answers the error', async () => {
    const f = flow(false, { installSample: async () => { throw new Error('Sample Project installation task failed: disk full'); } });
    expect(await runPrimaryAction('local', f.deps)).toBe('Sample Project installation task failed: disk full');
    expect(f.patches).toEqual([{ computeChoice: 'local' }]);
  });

  it('opening the sample installs it first when there is none', async () => {
    const f = flow(false);
    expect(await openSampleProject(null, f.deps)).toBe('');
    expect(f.steps).toEqual(['install', 'open']);
    const existing = flow(false);
    await openSampleProject(sample, existing.deps);
    expect(existing.steps).toEqual(['open']);
    expect(existing.patches).toEqual([{ status: 'active', sampleInstalled: true, sampleProjectOpened: true }]);
  });
});

describe('checklist actions', () => {
  it.each([
    [{ sampleInstalled: false, sampleProjectOpened: false, sampleEditorOpened: false, ownVideoSelected: false }, ['Install', 'Start', 'Choose']],
    [{ sampleInstalled: true, sampleProjectOpened: false, sampleEditorOpened: false, ownVideoSelected: false }, ['Open', 'Start', 'Choose']],
    [{ sampleInstalled: true, sampleProjectOpened: true, sampleEditorOpened: true, ownVideoSelected: false }, ['Open again', 'Continue', 'Choose']],
  ])('%j', (state, actions) => {
    expect(checklistItems(state).map((i) => i.action)).toEqual(actions);
  });
});

describe('"Create from your video" is done', () => {
  const task = (over: Partial<ClipTask>): ClipTask => ({
    localId: 'L', userId: 'u', serverUrl: '', status: 'completed', progress: 1, message: '', sourceVideoPath: '/v/mine.mp4',
    previewVideoPath: '', createdAt: '1', updatedAt: '1', ...over,
  });
  it.each<[string, ClipTask[], boolean]>([
    ['nothing yet (a file only chosen makes no task)', [], false],
    ['an own video still analysing', [task({ status: 'running', progress: 0.4 })], false],
    ['an own video whose analysis failed', [task({ status: 'failed' })], false],
    ['only the sample project finished', [task({ projectOrigin: 'sample' })], false],
    ['an own video analysed', [task({ projectOrigin: 'sample' }), task({ localId: 'M' })], true],
  ])('%s', (_name, tasks, done) => {
    expect(ownVideoAnalysed(tasks)).toBe(done);
  });
});
