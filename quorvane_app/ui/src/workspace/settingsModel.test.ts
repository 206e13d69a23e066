import { describe, expect, it, vi } from 'vitest';
import type { PermissionState } from '../notifications/system';
import { shownOption } from '../components/SettingControls';
import type { AppConfig } from '../shared/records';
import {
  closeToTrayRow, NO_TRAY_HINT,
  CANDIDATE_OPTIONS, candidateCountError, hasUnsavedChanges, notificationsOn, PROXY_OPTIONS, turnNotificationsOn, workingCopy,
} from './settingsModel';

describe('working copy', () => {
  it('a stored mode "custom" shows as local and the copy keeps unknown fields', () => {
    const copy = workingCopy({ recognitionMode: 'custom', userId: 'u', extra: 1 });
    expect(copy).toMatchObject({ recognitionMode: 'local', userId: 'u', extra: 1, proxyMode: 'none', localCandidateMaxPerHour: 15 });
  });

  it('an edit that is undone leaves no unsaved change', () => {
    const stored: AppConfig = { userId: 'u', localNotifications: { shortsReady: true, exportReady: false, productUpdates: false } };
    const draft = workingCopy(stored);
    expect(hasUnsavedChanges(stored, draft)).toBe(false);
    const edited = { ...draft, localNotifications: { ...draft.localNotifications!, exportReady: true } };
    expect(hasUnsavedChanges(stored, edited)).toBe(true);
    expect(hasUnsavedChanges(stored, { ...edited, localNotifications: { ...edited.localNotifications!, exportReady: false } })).toBe(false);
    expect(hasUnsavedChanges(stored, { ...draft, usageAnalytics: false })).toBe(true);
  });
});

describe('candidate count', () => {
  const cases: Array<[string, Partial<AppConfig>, string | null]> = [
    ['0 in local mode', { recognitionMode: 'local', localCandidateMaxPerHour: 0 }, 'Choose between 1 and 120 candidate clips per hour.'],
    ['121 in local mode', { recognitionMode: 'local', localCandidateMaxPerHour: 121 }, 'Choose between 1 and 120 candidate clips per hour.'],
    ['a fraction in local mode', { recognitionMode: 'local', localCandidateMaxPerHour: 2.5 }, 'Choose between 1 and 120 candidate clips per hour.'],
    ['1 and 120 pass', { recognitionMode: 'local', localCandidateMaxPerHour: 120 }, null],
    ['0 in cloud mode is not checked', { recognitionMode: 'tarnelcloud', localCandidateMaxPerHour: 0 }, null],
  ];
  for (const [name, draft, expected] of cases) it(name, () => expect(candidateCountError(draft)).toBe(expected));
});

describe('selects and notifications', () => {
  it('a value outside the options shows the first option', () => {
    expect(shownOption(CANDIDATE_OPTIONS, 7).label).toBe('5 clips per hour');
    expect(shownOption(CANDIDATE_OPTIONS, 20).label).toBe('20 clips per hour');
    expect(shownOption(PROXY_OPTIONS, 'system').label).toBe('System proxy');
  });

  it('the master switch needs a switch on and the permission granted', () => {
    const on = { localNotifications: { shortsReady: false, exportReady: true, productUpdates: false } };
    expect(notificationsOn(on, 'granted')).toBe(true);
    expect(notificationsOn(on, 'denied')).toBe(false);
    expect(notificationsOn({ localNotifications: { shortsReady: false, exportReady: false, productUpdates: false } }, 'granted')).toBe(false);
  });
});

describe('turning system notifications on', () => {
  const cases: Array<[PermissionState, string | null]> = [
    ['denied', 'Notifications are blocked by the operating system. Allow Quorvane in system notification settings, then try again.'],
    ['unsupported', 'System notifications are not available in this environment.'],
    ['prompt', 'System notifications are not available in this environment.'],
    ['granted', null],
  ];
  for (const [answer, message] of cases) {
    it(`permission ${answer}`, async () => {
      const send = vi.fn(async () => 'sent');
      const outcome = await turnNotificationsOn(async () => answer, send);
      expect(outcome.permission).toBe(answer);
      if (message) {
        expect(outcome).toEqual({ permission: answer, message });
        expect(send).not.toHaveBeenCalled();
      } else {
        expect(outcome).toEqual({ permission: 'granted', localNotifications: { shortsReady: true, exportReady: true, productUpdates: false } });
        expect(send).toHaveBeenCalledWith({ shortsReady: true, exportReady: true, productUpdates: false }, {
          preference: 'shortsReady', title: 'Quorvane notifications are on',
          body: 'We will let you know when long-running work finishes or needs attention.' });
      }
    });
  }
});

describe('the close-to-tray switch', () => {
  it.each<[string, { inShell: boolean; ready: boolean; value: boolean; trayAvailable: boolean }, { checked: boolean; disabled: boolean }]>([
    ['a tray: the stored choice, to change', { inShell: true, ready: true, value: true, trayAvailable: true }, { checked: true, disabled: false }],
    ['no tray: off and unavailable, whatever is stored', { inShell: true, ready: true, value: true, trayAvailable: false }, { checked: false, disabled: true }],
    ['still asking', { inShell: true, ready: false, value: true, trayAvailable: true }, { checked: true, disabled: true }],
  ])('%s', (_name, tray, expected) => {
    expect(closeToTrayRow(tray)).toMatchObject(expected);
  });
  it('says why it is unavailable', () => {
    expect(closeToTrayRow({ inShell: true, ready: true, value: true, trayAvailable: false }).hint).toBe(NO_TRAY_HINT);
  });
});
