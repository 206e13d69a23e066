import { describe, expect, it, vi } from 'vitest';
import type { AppConfig, ClipTask } from '../shared/records';
import {
  createConfigOperations, defaultConfig, normalizeConfig, saveConfigArgs, SERVICE_BASE_URL, withSettingDefaults, type ConfigDeps,
  type SignInSession,
} from './config';
import type { StartupReads } from './startupReads';

describe('normalizeConfig', () => {
  const cases: Array<{ name: string; stored: AppConfig; expected: Partial<AppConfig> }> = [
    { name: 'another host is replaced by the build service address', stored: { serverUrl: 'https://other.example' },
      expected: { serverUrl: SERVICE_BASE_URL, serverEnvironment: 'production' } },
    { name: 'cloud becomes tarnelcloud', stored: { recognitionMode: 'cloud' }, expected: { recognitionMode: 'tarnelcloud' } },
    { name: 'tarnelcloud stays', stored: { recognitionMode: 'tarnelcloud' }, expected: { recognitionMode: 'tarnelcloud' } },
    { name: 'provider becomes local', stored: { recognitionMode: 'provider' }, expected: { recognitionMode: 'local' } },
    { name: 'sliding_window is shown as auto', stored: { candidateStrategy: 'sliding_window' }, expected: { candidateStrategy: 'auto' } },
    { name: 'a known strategy stays', stored: { candidateStrategy: 'emotion_anchor' }, expected: { candidateStrategy: 'emotion_anchor' } },
    { name: 'an unknown proxy mode is none', stored: { proxyMode: 'socks' }, expected: { proxyMode: 'none' } },
    { name: 'whisper model is always base', stored: { whisperModel: 'large' }, expected: { whisperModel: 'base' } },
    { name: 'missing fields get their defaults', stored: {},
      expected: { enableHardwareDecode: true, clipStorageLocation: '', localRecognitionModel: 'medium', localCandidateMaxPerHour: 15,
        providerBaseUrl: '', providerApiKey: '', providerModel: '', providerContextTokens: 32768, cloudRecognitionModel: 'balanced',
        preventSystemSleep: true, usageAnalytics: true,
        localNotifications: { shortsReady: false, exportReady: false, productUpdates: false } } },
    { name: 'stored values and unknown fields pass through', stored: { enableHardwareDecode: false, installId: 'i-1', extra: 7,
      localNotifications: { shortsReady: true, exportReady: false, productUpdates: false } },
      expected: { enableHardwareDecode: false, installId: 'i-1', extra: 7,
        localNotifications: { shortsReady: true, exportReady: false, productUpdates: false } } },
  ];
  for (const c of cases) {
    it(c.name, () => expect(normalizeConfig(c.stored)).toMatchObject(c.expected));
  }
  it('keeps no configuration as none', () => expect(normalizeConfig(null)).toBeNull());
});

type Commands = Record<string, (args: Record<string, unknown>) => unknown>;

