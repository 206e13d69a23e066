// What the getting-started flow does behind its buttons, free of React: the
// local model preparation, the Tarnel Cloud choice, the primary action of the
// first-run dialog and opening the sample project. The workspace hands in
// the operations; the onboarding state is advanced through `update`.
import type { LogLevel } from '../bridge/shell';
import { errorMessage, errorTextForLog } from '../lib/errors';
import type { AppConfig, ClipTask } from '../shared/records';
import type { OnboardingPatch } from './state';

export const WHISPER_BASE_BYTES = 147951465;
export const GEMMA_BYTES = 5150682208;

export type ComputeChoice = 'local' | 'tarnelcloud' | 'later';
type ModelStatus = { installed?: boolean; verified?: boolean; expectedSizeBytes?: number | null } | null | undefined;

export type ModelDeps = {
  config: AppConfig | null;
  saveSettings: (edited: AppConfig) => Promise<void>;
  whisperStatus: () => Promise<ModelStatus>;
  gemmaStatus: () => Promise<ModelStatus>;
  // Each answers the download's error text, '' when it went through.
  startWhisper: (request: { model: string; proxyMode: string; expectedSizeBytes: number }) => Promise<string | void>;
  startGemma: (request: { proxyMode: string; expectedSizeBytes: number }) => Promise<string | void>;
  // Tells the user that a model's download stopped (its error text).
  onDownloadFailed: (model: string, error: string) => void;
  log: (level: LogLevel, source: string, message: string, detail?: string | null) => void;
};

const ready = (status: ModelStatus) => Boolean(status?.installed && status.verified);

// Saves local mode, then starts the missing downloads without waiting for them.
export async function prepareLocalModels(deps: ModelDeps): Promise<void> {
  if (!deps.config) return;
  await deps.saveSettings({ ...deps.config, recognitionMode: 'local' });
  const proxyMode = deps.config.proxyMode || 'none';
  void Promise.all([deps.whisperStatus(), deps.gemmaStatus()]).then(([whisper, gemma]) => {
    const told = (model: string) => (error: string | void) => {
      if (error) deps.onDownloadFailed(model, error);
    };
    if (!ready(whisper)) {
      void deps.startWhisper({ model: 'base', proxyMode, expectedSizeBytes: whisper?.expectedSizeBytes ?? WHISPER_BASE_BYTES })
        .then(told('Speech recognition model'));
    }
    if (!ready(gemma)) {
      void deps.startGemma({ proxyMode, expectedSizeBytes: gemma?.expectedSizeBytes ?? GEMMA_BYTES }).then(told('Visual understanding model'));
    }
  }, (error: unknown) => deps.log('warn', 'onboarding', 'local model preparation deferred', errorTextForLog(error)));
}

export type FlowDeps = {
  authenticated: boolean;
  prepareLocalModels: () => Promise<void>;
  chooseTarnelCloud: () => Promise<void>;
  installSample: () => Promise<ClipTask | null | undefined>;
  openSample: (task: ClipTask) => void;
  update: (patch: OnboardingPatch) => void;
  scrollToSample: () => void;
};

// The first-run dialog's primary button names what it does for the chosen option.
export function primaryActionLabel(choice: ComputeChoice, authenticated: boolean, busy: boolean): string {
  if (busy) return 'Preparing sample…';
  if (choice === 'local') return 'Set up on this device';
  if (choice === 'tarnelcloud') return authenticated ? 'Use Tarnel Cloud' : 'Sign in to continue';
  return 'Explore the sample';
}

// The first-run dialog's primary button. Answers the error text to show
// under the choices, or '' when it went through.
export async function runPrimaryAction(choice: ComputeChoice, deps: FlowDeps): Promise<string> {
  try {
    deps.update({ computeChoice: choice });
    if (choice === 'tarnelcloud') {
      if (!deps.authenticated) deps.update({ status: 'active' });
      await deps.chooseTarnelCloud();
      if (!deps.authenticated) return '';
    }
    if (choice === 'local') await deps.prepareLocalModels();
    await deps.installSample();
    deps.update({ status: 'active', sampleInstalled: true });
    deps.scrollToSample();
    return '';
  } catch (error) {
    return errorMessage(error);
  }
}

// Takes the installed sample or installs it, then opens it.
export async function openSampleProject(sampleTask: ClipTask | null | undefined, deps: FlowDeps): Promise<string> {
  try {
    const task = sampleTask ?? (await deps.installSample());
    deps.update({ status: 'active', sampleInstalled: true, sampleProjectOpened: true });
    if (task) deps.openSample(task);
    return '';
  } catch (error) {
    return errorMessage(error);
  }
}

// "Create from your video" is done once one of the user's own videos has
// been analysed, not when a file is merely chosen.
export function ownVideoAnalysed(tasks: readonly ClipTask[]): boolean {
  return tasks.some((task) => task.projectOrigin !== 'sample' && task.status === 'completed');
}

export function checklistItems(state: { sampleInstalled: boolean; sampleProjectOpened: boolean; sampleEditorOpened: boolean; ownVideoSelected: boolean }) {
  return [
    { key: 'open', title: 'Open the Sample Project', done: state.sampleProjectOpened,
      action: state.sampleProjectOpened ? 'Open again' : state.sampleInstalled ? 'Open' : 'Install' },
    { key: 'edit', title: 'Edit a sample clip', done: state.sampleEditorOpened, action: state.sampleProjectOpened ? 'Continue' : 'Start' },
    { key: 'own', title: 'Create from your video', done: state.ownVideoSelected, action: 'Choose' },
  ] as const;
}
