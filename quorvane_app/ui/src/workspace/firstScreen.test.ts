import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, stubPage } from '../test/memoryStorage';
import type { ClipTask } from '../shared/records';
import type { SettledStartup } from './startupReads';

const task = (localId: string, extra: Partial<ClipTask> = {}): ClipTask => ({
  localId, status: 'completed', progress: 1, message: '', sourceVideoPath: `/videos/${localId}.mp4`,
  createdAt: '1700000000', updatedAt: '1700000100', llmMode: 'local', ...extra,
} as ClipTask);

const answers = (extra: Partial<SettledStartup> = {}): SettledStartup => ({
  stored: { userId: 'anonymous', serverUrl: '' }, tasks: [task('a'), task('b')], update: { required: null, optional: null }, ...extra,
});

const library = { pathname: '/', search: '' };
const SKIPPED = JSON.stringify({ version: 2, status: 'skipped' });

beforeEach(() => {
  vi.resetModules();
  vi.stubGlobal('navigator', { language: 'en-US', platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)' });
});
afterEach(() => vi.unstubAllGlobals());

describe('the first screen drawn before React', () => {
  it.each([
    ['is drawn for a signed-out library past the first run', answers(), library, { 'quorvane.onboarding.v2': SKIPPED }, 2],
    ['is drawn for a finished first run', answers(), library, { 'quorvane.onboarding.v2': JSON.stringify({ version: 2, status: 'completed' }) }, 2],
    ['waits without all of start-up answered', null, library, { 'quorvane.onboarding.v2': SKIPPED }, null],
    ['waits where a required update holds the workspace', answers({ update: { required: { status: 'force_update' }, optional: null } }), library,
      { 'quorvane.onboarding.v2': SKIPPED }, null],
    ['waits on the sign-in preview', answers(), { pathname: '/auth', search: '' }, { 'quorvane.onboarding.v2': SKIPPED }, null],
    ['waits on the sign-in preview by query', answers(), { pathname: '/', search: '?auth-demo=1' }, { 'quorvane.onboarding.v2': SKIPPED }, null],
    ['waits while the first-run dialog is due', answers(), library, {}, null],
    ['waits while the getting-started guide shows', answers(), library, { 'quorvane.onboarding.v2': JSON.stringify({ version: 2, status: 'active' }) }, null],
    ['waits with the sidebar collapsed', answers(), library, { 'quorvane.onboarding.v2': SKIPPED, 'quorvane.sidebar-collapsed': '1' }, null],
    ['waits when no project would be listed', answers({ tasks: [task('cloud', { llmMode: 'tarnelcloud', userId: 'u1' })] }), library,
      { 'quorvane.onboarding.v2': SKIPPED }, null],
  ] as const)('%s', async (_name, given, where, stored, expected) => {
    const storage = stubPage({});
    for (const [key, value] of Object.entries(stored)) storage.set(key, value);
    const { firstScreenItems } = await import('./firstScreen');
    const items = firstScreenItems(given, where);
    expect(items === null ? null : items.length).toBe(expected);
  });
});

describe('start-up reads', () => {
  const backEnd = (decision: unknown) => fakeShell({
    load_config: () => ({ userId: 'anonymous', installId: ' install-1 ', serverUrl: 'https://elsewhere.example' }),
    mark_interrupted_tasks: () => [task('a')],
    'plugin:app|version': () => '1.2.3',
    check_client_update: () => decision,
    cleanup_macos_update_backup: () => null,
  });

  it('checks for updates with the stored install id and the build\'s service, and hands the answers over once', async () => {
    const { shell, calls } = backEnd({ status: 'no_update' });
    stubPage(shell);
    const reads = await import('./startupReads');
    const { SERVICE_BASE_URL } = await import('./serviceUrls');
    reads.sendStartupReads();
    await reads.startupAnswered();
    const check = calls.find((c) => c.cmd === 'check_client_update');
    expect(check?.args).toMatchObject({ serverUrl: SERVICE_BASE_URL, installId: 'install-1', currentVersion: '1.2.3', userId: null });
    expect(reads.settledStartup()).toMatchObject({ tasks: [{ localId: 'a' }], update: { required: null, optional: null } });
    expect(reads.takeSettledStartup()).not.toBeNull();
    expect(reads.takeSettledStartup()).toBeNull();
    // The workspace's own check starts afresh after that.
    expect(reads.takeStartupUpdate()).toBeNull();
  });

  it('leaves the check to the workspace while a session is stored, and answers nothing to draw', async () => {
    const { shell, calls } = backEnd({ status: 'no_update' });
    const storage = stubPage(shell);
    storage.set('quorvane.auth-session.v1', '{}');
    const reads = await import('./startupReads');
    reads.sendStartupReads();
    await reads.startupAnswered();
    expect(calls.map((c) => c.cmd)).toEqual(['load_config', 'mark_interrupted_tasks']);
    expect(reads.settledStartup()).toBeNull();
    expect(reads.takeStartupUpdate()).toBeNull();
  });

  it('sends no check before the first run has a configuration, and leaves it to the workspace', async () => {
    const { shell, calls } = fakeShell({ load_config: () => null, mark_interrupted_tasks: () => [], 'plugin:app|version': () => '1.2.3' });
    stubPage(shell);
    const reads = await import('./startupReads');
    reads.sendStartupReads();
    await reads.startupAnswered();
    expect(calls.map((c) => c.cmd)).toEqual(['load_config', 'mark_interrupted_tasks']);
    expect(reads.settledStartup()).toBeNull();
    // The workspace's own check runs once it holds the saved configuration.
    await expect(reads.takeStartupUpdate()).resolves.toBeNull();
  });

  it('answers nothing to draw when a read fails, and the failure stays with whoever takes the reads', async () => {
    const { shell } = fakeShell({ load_config: () => { throw 'config unreadable'; }, mark_interrupted_tasks: () => [] });
    stubPage(shell);
    const reads = await import('./startupReads');
    reads.sendStartupReads();
    await reads.startupAnswered();
    expect(reads.settledStartup()).toBeNull();
    await expect(reads.takeStartupReads()?.config).rejects.toBe('config unreadable');
  });
});
