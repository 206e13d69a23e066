import { describe, expect, it, vi } from 'vitest';
import {
  clientPlatform, downloadSizeText, installIdOf, INSTALL_ID_NOT_READY, METADATA_INCOMPLETE, platformLabel,
  prepareUpdate, regionOf, runStartupCheck, watchPass, type ClientFacts, type Invoke, type UpdateDecision,
} from './updateFlow';

const facts: ClientFacts = {
  serverUrl: 'https://svc', installId: 'i-1', currentVersion: '0.1.33', platform: 'windows-x86_64',
  locale: 'en-GB', region: 'GB', environment: 'production', userId: null,
};
const offer: UpdateDecision = { status: 'optional_update', version: '0.2.0', downloadUrl: 'https://d', sha256: 'a'.repeat(64), notes: '  ' };

// A back end that answers by command name and records every call.
function backEnd(answers: Record<string, unknown>) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const invoke = (async (command: string, args?: Record<string, unknown>) => {
    calls.push([command, args]);
    const answer = answers[command];
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? (answer as () => unknown)() : answer;
  }) as Invoke;
  return { invoke, calls, names: () => calls.map(([c]) => c) };
}

describe('client facts', () => {
  it.each([['en', null], ['zh-Hans-CN', 'CN'], ['en-gb', 'GB']])('region of %s', (tag, region) => {
    expect(regionOf(tag)).toBe(region);
  });
  it('names platforms and sizes', () => {
    expect(clientPlatform('MacIntel', '')).toBe('darwin-aarch64');
    expect(clientPlatform('Linux x86_64', 'X11; Linux')).toBe('linux-x86_64');
    expect(clientPlatform('Win32', 'Windows NT 10.0')).toBe('windows-x86_64');
    expect(platformLabel('linux-x86_64')).toBe('Linux · 64-bit');
    expect(platformLabel('plan9')).toBe('plan9');
    expect(downloadSizeText(100)).toBe('1 KB');
    expect(downloadSizeText(5 * 1048576 + 100000)).toBe('5.1 MB');
    expect(() => installIdOf({ installId: '  ' })).toThrow(INSTALL_ID_NOT_READY);
  });
});

describe('startup check', () => {
  it('hands a required update to the helper and quits', async () => {
    const b = backEnd({ check_client_update: { ...offer, force: true }, start_update_helper: { started: true } });
    const outcome = await runStartupCheck(b.invoke, facts, vi.fn());
    expect(b.names()).toEqual(['check_client_update', 'report_client_update', 'start_update_helper', 'quit_for_update']);
    expect(b.calls[2][1]).toMatchObject({ updateMode: 'force', silent: false, releaseNotes: null, sizeBytes: null });
    expect(outcome.required?.version).toBe('0.2.0');
  });
  it('keeps a required update whose hand-off fails for the gate', async () => {
    const b = backEnd({ check_client_update: { ...offer, status: 'force_update' }, start_update_helper: new Error('no helper') });
    const outcome = await runStartupCheck(b.invoke, facts, vi.fn());
    expect(b.names()).not.toContain('quit_for_update');
    expect(outcome.required).not.toBeNull();
  });
  it('prepares an optional update silently and cleans up after no update', async () => {
    const b = backEnd({ check_client_update: offer });
    expect((await runStartupCheck(b.invoke, facts, vi.fn())).optional).not.toBeNull();
    expect(b.calls[1]).toEqual(['start_update_helper', expect.objectContaining({ updateMode: 'optional', silent: true })]);
    const none = backEnd({ check_client_update: { status: 'no_update' } });
    expect(await runStartupCheck(none.invoke, facts, vi.fn())).toEqual({ required: null, optional: null });
    expect(none.names()).toEqual(['check_client_update', 'cleanup_macos_update_backup']);
  });
  it('logs its failures as the network allows and begins even without an install id', async () => {
    const offline = vi.fn();
    const b = backEnd({ check_client_update: new Error('error sending request for url (https://svc/updates/check)') });
    await runStartupCheck(b.invoke, facts, offline);
    expect(offline).toHaveBeenLastCalledWith('info', 'frontend', 'startup update check skipped reason=network_unavailable');
    const broken = vi.fn();
    await runStartupCheck(backEnd({ check_client_update: new Error('Update check failed: 500 boom') }).invoke, facts, broken);
    expect(broken).toHaveBeenLastCalledWith('warn', 'frontend', 'startup update check failed',
      expect.stringContaining('Update check failed: 500 boom'));
    const unset = vi.fn();
    const none = backEnd({});
    await runStartupCheck(none.invoke, { ...facts, installId: '  ' }, unset);
    expect(unset.mock.calls[0]).toEqual(['info', 'frontend', 'startup update check begin',
      'server_configured=true install_configured=false signedIn=false']);
    expect(unset).toHaveBeenLastCalledWith('warn', 'frontend', 'startup update check failed',
      expect.stringContaining(INSTALL_ID_NOT_READY));
    expect(none.names()).toEqual([]);
  });
  it('lets the user read what comes first before a required update quits', async () => {
    const order: string[] = [];
    const b = backEnd({ start_update_helper: { started: true }, quit_for_update: () => order.push('quit') });
    await prepareUpdate(b.invoke, facts, { ...offer, force: true }, false, async () => {
      order.push('message');
    });
    expect(order).toEqual(['message', 'quit']);
  });
  it('refuses incomplete metadata before invoking the helper', async () => {
    const b = backEnd({});
    await expect(prepareUpdate(b.invoke, facts, { ...offer, sha256: undefined }, false)).rejects.toThrow(METADATA_INCOMPLETE);
    expect(b.names()).toEqual([]);
  });
});

describe('optional update watch', () => {
  it.each([
    [{ state: 'downloading', targetVersion: '9.9.9', silent: true }, false, 'continue'],
    [{ state: 'ready', targetVersion: '0.2.0', silent: true }, false, 'ready'],
    [{ state: 'ready', targetVersion: '0.2.0', silent: true }, true, 'continue'],
    [{ state: 'failed', targetVersion: '0.2.0', error: 'x' }, false, 'end'],
  ])('state %j (toast shown %s) gives %s', async (state, shown, step) => {
    const b = backEnd({ get_update_helper_state: state });
    expect(await watchPass(b.invoke, offer, shown, vi.fn(), vi.fn())).toBe(step);
  });
  it('restarts when the helper asks and reports a failed restart', async () => {
    const failed = vi.fn();
    const b = backEnd({ get_update_helper_state: { state: 'restart_requested', targetVersion: '0.2.0' }, restart_for_update: new Error('no') });
    expect(await watchPass(b.invoke, offer, false, vi.fn(), failed)).toBe('end');
    expect(b.names()).toEqual(['get_update_helper_state', 'restart_for_update']);
    expect(failed).toHaveBeenCalled();
  });
});
