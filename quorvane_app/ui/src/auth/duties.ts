// The workspace's background duties towards the back end and the service:
// routing deep links (sign-in callbacks, social-account connections),
// answering the back end's access-token requests, and the account activity
// heartbeat. Kept free of React so each rule can be driven in a test.
import type { LogLevel } from '../bridge/shell';
import { displayErrorText, errorTextForLog } from '../lib/errors';
import type { ActivityReport } from '../service/client';
import { callbackErrorText, classifyLink, codeFingerprint, DEEP_LINK_SCHEME, linkFacts, redactLink, type SocialConnected } from './links';
import type { Session } from './client';
import type { Invoke } from '../bridge/shell';

type Log = (level: LogLevel, source: string, message: string, detail?: string | null) => void;

export const HANDLED_CALLBACK_KEY = 'quorvane.handled-auth-callback';
export const SOCIAL_CONNECTED_EVENT = 'quorvane-social-connected';
// Only written to the log (masked) when the session has no e-mail.
const PLACEHOLDER_DOMAIN = 'users.quorvane.local';

export type DeepLinkDeps = {
  exchange: (link: string) => Promise<Session | null>;
  complete: (email: string) => Promise<void>;
  dispatchSocial: (detail: SocialConnected) => void;
  mark: { get: () => string | null; set: (value: string) => void };
  onCallbackFailed: (error: unknown, noticeText: string) => void;
  log: Log;
};

export function createDeepLinkHandler(deps: DeepLinkDeps): (link: string) => Promise<void> {
  const { log } = deps;
  return async (link: string) => {
    const facts = linkFacts(link);
    log('info', 'frontend', `deep link candidate received scheme=${facts.scheme} host=${facts.host} path=${facts.path} url=${redactLink(link)}`);
    const kind = classifyLink(link);
    if (kind.kind === 'social') {
      log('info', 'frontend', `deep link social callback received platform=${kind.detail.platform} connected=${kind.detail.connected}`);
      deps.dispatchSocial(kind.detail);
      return;
    }
    if (kind.kind !== 'auth-callback') {
      log('warn', 'frontend', `deep link ignored scheme=${facts.scheme} expected_scheme=${DEEP_LINK_SCHEME} host=${facts.host} path=${facts.path}`);
      return;
    }
    // The same code may come both as a start-up link and as an event.
    const fingerprint = codeFingerprint(link);
    if (fingerprint && deps.mark.get() === fingerprint) {
      log('info', 'frontend', 'deep link auth callback ignored: already handled');
      return;
    }
    if (fingerprint) deps.mark.set(fingerprint);
    try {
      log('info', 'frontend', 'deep link auth callback exchange started');
      const session = await deps.exchange(link);
      log('info', 'frontend', `deep link auth callback exchange finished hasSession=${Boolean(session)}`);
      const user = session?.user;
      await deps.complete(user?.email || `${user?.id || 'google-user'}@${PLACEHOLDER_DOMAIN}`);
      log('info', 'frontend', 'deep link auth callback completed');
    } catch (error) {
      log('error', 'frontend', 'deep link auth callback failed', errorTextForLog(error));
      deps.onCallbackFailed(error, callbackErrorText(displayErrorText(error)));
    }
  };
}

export type { Invoke } from '../bridge/shell';

// Always answers, so the back end never waits for its own time-out: a failed
// answer is repeated once with no token.
export async function answerAccessTokenRequest(
  payload: { requestId?: unknown } | null | undefined, token: () => Promise<string>, invoke: Invoke, log: Log,
): Promise<void> {
  const requestId = typeof payload?.requestId === 'string' ? payload.requestId.trim() : '';
  if (!requestId) return;
  try {
    const current = (await token()).trim();
    await invoke('provide_access_token', { requestId, accessToken: current || null });
  } catch (error) {
    log('error', 'frontend', 'access-token-request handler failed', errorTextForLog(error));
    await invoke('provide_access_token', { requestId, accessToken: null }).catch(() => {});
  }
}

// The client platform the service expects, from the update flow's platform text.
export function platformText(browserPlatform: string, userAgent: string): string {
  return browserPlatform.toLowerCase().includes('mac') || userAgent.toLowerCase().includes('mac os') ? 'darwin-aarch64' : 'windows-x86_64';
}

export function activityReport(now: Date, platform: string, version: string): ActivityReport {
  return {
    occurredAt: now.toISOString(),
    clientPlatform: platform.startsWith('darwin') ? 'macos' : 'windows',
    clientArch: platform.endsWith('aarch64') ? 'aarch64' : 'x86_64',
    clientVersion: version,
    buildChannel: 'prod',
  };
}

export const ACTIVITY_INTERVAL_MS = 300_000;

export type HeartbeatDeps = {
  report: () => Promise<unknown>;
  isVisible: () => boolean;
  onVisible: (listener: () => void) => () => void;
  onSignedIn: (listener: () => void) => () => void;
  onFailure: (error: unknown) => void;
};

// Reports while the page is visible: every five minutes, on becoming
// visible, after each sign-in and once when the page is first idle.
export function startActivityHeartbeat(deps: HeartbeatDeps): () => void {
  const report = () => {
    if (!deps.isVisible()) return;
    deps.report().catch(deps.onFailure);
  };
  const interval = setInterval(report, ACTIVITY_INTERVAL_MS);
  const stopVisible = deps.onVisible(report);
  let signedInTimer: ReturnType<typeof setTimeout> | undefined;
  const stopSignedIn = deps.onSignedIn(() => {
    signedInTimer = setTimeout(report, 0);
  });
  const idle = globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
  let idleId: number | undefined;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  if (typeof idle.requestIdleCallback === 'function') idleId = idle.requestIdleCallback(report, { timeout: 1800 });
  else idleTimer = setTimeout(report, 800);
  return () => {
    clearInterval(interval);
    stopVisible();
    stopSignedIn();
    if (signedInTimer !== undefined) clearTimeout(signedInTimer);
    if (idleId !== undefined) idle.cancelIdleCallback?.(idleId);
    if (idleTimer !== undefined) clearTimeout(idleTimer);
  };
}