function harness(commands: Commands, options: { inShell?: boolean; session?: SignInSession | null | Error } = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const state = { config: null as AppConfig | null, authenticated: false, tasks: [] as unknown[], pageError: '', hint: '',
    dialog: null as null | { title: string; message: string }, errors: [] as string[], intents: 0 };
  const deps: ConfigDeps = {
    inShell: options.inShell ?? true,
    invoke: async <T,>(cmd: string, args: Record<string, any> = {}) => {
      calls.push([cmd, args]);
      const handler = commands[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return (await handler(args)) as T;
    },
    readSession: async () => {
      if (options.session instanceof Error) throw options.session;
      return options.session ?? null;
    },
    log: vi.fn(),
    logFailure: vi.fn(),
    setConfig: (c) => { state.config = c; },
    setAuthenticated: (a) => { state.authenticated = a; },
    setTasks: (t) => { state.tasks = t; },
    setPageError: (t) => { state.pageError = t; },
    setPageHint: (t) => { state.hint = t; },
    hideSignIn: vi.fn(),
    openPendingIntent: () => { state.intents += 1; },
    openStartupDialog: (d) => { state.dialog = d; },
    notifyError: (title) => { state.errors.push(title); },
  };
  return { ops: createConfigOperations(deps), calls, state, deps };
}

// The back end's answer: what it was given, as stored.
const echo = (args: Record<string, unknown>) => ({ ...args, installId: 'install-1' });

describe('bootstrap', () => {
  it('first start without configuration or session saves the default as anonymous, sliding_window included', async () => {
    const h = harness({ load_config: () => null, mark_interrupted_tasks: () => [], save_config: echo, get_tasks: () => [{ localId: 't' }] });
    await h.ops.bootstrap();
    const save = h.calls.find(([cmd]) => cmd === 'save_config')![1];
    expect(Object.keys(save)).toEqual(['userId', 'serverUrl', 'enableHardwareDecode', 'candidateStrategy', 'proxyMode',
      'clipStorageLocation', 'whisperModel', 'recognitionMode', 'localRecognitionModel', 'localCandidateMaxPerHour',
      'providerBaseUrl', 'providerApiKey', 'providerModel', 'providerContextTokens', 'cloudRecognitionModel',
      'localNotifications', 'emailNotifications', 'preventSystemSleep', 'usageAnalytics']);
    expect(save).toMatchObject({ userId: 'anonymous', candidateStrategy: 'sliding_window', serverUrl: SERVICE_BASE_URL });
    expect(h.state.config).toMatchObject({ userId: 'anonymous', candidateStrategy: 'auto', installId: 'install-1' });
    expect(h.ops.latest.current).toBe(h.state.config);
    expect(h.state.authenticated).toBe(false);
    expect(h.state.tasks).toEqual([{ localId: 't' }]);
  });

  it('a session of user B over a configuration of user A rewrites the user id without the candidate count', async () => {
    const h = harness({
      load_config: () => ({ userId: 'A', recognitionMode: 'cloud', candidateStrategy: 'sliding_window', localCandidateMaxPerHour: 30 }),
      mark_interrupted_tasks: () => [{ localId: 'x', status: 'interrupted' }],
      save_config: echo,
    }, { session: { user: { id: 'B' } } });
    await h.ops.bootstrap();
    const saves = h.calls.filter(([cmd]) => cmd === 'save_config');
    expect(saves).toHaveLength(1);
    expect(saves[0][1]).toMatchObject({ userId: 'B', recognitionMode: 'tarnelcloud', candidateStrategy: 'auto' });
    expect(saves[0][1]).not.toHaveProperty('localCandidateMaxPerHour');
    expect(h.state.config?.userId).toBe('B');
    expect(h.state.authenticated).toBe(true);
    expect(h.state.tasks).toEqual([{ localId: 'x', status: 'interrupted' }]);
  });

  it('the same user and a failed session read save nothing; the session failure is only logged', async () => {
    for (const session of [{ user: { id: 'A' } }, new Error('keyring locked')]) {
      const h = harness({ load_config: () => ({ userId: 'A' }), mark_interrupted_tasks: () => [] }, { session });
      await h.ops.bootstrap();
      expect(h.calls.map(([cmd]) => cmd).sort()).toEqual(['load_config', 'mark_interrupted_tasks']);
      expect(h.state.config?.userId).toBe('A');
      expect(h.state.authenticated).toBe(!(session instanceof Error));
      if (session instanceof Error) expect(h.deps.logFailure).toHaveBeenCalledWith('frontend', 'restore auth session', session);
    }
  });

  it('takes the reads sent before the workspace came instead of sending them again, once', async () => {
    const h = harness({ load_config: () => ({ userId: 'later' }), mark_interrupted_tasks: () => [{ localId: 'later' }] });
    let sent: StartupReads | null = { config: Promise.resolve({ userId: 'A', serverUrl: '' }), tasks: Promise.resolve([{ localId: 'early' } as ClipTask]) };
    h.deps.takeStartupReads = () => {
      const reads = sent;
      sent = null;
      return reads;
    };
    await h.ops.bootstrap();
    expect(h.calls).toEqual([]);
    expect(h.state.config?.userId).toBe('A');
    expect(h.state.tasks).toEqual([{ localId: 'early' }]);
    await h.ops.bootstrap();
    expect(h.calls.map(([cmd]) => cmd).sort()).toEqual(['load_config', 'mark_interrupted_tasks']);
    expect(h.state.tasks).toEqual([{ localId: 'later' }]);
  });

  it('a sent read that failed opens "Startup failed" as its own read would', async () => {
    const h = harness({});
    h.deps.takeStartupReads = () => ({ config: Promise.resolve({ userId: 'A', serverUrl: '' }), tasks: Promise.reject('Failed to read tasks.json') });
    await h.ops.bootstrap();
    expect(h.calls).toEqual([]);
    expect(h.state.config).toBeNull();
    expect(h.state.dialog).toEqual({ title: 'Startup failed', message: 'Failed to read tasks.json' });
  });

  it('a failing load opens "Startup failed" and leaves no configuration', async () => {
    const h = harness({ load_config: () => { throw 'Failed to read config.json: bad JSON'; }, mark_interrupted_tasks: () => [] });
    await h.ops.bootstrap();
    expect(h.state.config).toBeNull();
    expect(h.state.pageError).toBe('Failed to read config.json: bad JSON');
    expect(h.state.dialog).toEqual({ title: 'Startup failed', message: 'Failed to read config.json: bad JSON' });
    expect(h.calls.some(([cmd]) => cmd === 'save_config')).toBe(false);
  });

  it('outside the desktop shell keeps the default in the page with the preview hint', async () => {
    const h = harness({}, { inShell: false });
    await h.ops.bootstrap();
    expect(h.calls).toEqual([]);
    expect(h.state.config).toEqual(normalizeConfig(defaultConfig()));
    expect(h.state.hint).toBe('Browser preview mode: configuration is kept in this page only.');
  });
});

describe('saveInitialConfig', () => {
  it('without a session and not anonymous fails before saving', async () => {
    const h = harness({ save_config: echo });
    await expect(h.ops.saveInitialConfig(defaultConfig())).rejects.toThrow('A valid Supabase session is required to sign in to Quorvane');
    expect(h.calls).toEqual([]);
  });

  it('a sign-in saves the session user over the held configuration and opens the pending intent', async () => {
    const h = harness({ load_config: () => ({ userId: 'anonymous', localCandidateMaxPerHour: 20 }), mark_interrupted_tasks: () => [],
      save_config: echo, get_tasks: () => [] });
    await h.ops.bootstrap();
    const signedIn = harness({ save_config: echo, get_tasks: () => [] }, { session: { user: { id: 'U' } } });
    signedIn.ops.latest.current = h.ops.latest.current;
    await signedIn.ops.saveInitialConfig(defaultConfig());
    expect(signedIn.calls[0][1]).toMatchObject({ userId: 'U', localCandidateMaxPerHour: 20 });
    expect(signedIn.state.authenticated).toBe(true);
    expect(signedIn.state.intents).toBe(1);
  });

  it('a failing save reports "Failed to save configuration" and keeps no configuration', async () => {
    const h = harness({ save_config: () => { throw 'disk full'; } });
    await h.ops.saveInitialConfig(defaultConfig(), { anonymous: true });
    expect(h.state.config).toBeNull();
    expect(h.state.pageError).toBe('disk full');
    expect(h.state.errors).toEqual(['Failed to save configuration']);
  });
});

describe('saveSettings', () => {
  async function held(commands: Commands = {}) {
    const h = harness({ load_config: () => ({ userId: 'U', candidateStrategy: 'rolling_window', proxyMode: 'system' }),
      mark_interrupted_tasks: () => [], ...commands });
    await h.ops.bootstrap();
    return h;
  }

  it('saves the edited settings under the held user, strategy and proxy falling back to the held values', async () => {
    const h = await held({ save_config: echo });
    const edited = { ...h.state.config!, candidateStrategy: undefined, proxyMode: undefined, recognitionMode: 'tarnelcloud',
      localCandidateMaxPerHour: 30, userId: 'someone-else' };
    await h.ops.saveSettings(edited);
    expect(h.calls.at(-1)![1]).toMatchObject({ userId: 'U', candidateStrategy: 'rolling_window', proxyMode: 'system',
      recognitionMode: 'tarnelcloud', localCandidateMaxPerHour: 30 });
    expect(h.state.config).toMatchObject({ recognitionMode: 'tarnelcloud', localCandidateMaxPerHour: 30, installId: 'install-1' });
  });

  it('a failed save keeps the held configuration, reports and rejects', async () => {
    const h = await held({ save_config: () => { throw 'Failed to write config.json: read-only file system'; } });
    const before = h.state.config;
    await expect(h.ops.saveSettings({ ...before!, usageAnalytics: false })).rejects.toBe('Failed to write config.json: read-only file system');
    expect(h.state.config).toBe(before);
    expect(h.state.errors).toEqual(['Failed to save settings']);
    expect(h.state.pageError).toBe('Failed to write config.json: read-only file system');
  });
});

describe('the settings defaults', () => {
  const off = { shortsReady: false, exportReady: false, productUpdates: false };

  it('a new workspace is the settings defaults with fixed windows, leaving the user, storage and provider to the back end', () => {
    expect(defaultConfig()).toEqual({ serverUrl: SERVICE_BASE_URL, serverEnvironment: 'production', enableHardwareDecode: true,
      candidateStrategy: 'sliding_window', proxyMode: 'none', whisperModel: 'base', recognitionMode: 'local',
      localRecognitionModel: 'medium', localCandidateMaxPerHour: 15, cloudRecognitionModel: 'balanced',
      localNotifications: off, emailNotifications: off, preventSystemSleep: true, usageAnalytics: true });
    // Each call is a fresh copy: a page that edits one changes no other.
    const first = defaultConfig();
    first.localNotifications!.shortsReady = true;
    expect(defaultConfig().localNotifications).toEqual(off);
    expect(withSettingDefaults({}).localNotifications).toEqual(off);
  });

  it('fills every missing setting, keeps what is set (false and 0 too) and merges partial notification switches', () => {
    expect(withSettingDefaults({})).toEqual({ enableHardwareDecode: true, clipStorageLocation: '', whisperModel: 'base',
      recognitionMode: 'local', localRecognitionModel: 'medium', localCandidateMaxPerHour: 15, providerBaseUrl: '',
      providerApiKey: '', providerModel: '', providerContextTokens: 32768, cloudRecognitionModel: 'balanced',
      localNotifications: off, emailNotifications: off, preventSystemSleep: true, usageAnalytics: true, proxyMode: 'none' });
    const kept = withSettingDefaults({ userId: 'u', candidateStrategy: 'x', enableHardwareDecode: false, localCandidateMaxPerHour: 0,
      usageAnalytics: false, providerModel: 'm', emailNotifications: { shortsReady: true } as AppConfig['emailNotifications'] });
    expect(kept).toMatchObject({ userId: 'u', candidateStrategy: 'x', enableHardwareDecode: false, localCandidateMaxPerHour: 0,
      usageAnalytics: false, providerModel: 'm', emailNotifications: { ...off, shortsReady: true } });
    expect(kept).not.toHaveProperty('installId');
    expect(kept).not.toHaveProperty('serverUrl');
  });

  it('sends a setting left unset as null (the back end keeps what it stored), except the ones always sent', () => {
    expect(saveConfigArgs({}, undefined)).toEqual({ userId: null, serverUrl: SERVICE_BASE_URL, enableHardwareDecode: true,
      candidateStrategy: 'auto', proxyMode: 'none', clipStorageLocation: null, whisperModel: 'base', recognitionMode: 'local',
      localRecognitionModel: null, localCandidateMaxPerHour: null, providerBaseUrl: null, providerApiKey: null, providerModel: null,
      providerContextTokens: null, cloudRecognitionModel: null, localNotifications: null, emailNotifications: null,
      preventSystemSleep: null, usageAnalytics: null });
    const full = withSettingDefaults({ serverUrl: 'https://s.example', candidateStrategy: 'rolling_window', installId: 'i',
      serverEnvironment: 'production', extra: 1 });
    const args = saveConfigArgs(full, 'u');
    expect(args).toEqual({ ...full, userId: 'u', installId: undefined, serverEnvironment: undefined, extra: undefined });
    expect(Object.keys(args)).not.toContain('installId');
  });

  it('a setting the record adds is filled, sent and in a new workspace without a line here', async () => {
    vi.resetModules();
    vi.doMock('../bridge/commands', async (importOriginal) => {
      const real = await importOriginal<typeof import('../bridge/commands')>();
      return { ...real, appConfigDefaults: { ...real.appConfigDefaults, quietHours: 3 } };
    });
    try {
      const config = await import('./config');
      expect(config.defaultConfig()).toMatchObject({ quietHours: 3 });
      expect(config.withSettingDefaults({})).toMatchObject({ quietHours: 3 });
      expect(config.withSettingDefaults({ quietHours: 0 })).toMatchObject({ quietHours: 0 });
      expect(config.saveConfigArgs({}, 'u')).toHaveProperty('quietHours', null);
      expect(config.saveConfigArgs({ quietHours: 5 }, 'u')).toHaveProperty('quietHours', 5);
    } finally {
      vi.doUnmock('../bridge/commands');
      vi.resetModules();
    }
  });
});
