// The settings page's rules without the page: the working copy, whether it
// holds unsaved changes, the candidate-count check, the select options and
// the notification permission texts.
import type { RichOption } from '../components/SettingControls';
import type { NotificationPreferences, PermissionState } from '../notifications/system';
import type { AppConfig } from '../shared/records';
import { withSettingDefaults } from './config';

export const CANDIDATES_OUT_OF_RANGE = 'Choose between 1 and 120 candidate clips per hour.';
export const WHISPER_EXPECTED_BYTES = 147_951_465;
export const GEMMA_EXPECTED_BYTES = 5_150_682_208;

// The page edits a copy with the settings' defaults filled in.
export const workingCopy = withSettingDefaults;

// Field by field, nested switches by value, so an undone edit is no change.
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  return [...keys].every((key) => sameValue((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key]));
}

export function hasUnsavedChanges(config: AppConfig, draft: AppConfig): boolean {
  return !sameValue(workingCopy(config), draft);
}

// Only local analysis uses the count; the cloud mode takes the service's.
export function candidateCountError(draft: AppConfig): string | null {
  if (draft.recognitionMode !== 'local') return null;
  const count = draft.localCandidateMaxPerHour;
  return typeof count === 'number' && Number.isInteger(count) && count >= 1 && count <= 120 ? null : CANDIDATES_OUT_OF_RANGE;
}

export const CANDIDATE_OPTIONS: RichOption[] = [
  { value: '5', label: '5 clips per hour', text: 'A focused shortlist with faster analysis', tags: ['Faster'] },
  { value: '10', label: '10 clips per hour', text: 'A compact shortlist with balanced recall', tags: ['Balanced'] },
  { value: '15', label: '15 clips per hour', text: 'Recommended balance of recall and analysis time', tags: ['Recommended'], badge: 'Default' },
  { value: '20', label: '20 clips per hour', text: 'A broader shortlist for more possible moments', tags: ['More recall'] },
  { value: '30', label: '30 clips per hour', text: 'Maximum recall with the longest analysis time', tags: ['Highest recall'] },
];

export const PROXY_OPTIONS: RichOption[] = [
  { value: 'none', label: 'No proxy', text: 'Connect directly to local and remote services', tags: ['Recommended'] },
  { value: 'system', label: 'System proxy', text: 'Use the proxy configured by the operating system', tags: ['Managed by system'] },
];

export function permissionText(state: PermissionState | 'checking'): string {
  switch (state) {
    case 'granted': return 'Allowed by system';
    case 'denied': return 'Blocked by system — allow Quorvane in notification settings';
    case 'prompt': return 'Permission will be requested when enabled';
    case 'unsupported': return 'Not available in this environment';
    default: return 'Checking system permission...';
  }
}

export type NotificationsOnOutcome =
  | { permission: PermissionState; message: string }
  | { permission: 'granted'; localNotifications: NotificationPreferences };

// Turning the master switch on: ask the system first; only a granted answer
// switches the task and export notices on and sends one to show it works.
export async function turnNotificationsOn(
  requestPermission: () => Promise<PermissionState>,
  send: (preferences: NotificationPreferences, note: { preference: 'shortsReady'; title: string; body: string }) => Promise<unknown>,
): Promise<NotificationsOnOutcome> {
  const permission = await requestPermission();
  if (permission !== 'granted') {
    return {
      permission,
      message: permission === 'denied'
        ? 'Notifications are blocked by the operating system. Allow Quorvane in system notification settings, then try again.'
        : 'System notifications are not available in this environment.',
    };
  }
  const localNotifications = { shortsReady: true, exportReady: true, productUpdates: false };
  void send(localNotifications, {
    preference: 'shortsReady',
    title: 'Quorvane notifications are on',
    body: 'We will let you know when long-running work finishes or needs attention.',
  }).catch(() => {});
  return { permission, localNotifications };
}

export function notificationsOn(draft: AppConfig, permission: PermissionState | 'checking'): boolean {
  const prefs = draft.localNotifications;
  return permission === 'granted' && Boolean(prefs && (prefs.shortsReady || prefs.exportReady || prefs.productUpdates));
}

export const NO_TRAY_HINT = 'No system tray is available on this desktop, so closing the window quits Quorvane.';

// The close-to-tray switch: without a tray nothing could bring a hidden
// window back, so it shows off and cannot be turned on.
export function closeToTrayRow(tray: { inShell: boolean; ready: boolean; value: boolean; trayAvailable: boolean }) {
  if (!tray.inShell) return { checked: tray.value, disabled: true, hint: 'Available in the Quorvane desktop app on Windows and macOS.' };
  if (tray.ready && !tray.trayAvailable) return { checked: false, disabled: true, hint: NO_TRAY_HINT };
  return {
    checked: tray.value, disabled: !tray.ready,
    hint: 'Long-running jobs continue in the background. Reopen Quorvane or quit it from the system tray.',
  };
}
