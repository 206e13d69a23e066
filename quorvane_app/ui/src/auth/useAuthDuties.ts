// Wires the background duties of duties.ts into the workspace's life: the
// deep-link listener (once), the access-token answers, and the activity
// heartbeat (restarted whenever the configuration object changes).
import { useEffect, useRef } from 'react';
import { invoke, isDesktopShell, listen, type UnlistenFn } from '../bridge/shell';
import { errorTextForLog } from '../lib/errors';
import { log, logFailure } from '../lib/log';
import { reportActivity } from '../service/client';
import type { AppConfig } from '../shared/records';
import { useShellListener } from '../workspace/useShellListener';
import { AUTH_REDIRECT_URL, currentAccessToken, exchangeCode, isAuthConfigured, onSignedIn } from './client';
import {
  activityReport, answerAccessTokenRequest, createDeepLinkHandler, HANDLED_CALLBACK_KEY, platformText, SOCIAL_CONNECTED_EVENT,
  startActivityHeartbeat,
} from './duties';
import { DEEP_LINK_SCHEME, redactLink } from './links';

type Options = {
  config: AppConfig | null;
  completeSignIn: (email: string) => Promise<void>;
  onCallbackFailed: (error: unknown, noticeText: string) => void;
};

const sessionMark = {
  get: () => {
    try {
      return sessionStorage.getItem(HANDLED_CALLBACK_KEY);
    } catch {
      return null;
    }
  },
  set: (value: string) => {
    try {
      sessionStorage.setItem(HANDLED_CALLBACK_KEY, value);
    } catch {
      // the mark then lives only as long as this run's handling
    }
  },
};

export function useAuthDuties({ config, completeSignIn, onCallbackFailed }: Options): void {
  const latest = useRef({ completeSignIn, onCallbackFailed });
  latest.current = { completeSignIn, onCallbackFailed };

  useEffect(() => {
    const configured = isAuthConfigured();
    const shell = isDesktopShell();
    if (!configured || !shell) {
      log('warn', 'frontend', `deep link auth listener skipped configured=${configured} desktop=${shell}`);
      return;
    }
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    const handle = createDeepLinkHandler({
      exchange: exchangeCode,
      complete: (email) => latest.current.completeSignIn(email),
      dispatchSocial: (detail) => window.dispatchEvent(new CustomEvent(SOCIAL_CONNECTED_EVENT, { detail })),
      mark: sessionMark,
      onCallbackFailed: (error, text) => latest.current.onCallbackFailed(error, text),
      log,
    });
    const urlsText = (urls: string[]) => JSON.stringify(urls.map(redactLink));
    (async () => {
      log('info', 'frontend', `deep link auth listener setup started configured_scheme=${DEEP_LINK_SCHEME} redirect=${redactLink(AUTH_REDIRECT_URL)}`);
      try {
        const initial = (await invoke('plugin:deep-link|get_current')) ?? [];
        log('info', 'frontend', `deep link initial urls_count=${initial.length} urls=${urlsText(initial)}`);
        for (const link of initial) void handle(link);
        const stop = await listen<string[]>('deep-link://new-url', (message) => {
          const urls = Array.isArray(message.payload) ? message.payload : [];
          log('info', 'frontend', `deep link event urls_count=${urls.length} urls=${urlsText(urls)}`);
          for (const link of urls) void handle(link);
        });
        if (gone) stop();
        else unlisten = stop;
        log('info', 'frontend', 'deep link listener ready');
      } catch (error) {
        log('warn', 'frontend', 'deep link listener setup failed', errorTextForLog(error));
      }
    })();
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useShellListener<{ requestId?: unknown }>('access-token-request',
    (payload) => void answerAccessTokenRequest(payload, currentAccessToken, invoke, log),
    { retry: true, failureMessage: 'access-token-request listener not ready' });

  useEffect(() => {
    if (!config || !isAuthConfigured() || !isDesktopShell()) return;
    const serverUrl = config.serverUrl ?? '';
    const platform = platformText(navigator.platform ?? '', navigator.userAgent ?? '');
    return startHeartbeat(serverUrl, platform);
  }, [config]);
}

function startHeartbeat(serverUrl: string, platform: string): () => void {
  return startActivityHeartbeat({
    report: () => reportActivity(serverUrl, currentAccessToken, activityReport(new Date(), platform, __APP_VERSION__)),
    isVisible: () => document.visibilityState === 'visible',
    onVisible: (listener) => {
      const onChange = () => {
        if (document.visibilityState === 'visible') listener();
      };
      document.addEventListener('visibilitychange', onChange);
      return () => document.removeEventListener('visibilitychange', onChange);
    },
    onSignedIn,
    onFailure: (error) => logFailure('analytics', 'auth activity heartbeat', error),
  });
}
