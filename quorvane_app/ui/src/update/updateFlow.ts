// The software update flow's logic, apart from React: the decision as the UI
// reads it, the client facts sent with the requests, the start-up check
// (required: hand to the helper and quit; optional: prepare silently), one
// pass of the optional update's watch, and the dialog's prepare step.
// Commands go through an injected invoker so tests can play the back end.

import { errorTextForLog, isNetworkError } from '../lib/errors';
import type { Invoke } from '../bridge/shell';
import type { UpdateOffer } from '../bridge/commands';

export type { Invoke } from '../bridge/shell';
export type LogLine = (level: 'info' | 'warn' | 'error', source: string, message: string, detail?: string) => void;

// A failure of the check is expected offline: it is noted at info level with
// the reason instead of as a warning.
function logCheckFailure(log: LogLine, error: unknown): void {
  if (isNetworkError(error)) {
    log('info', 'frontend', 'startup update check skipped reason=network_unavailable');
  } else {
    log('warn', 'frontend', 'startup update check failed', errorTextForLog(error));
  }
}

export type UpdateDecision = {
  status?: string;
  version?: string;
  force?: boolean;
  downloadUrl?: string;
  sha256?: string;
  sizeBytes?: number | null;
  notes?: string | null;
};

export type HelperState = {
  state?: string;
  targetVersion?: string;
  silent?: boolean;
  error?: string | null;
  message?: string;
};

export type ClientFacts = {
  serverUrl: string;
  installId: string;
  currentVersion: string;
  platform: string;
  locale: string;
  region: string | null;
  environment: string;
  userId: string | null;
};

export const INSTALL_ID_NOT_READY = 'Client installId is not ready yet. Save settings once before checking for updates.';
export const METADATA_INCOMPLETE = 'Update metadata is incomplete; URL and SHA256 are required.';

export function isAvailable(d: UpdateDecision): boolean {
  return d.status !== 'no_update' && Boolean(d.version);
}

export function isRequired(d: UpdateDecision): boolean {
  return d.force === true || d.status === 'force_update';
}

// The desktop build runs on Linux: a Linux page asks for the Linux package,
// never for another system's installer.
export function clientPlatform(platform: string, userAgent: string): string {
  if (platform.toLowerCase().includes('mac') || userAgent.toLowerCase().includes('mac os')) return 'darwin-aarch64';
  if (platform.toLowerCase().includes('linux') || userAgent.toLowerCase().includes('linux')) return 'linux-x86_64';
  return 'windows-x86_64';
}

const PLATFORM_LABELS: Record<string, string> = {
  'darwin-aarch64': 'macOS · Apple silicon',
  'darwin-x86_64': 'macOS · Intel',
  'windows-x86_64': 'Windows · 64-bit',
  'linux-x86_64': 'Linux · 64-bit',
};
export function platformLabel(platform: string): string {
  return PLATFORM_LABELS[platform] ?? platform;
}

export function regionOf(locale: string): string | null {
  const parts = locale.split('-');
  return parts.length >= 2 ? parts[parts.length - 1].toUpperCase() : null;
}

