import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, stubPage } from '../test/memoryStorage';
import {
  addNotification, clearNotifications, getNotifications, markAllNotificationsRead, markNotificationRead,
  NOTIFICATIONS_KEY, resetNotificationStoreForTests, subscribeNotifications, unreadNotificationCount,
} from './store';
import { notifyTaskOutcome, resetSystemNotificationsForTests, sendSystemNotification } from './system';

const entry = (i: number) => ({ kind: 'analysis', tone: 'success', title: `t${i}`, dedupeKey: `k${i}` });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  resetNotificationStoreForTests();
  resetSystemNotificationsForTests();
});
afterEach(() => vi.unstubAllGlobals());

describe('in-app notification store', () => {
  it('keeps 80 entries newest first; the tray gets the unread count', async () => {
    const { shell, calls } = fakeShell({ set_tray_unread_count: () => null });
    const storage = stubPage(shell);
    for (let i = 1; i <= 80; i += 1) addNotification(entry(i));
    markNotificationRead(getNotifications()[0].id);
    addNotification(entry(81));
    const list = getNotifications();
    expect(list).toHaveLength(80);
    expect(list[0].title).toBe('t81');
    expect(list.at(-1)!.title).toBe('t2');
    expect(JSON.parse(storage.get(NOTIFICATIONS_KEY)!)).toHaveLength(80);
    await flush();
    expect(calls.at(-1)).toEqual({ cmd: 'set_tray_unread_count', args: { count: 79 } });
  });

  it('a stored dedupe key (even read) returns the stored id and changes nothing', () => {
    stubPage();
    const first = addNotification({ ...entry(1), description: '  spaced  ' });
    addNotification(entry(2));
    markAllNotificationsRead();
    const before = JSON.stringify(getNotifications());
    expect(addNotification({ ...entry(9), dedupeKey: 'k1' })).toBe(first);
    expect(JSON.stringify(getNotifications())).toBe(before);
    expect(getNotifications()[1].description).toBe('spaced');
    expect(unreadNotificationCount()).toBe(0);
  });

  it('refuses a blank title and notifies subscribers only on real changes', () => {
    stubPage();
    const seen = vi.fn();
    subscribeNotifications(seen);
    expect(() => addNotification({ kind: 'x', tone: 'error', title: '   ' })).toThrow('Notification title is required');
    markAllNotificationsRead();
    clearNotifications();
    markNotificationRead('missing');
    expect(seen).not.toHaveBeenCalled();
  });

  it('loading drops invalid entries and repeated render summaries, and writes the cleaned list back', () => {
    const storage = stubPage();
    const summary = { id: 'a', kind: 'render', tone: 'success', title: 'Clips ready', taskId: 'L', description: 'd', createdAt: 2 };
    storage.set(NOTIFICATIONS_KEY, JSON.stringify([
      summary, { ...summary, id: 'b', createdAt: 1 }, { id: 'c', kind: 'x', title: 'no tone', createdAt: 1 },
      { ...summary, id: 'd', description: 'other' },
    ]));
    expect(getNotifications().map((n) => n.id)).toEqual(['a', 'd']);
    expect(JSON.parse(storage.get(NOTIFICATIONS_KEY)!).map((n: { id: string }) => n.id)).toEqual(['a', 'd']);
  });

  it('an unparsable value reads as empty and is left in place', () => {
    const storage = stubPage();
    storage.set(NOTIFICATIONS_KEY, '{not json');
    expect(getNotifications()).toEqual([]);
    expect(storage.get(NOTIFICATIONS_KEY)).toBe('{not json');
  });
});

describe('system notifications', () => {
  const on = { shortsReady: true, exportReady: false, productUpdates: false };

  it.each([
    ['switch off', { ...on, shortsReady: false }, 'default', 'disabled'],
    ['no preferences', undefined, 'default', 'disabled'],
    ['undecided in a plain page', on, 'default', 'permission-required'],
    ['denied in a plain page', on, 'denied', 'permission-denied'],
  ])('%s -> %s', async (_name, preferences, permission, expected) => {
    stubPage();
    vi.stubGlobal('Notification', Object.assign(function Note() {}, { permission }));
    expect(await notifyTaskOutcome({ preferences, kind: 'analysis', status: 'completed', taskId: 'T' })).toBe(expected);
  });

  it('inside the shell asks the shell, shows once per key, and sends the table texts', async () => {
    const { shell, calls } = fakeShell({
      'plugin:notification|is_permission_granted': () => true,
      'plugin:notification|notify': () => null,
    });
    stubPage(shell);
    const send = () => notifyTaskOutcome({ preferences: on, kind: 'analysis', status: 'failed', taskId: 'T' });
    expect(await send()).toBe('sent');
    expect(await send()).toBe('duplicate');
    expect(calls.filter((c) => c.cmd === 'plugin:notification|notify').map((c) => c.args)).toEqual([{
      options: {
        title: 'Clip analysis needs attention',
        body: 'Quorvane could not finish processing this video. Open the task for details.',
      },
    }]);
  });

  it('a failing display answers failed and may be tried again', async () => {
    const { shell } = fakeShell({ 'plugin:notification|is_permission_granted': () => true });
    stubPage(shell);
    const note = { preference: 'shortsReady' as const, title: 't', body: 'b', dedupeKey: 'x' };
    expect(await sendSystemNotification(on, note)).toBe('failed');
    expect(await sendSystemNotification(on, note)).toBe('failed');
  });
});
