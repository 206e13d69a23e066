// Operating-system notifications: permission state, preference switches,
// one showing per key per page, and the texts of task outcomes.
import { invoke, isDesktopShell } from '../bridge/shell';

export type NotificationPreferences = { shortsReady: boolean; exportReady: boolean; productUpdates: boolean };
export type PermissionState = 'granted' | 'denied' | 'prompt' | 'unsupported';
export type SendOutcome =
  | 'sent' | 'disabled' | 'duplicate' | 'unsupported' | 'permission-denied' | 'permission-required' | 'failed';
export type OutcomeKind = 'analysis' | 'render' | 'export' | 'publishing';
export type OutcomeStatus = 'completed' | 'failed';

const OUTCOME_TEXTS: Record<OutcomeKind, Record<OutcomeStatus, [string, string]>> = {
  analysis: {
    completed: ['Clip analysis complete', 'Your highlights are ready to review in Quorvane.'],
    failed: ['Clip analysis needs attention', 'Quorvane could not finish processing this video. Open the task for details.'],
  },
  render: {
    completed: ['Final clips are ready', 'Your finished clips are ready to review, export, or publish.'],
    failed: ['Clip rendering needs attention', 'One or more clips could not be rendered. Finished clips are still available.'],
  },
  export: {
    completed: ['Export complete', 'Your finished video is ready in the selected folder.'],
    failed: ['Export failed', 'Quorvane could not finish the export. Return to the app for details.'],
  },
  publishing: {
    completed: ['Publishing complete', 'Your video was published successfully.'],
    failed: ['Publishing needs attention', 'Quorvane could not complete publishing. Return to the app for details.'],
  },
};

let defaults: NotificationPreferences | undefined;
const sentKeys = new Set<string>();

type PageNotification = { permission: string; requestPermission?: () => Promise<string> };
function pageNotification(): PageNotification | undefined {
  const candidate = (globalThis as { Notification?: PageNotification }).Notification;
  return candidate && typeof candidate === 'function' ? candidate : candidate ?? undefined;
}

export function setDefaultNotificationPreferences(preferences: NotificationPreferences | undefined): void {
  defaults = preferences;
}

export async function getNotificationPermission(): Promise<PermissionState> {
  const page = pageNotification();
  if (isDesktopShell()) {
    if (!page || page.permission === 'default') {
      try {
        if ((await invoke('plugin:notification|is_permission_granted')) === true) return 'granted';
      } catch {
        // the page's own state decides below
      }
    } else if (page.permission === 'granted') {
      return 'granted';
    }
  }
  if (!page) return 'unsupported';
  if (page.permission === 'granted') return 'granted';
  if (page.permission === 'denied') return 'denied';
  return 'prompt';
}

export async function requestNotificationPermission(): Promise<PermissionState> {
  const state = await getNotificationPermission();
  if (state !== 'prompt') return state;
  try {
    const answer = isDesktopShell()
      ? await invoke('plugin:notification|request_permission')
      : await pageNotification()?.requestPermission?.();
    return answer === 'granted' || answer === 'denied' ? answer : 'prompt';
  } catch {
    return 'unsupported';
  }
}

async function show(title: string, body: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke('plugin:notification|notify', { options: { title, body } });
    return;
  }
  const Page = (globalThis as { Notification?: new (t: string, o: object) => unknown }).Notification;
  if (!Page) throw new Error('no notification facility');
  new Page(title, { body, tag: 'Quorvane tasks' });
}

export async function sendSystemNotification(
  preferences: NotificationPreferences | undefined,
  note: { preference: keyof NotificationPreferences; title: string; body: string; dedupeKey?: string },
): Promise<SendOutcome> {
  if (!preferences || !preferences[note.preference]) return 'disabled';
  if (note.dedupeKey && sentKeys.has(note.dedupeKey)) return 'duplicate';
  const permission = await getNotificationPermission();
  if (permission === 'unsupported') return 'unsupported';
  if (permission === 'denied') return 'permission-denied';
  if (permission !== 'granted') return 'permission-required';
  try {
    await show(note.title, note.body);
  } catch {
    return 'failed';
  }
  if (note.dedupeKey) sentKeys.add(note.dedupeKey);
  return 'sent';
}

export async function notifyTaskOutcome(outcome: {
  preferences?: NotificationPreferences;
  kind: OutcomeKind;
  status: OutcomeStatus;
  taskId: string;
  title?: string;
  detail?: string;
}): Promise<SendOutcome> {
  const [title, body] = OUTCOME_TEXTS[outcome.kind][outcome.status];
  const preference = outcome.kind === 'export' || outcome.kind === 'publishing' ? 'exportReady' : 'shortsReady';
  return sendSystemNotification(outcome.preferences ?? defaults, {
    preference,
    title: outcome.title ?? title,
    body: outcome.detail ?? body,
    dedupeKey: `task-outcome:${outcome.kind}:${outcome.taskId}:${outcome.status}`,
  });
}

export function resetSystemNotificationsForTests(): void {
  defaults = undefined;
  sentKeys.clear();
}
