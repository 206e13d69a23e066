// The one normalised configuration the workspace keeps, and the default of a
// new workspace. The service address is a build setting and always wins.
import { displayErrorText, errorMessage, errorTextForLog } from '../lib/errors';
import type { AppConfig, ClipTask, StoredConfig } from '../shared/records';
import type { StartupReads } from './startupReads';
import { SERVICE_BASE_URL } from './serviceUrls';
import type { Invoke } from '../bridge/shell';
import { appConfigDefaults, type SaveConfigArgs } from '../bridge/commands';

export { COMMUNITY_URL, CONTACT_EMAIL, HELP_CENTER_URL, SERVICE_BASE_URL, WEBSITE_URL } from './serviceUrls';

// Each setting's default is the back end's own (the settings record's
// initialisers, written into commands.ts by the build); this page states only
// where it departs from them.
type Setting = keyof typeof appConfigDefaults;
const SETTINGS = Object.keys(appConfigDefaults) as Setting[];

const isRecord = (value: unknown): value is object =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// A fresh copy, so a page that edits its configuration changes no other.
function defaultOf(key: Setting): unknown {
  const value: unknown = appConfigDefaults[key];
  return isRecord(value) ? { ...value } : value;
}

// What a new workspace leaves to the back end: who it is, where clips go and
// the custom provider.
const LEFT_TO_THE_BACK_END: Setting[] = ['userId', 'installId', 'clipStorageLocation', 'providerBaseUrl', 'providerApiKey',
  'providerModel', 'providerContextTokens'];

export function defaultConfig(): AppConfig {
  const config: Record<string, unknown> = {};
  for (const key of SETTINGS) if (!LEFT_TO_THE_BACK_END.includes(key)) config[key] = defaultOf(key);
  return {
    ...(config as AppConfig),
    serverUrl: SERVICE_BASE_URL,
    serverEnvironment: 'production',
    // A new workspace starts with fixed windows over the whole recording.
    candidateStrategy: 'sliding_window',
  };
}

// The settings whose missing value the page does not fill: the user, the
// install and the service are the back end's or the build's, and the
// strategy has its own rule (normalizeConfig).
const NOT_FILLED = ['userId', 'installId', 'serverUrl', 'candidateStrategy'] as const satisfies readonly Setting[];

// A configuration whose filled settings are all there, so a reader needs no
// fallback of its own.
export type FilledConfig = AppConfig & {
  [K in Exclude<Setting, (typeof NOT_FILLED)[number]>]-?: NonNullable<AppConfig[K]>;
};

// The settings' own defaults, shared by the kept configuration and the
// settings page's working copy; other fields pass through. Notification
// switches missing from a stored set take their defaults one by one.
export function withSettingDefaults(config: AppConfig | StoredConfig): FilledConfig {
  const filled: Record<string, unknown> = { ...config };
  for (const key of SETTINGS) {
    if ((NOT_FILLED as readonly Setting[]).includes(key)) continue;
    const fallback = defaultOf(key);
    filled[key] = isRecord(fallback) ? { ...fallback, ...(config[key] as object | undefined) } : config[key] ?? fallback;
  }
  return {
    ...(filled as FilledConfig),
    whisperModel: appConfigDefaults.whisperModel,  // the one model there is
    recognitionMode: config.recognitionMode === 'tarnelcloud' || config.recognitionMode === 'cloud' ? 'tarnelcloud' : 'local',
  };
}

const STRATEGIES = new Set(['auto', 'rolling_window', 'emotion_anchor']);

export function normalizeConfig(config: AppConfig | StoredConfig | null | undefined): AppConfig | null {
  if (!config) return null;
  return {
    ...withSettingDefaults(config),
    serverEnvironment: 'production',
    serverUrl: SERVICE_BASE_URL,
    candidateStrategy: STRATEGIES.has(config.candidateStrategy ?? '') ? config.candidateStrategy : 'auto',
    proxyMode: config.proxyMode === 'system' ? 'system' : 'none',
  };
}

// save_config's arguments: every setting but the install id (the
// application's own), in the record's order. A setting sent as null keeps
// what the back end stored; these few are always sent, their default when
// unset.
const ALWAYS_SENT: Setting[] = ['enableHardwareDecode', 'candidateStrategy', 'proxyMode', 'whisperModel', 'recognitionMode'];

// The start-up user rewrite leaves the candidate count out, so the back end
// keeps what it stored.
export function saveConfigArgs(
  source: AppConfig,
  userId: string | undefined,
  options: { withCandidateMax?: boolean } = {},
): SaveConfigArgs {
  const args: Record<string, unknown> = {};
  for (const key of SETTINGS) {
    if (key === 'installId') continue;
    if (key === 'userId') args.userId = userId ?? null;
    else if (key === 'serverUrl') args.serverUrl = source.serverUrl ?? SERVICE_BASE_URL;
    else args[key] = source[key] ?? (ALWAYS_SENT.includes(key) ? defaultOf(key) : null);
  }
  if (options.withCandidateMax === false) delete args.localCandidateMaxPerHour;
  return args as unknown as SaveConfigArgs;
}

export const SESSION_REQUIRED = 'A valid Supabase session is required to sign in to Quorvane';

export type SignInSession = { user: { id: string } };

