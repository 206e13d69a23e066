// The getting-started progress shared by the library, the task pages and the
// onboarding flow: one copy per page, stored as JSON, older form migrated.
import { readStored, writeStored } from '../lib/storage';

export type OnboardingStatus = 'not_started' | 'active' | 'skipped' | 'completed';
export type OnboardingState = {
  version: 2;
  status: OnboardingStatus;
  computeChoice: string | null;
  sampleInstalled: boolean;
  sampleProjectOpened: boolean;
  sampleEditorOpened: boolean;
  sampleCoachDismissed: boolean;
  editorCoachDismissed: boolean;
  checklistDismissed: boolean;
  ownVideoSelected: boolean;
};
export type OnboardingPatch = Partial<Omit<OnboardingState, 'version'>>;

export const ONBOARDING_KEY = 'quorvane.onboarding.v2';
export const ONBOARDING_V1_KEY = 'quorvane.onboarding.v1';

export const INITIAL_ONBOARDING: OnboardingState = Object.freeze({
  version: 2,
  status: 'not_started',
  computeChoice: null,
  sampleInstalled: false,
  sampleProjectOpened: false,
  sampleEditorOpened: false,
  sampleCoachDismissed: false,
  editorCoachDismissed: false,
  checklistDismissed: false,
  ownVideoSelected: false,
}) as OnboardingState;

function parse(key: string): Record<string, unknown> | null {
  const raw = readStored(key);
  if (raw === null) return null;
  try {
    const value: unknown = JSON.parse(raw);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function loadOnboarding(): OnboardingState {
  const v2 = parse(ONBOARDING_KEY);
  if (v2 && v2.version === 2) return { ...INITIAL_ONBOARDING, ...v2, version: 2 } as OnboardingState;
  const v1 = parse(ONBOARDING_V1_KEY);
  if (v1 && v1.version === 1) {
    return {
      ...INITIAL_ONBOARDING,
      status: typeof v1.status === 'string' ? (v1.status as OnboardingStatus) : 'not_started',
      computeChoice: typeof v1.computeChoice === 'string' ? v1.computeChoice : null,
      sampleInstalled: v1.sampleInstalled === true,
      sampleProjectOpened: v1.sampleOpened === true,
      sampleCoachDismissed: v1.coachDismissed === true,
      ownVideoSelected: v1.ownVideoSelected === true,
    };
  }
  return { ...INITIAL_ONBOARDING };
}

let state: OnboardingState | null = null;
const subscribers = new Set<() => void>();

export function getOnboarding(): OnboardingState {
  if (state === null) state = typeof window === 'undefined' ? INITIAL_ONBOARDING : loadOnboarding();
  return state;
}

export function nextOnboarding(current: OnboardingState, patch: OnboardingPatch): OnboardingState {
  const next: OnboardingState = { ...current, ...patch, version: 2 };
  // Only an explicit status change leaves "skipped".
  if (current.status === 'skipped' && patch.status === undefined) next.status = 'skipped';
  if (next.status !== 'skipped' && next.sampleEditorOpened && next.ownVideoSelected) next.status = 'completed';
  return next;
}

export function updateOnboarding(patch: OnboardingPatch): OnboardingState {
  const next = nextOnboarding(getOnboarding(), patch);
  state = next;
  writeStored(ONBOARDING_KEY, JSON.stringify(next));
  for (const subscriber of [...subscribers]) subscriber();
  return next;
}

export function subscribeOnboarding(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function resetOnboardingForTests(): void {
  state = null;
  subscribers.clear();
}