export function downloadSizeText(bytes: number): string {
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

export function installIdOf(config: { installId?: string }): string {
  const id = (config.installId ?? '').trim();
  if (!id) throw new Error(INSTALL_ID_NOT_READY);
  return id;
}

function helperArgs(d: UpdateDecision, facts: ClientFacts, silent: boolean): UpdateOffer {
  if (!d.version || !d.downloadUrl || !d.sha256) throw new Error(METADATA_INCOMPLETE);
  const notes = (d.notes ?? '').trim();
  return {
    updateMode: isRequired(d) ? 'force' : 'optional',
    environment: facts.environment,
    currentVersion: facts.currentVersion,
    targetVersion: d.version,
    downloadUrl: d.downloadUrl,
    sha256: d.sha256,
    sizeBytes: d.sizeBytes ?? null,
    releaseNotes: notes ? notes : null,
    silent,
  };
}

export async function reportUpdate(invoke: Invoke, facts: ClientFacts, d: UpdateDecision, eventType: string,
                                   message: string | null = null): Promise<void> {
  try {
    await invoke('report_client_update', {
      serverUrl: facts.serverUrl, installId: facts.installId, platform: facts.platform, eventType,
      userId: facts.userId, currentVersion: facts.currentVersion, targetVersion: d.version ?? null,
      status: d.status ?? null, message,
    });
  } catch {
    // A lost report changes nothing for the user.
  }
}

// Hands a decision to the helper; a required one then ends the application,
// once `beforeQuit` (what the user is to read first) has finished.
export async function prepareUpdate(invoke: Invoke, facts: ClientFacts, d: UpdateDecision, silent: boolean,
                                    beforeQuit?: () => Promise<void> | void): Promise<void> {
  const args = helperArgs(d, facts, silent);
  await reportUpdate(invoke, facts, d, 'install_started');
  await invoke('start_update_helper', args);
  if (!isRequired(d)) return;
  await beforeQuit?.();
  await invoke('quit_for_update');
}

// What the update service is told of this client: the configuration held
// (its service address and install id), the signed-in user if any, and what
// the page knows of its system.
export async function clientFacts(
  call: Invoke, config: { serverUrl?: string | null; installId?: string | null; serverEnvironment?: string | null }, userId: string | null,
): Promise<ClientFacts> {
  const currentVersion = await call<string>('plugin:app|version');
  const locale = navigator.language;
  return {
    serverUrl: config.serverUrl ?? '', installId: (config.installId ?? '').trim(), currentVersion: currentVersion ?? '',
    platform: clientPlatform(navigator.platform ?? '', navigator.userAgent ?? ''), locale, region: regionOf(locale),
    environment: config.serverEnvironment || 'production', userId,
  };
}

export type StartupOutcome = { required: UpdateDecision | null; optional: UpdateDecision | null };

// `facts.installId` may still be blank here: the check then fails with the
// install id's message after its "begin" line.
export async function runStartupCheck(invoke: Invoke, facts: ClientFacts, log: LogLine): Promise<StartupOutcome> {
  log('info', 'frontend', 'startup update check begin',
      `server_configured=${Boolean(facts.serverUrl.trim())} install_configured=${Boolean(facts.installId.trim())} signedIn=${Boolean(facts.userId?.trim())}`);
  let decision: UpdateDecision | null = null;
  try {
    installIdOf(facts);
    decision = (await invoke<UpdateDecision>('check_client_update', {
      serverUrl: facts.serverUrl, installId: facts.installId, currentVersion: facts.currentVersion,
      platform: facts.platform, userId: facts.userId, locale: facts.locale, region: facts.region,
    })) ?? {};
    log('info', 'frontend', 'startup update check ok',
        `status=${decision.status} version=${decision.version ?? ''} force=${decision.force === true} available=${isAvailable(decision)}`);
    if (decision.status === 'no_update') {
      try {
        await invoke('cleanup_macos_update_backup');
      } catch (error) {
        log('warn', 'frontend', 'macOS update backup cleanup skipped', String(error));
      }
      return { required: null, optional: null };
    }
    if (isRequired(decision)) {
      try {
        await prepareUpdate(invoke, facts, decision, false);
      } catch (error) {
        logCheckFailure(log, error);
      }
      return { required: decision, optional: null };
    }
    if (isAvailable(decision)) {
      await invoke('start_update_helper', helperArgs(decision, facts, true));
      return { required: null, optional: decision };
    }
  } catch (error) {
    logCheckFailure(log, error);
  }
  return { required: null, optional: null };
}

export type WatchStep = 'continue' | 'end' | 'ready';

// One pass of the optional update's watch. `readyShown` says whether the
// "Update ready" toast was already offered.
export async function watchPass(invoke: Invoke, d: UpdateDecision, readyShown: boolean, log: LogLine,
                                onRestartFailed: (error: unknown) => void): Promise<WatchStep> {
  let state: HelperState;
  try {
    state = (await invoke<HelperState>('get_update_helper_state')) ?? {};
  } catch (error) {
    log('warn', 'frontend', 'optional update helper state check failed', String(error));
    return 'continue';
  }
  if (state.targetVersion !== undefined && state.targetVersion !== d.version) return 'continue';
  if (state.state === 'failed' || state.state === 'rollback') {
    log('warn', 'frontend', 'optional update helper failed', state.error || state.message || '');
    return 'end';
  }
  if (state.state === 'restart_requested') {
    try {
      await invoke('restart_for_update');
    } catch (error) {
      onRestartFailed(error);
    }
    return 'end';
  }
  if (state.silent && (state.state === 'ready' || state.state === 'waiting_for_main_exit') && !readyShown) return 'ready';
  return 'continue';
}