// What the configuration operations need of the page. The workspace passes
// its state setters; tests pass recorders.
export type ConfigDeps = {
  inShell: boolean;
  invoke: Invoke;
  readSession: () => Promise<SignInSession | null>;
  log: (level: 'info' | 'warn' | 'error', source: string, message: string, detail?: string | null) => void;
  logFailure: (source: string, operation: string, error: unknown) => void;
  setConfig: (config: AppConfig | null) => void;
  setAuthenticated: (authenticated: boolean) => void;
  setTasks: (tasks: ClipTask[]) => void;
  setPageError: (text: string) => void;
  setPageHint: (text: string) => void;
  hideSignIn: () => void;
  openPendingIntent: () => void;
  openStartupDialog: (request: { title: string; message: string }) => void;
  notifyError: (title: string, error: unknown) => void;
  // Start-up's two reads when they were sent before the workspace came.
  takeStartupReads?: () => StartupReads | null;
  // The configuration the workspace already holds from start-up's answers
  // (its first render used them): bootstrap then has nothing left to do.
  held?: AppConfig | null;
};

export type ConfigOperations = {
  // The last normalised configuration (bootstrap's or a save's).
  readonly latest: { current: AppConfig | null };
  bootstrap: () => Promise<void>;
  saveInitialConfig: (base: AppConfig, options?: { anonymous?: boolean }) => Promise<void>;
  saveSettings: (edited: AppConfig) => Promise<void>;
};

export function createConfigOperations(deps: ConfigDeps): ConfigOperations {
  const latest: { current: AppConfig | null } = { current: deps.held ?? null };
  const hold = (config: AppConfig | null) => {
    latest.current = config;
    deps.setConfig(config);
  };
  const sessionOrNone = async (): Promise<SignInSession | null> => {
    try {
      return await deps.readSession();
    } catch {
      return null;
    }
  };

  async function saveInitialConfig(base: AppConfig, options: { anonymous?: boolean } = {}): Promise<void> {
    deps.setPageError('');
    const session = await sessionOrNone();
    if (!session && !options.anonymous) throw new Error(SESSION_REQUIRED);
    const source = latest.current ?? base;
    deps.log('info', 'frontend', 'save initial config started',
      `desktop=${deps.inShell} server_url=${Boolean(source.serverUrl)} install_id=${Boolean(source.installId)}`);
    if (!deps.inShell) {
      hold(normalizeConfig(source));
      deps.setAuthenticated(session !== null);
      deps.hideSignIn();
      if (session) deps.openPendingIntent();
      deps.setTasks([]);
      deps.setPageHint('Browser preview mode: configuration is kept in this page only.');
      return;
    }
    try {
      const userId = session?.user.id || source.userId || 'anonymous';
      const saved = await deps.invoke('save_config', saveConfigArgs(source, userId));
      const normalized = normalizeConfig(saved);
      if (!normalized) throw new Error('save_config returned no configuration');
      hold(normalized);
      deps.setAuthenticated(session !== null);
      deps.hideSignIn();
      deps.setTasks((await deps.invoke('get_tasks')) ?? []);
      deps.log('info', 'frontend', 'save initial config finished',
        `server_url=${Boolean(normalized.serverUrl)} install_id=${Boolean(normalized.installId)}`);
      if (session) deps.openPendingIntent();
    } catch (error) {
      deps.log('error', 'frontend', 'save initial config failed', errorTextForLog(error));
      deps.setPageError(errorMessage(error));
      deps.notifyError('Failed to save configuration', error);
    }
  }

  async function bootstrap(): Promise<void> {
    if (deps.held) return;
    let config: AppConfig | null = null;
    try {
      if (deps.inShell) {
        const sent = deps.takeStartupReads?.() ?? null;
        const session = deps.readSession().catch((error: unknown) => {
          deps.logFailure('frontend', 'restore auth session', error);
          return null;
        });
        const [stored, marked, signedIn] = await Promise.all([
          sent?.config ?? deps.invoke('load_config'),
          sent?.tasks ?? deps.invoke('mark_interrupted_tasks'),
          session,
        ]);
        config = normalizeConfig(stored);
        // A different signed-in user owns the workspace now: the stored user
        // id follows the session before anything is shown.
        if (signedIn && config && config.userId !== signedIn.user.id) {
          const saved = await deps.invoke('save_config',
            saveConfigArgs(config, signedIn.user.id, { withCandidateMax: false }));
          config = normalizeConfig(saved);
        }
        hold(config);
        deps.setAuthenticated(signedIn !== null);
        deps.setTasks(marked ?? []);
      }
    } catch (error) {
      deps.log('error', 'frontend', 'bootstrap failed', errorTextForLog(error));
      deps.setPageError(errorMessage(error));
      deps.openStartupDialog({ title: 'Startup failed', message: displayErrorText(error) });
      return;
    }
    if (!config) await saveInitialConfig(defaultConfig(), { anonymous: true });
  }

  async function saveSettings(edited: AppConfig): Promise<void> {
    const held = latest.current;
    if (!held) return;
    deps.setPageError('');
    if (!deps.inShell) {
      hold(normalizeConfig({ ...held, ...edited }));
      deps.setPageHint('Browser preview mode: settings are kept in this page only.');
      return;
    }
    try {
      const source: AppConfig = {
        ...edited,
        candidateStrategy: edited.candidateStrategy ?? held.candidateStrategy ?? 'auto',
        proxyMode: edited.proxyMode ?? held.proxyMode ?? 'none',
      };
      const saved = await deps.invoke('save_config', saveConfigArgs(source, held.userId));
      const normalized = normalizeConfig(saved);
      if (!normalized) throw new Error('save_config returned no configuration');
      hold(normalized);
    } catch (error) {
      deps.log('error', 'frontend', 'save settings failed', errorTextForLog(error));
      deps.setPageError(errorMessage(error));
      deps.notifyError('Failed to save settings', error);
      throw error;
    }
  }

  return { latest, bootstrap, saveInitialConfig, saveSettings };
}
