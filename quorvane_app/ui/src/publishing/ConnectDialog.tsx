// The dialog that connects a social account: the service opens an
// authorization session, the browser completes it, and the deep link back
// into the application ends the wait.
import './publishing.css';
import * as Dialog from '@radix-ui/react-dialog';
import { Loader2, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { currentAccessToken } from '../auth/client';
import { SOCIAL_CONNECTED_EVENT } from '../auth/duties';
import type { SocialConnected } from '../auth/links';
import { InlineNotice } from '../components/SettingControls';
import { errorMessage } from '../lib/errors';
import { cancelConnection, listProviders, publishingCommands, startConnection, type PublishingProvider } from '../service/client';
import { PlatformGlyph } from './PlatformGlyph';
import { connectButtonNote, isConnectable, PLATFORMS, platformName } from './platforms';
import { asPublishingState, EMPTY_STATE, type PublishingState } from './state';

type SocialConnectedDetail = SocialConnected;
const WAIT_MS = 600_000;

class Cancelled extends Error {}

type Run = { abort: AbortController; session: { token: string; sessionId: string } | null };

function waitForConnection(platform: string, signal: AbortSignal): Promise<SocialConnectedDetail> {
  return new Promise((resolve, reject) => {
    const done = () => {
      clearTimeout(timer);
      window.removeEventListener(SOCIAL_CONNECTED_EVENT, onEvent);
      signal.removeEventListener('abort', onAbort);
    };
    const onEvent = (event: Event) => {
      const detail = (event as CustomEvent<SocialConnectedDetail>).detail;
      if (!detail || detail.platform !== platform) return;
      done();
      resolve(detail);
    };
    const onAbort = () => { done(); reject(new Cancelled('Account connection cancelled.')); };
    const timer = setTimeout(() => {
      done();
      reject(new Error(`${platformName(platform)} authorization timed out. You can retry without losing this schedule.`));
    }, WAIT_MS);
    window.addEventListener(SOCIAL_CONNECTED_EVENT, onEvent);
    signal.addEventListener('abort', onAbort);
  });
}

export function ConnectDialog(props: {
  open: boolean;
  state: PublishingState | null;
  initialPlatform?: string | null;
  serverUrl: string;
  onOpenChange: (open: boolean) => void;
  onConnected: (state: PublishingState, channelIds: string[]) => void;
  onSocialConnected: (platform: string) => void;
  onManageAccounts?: () => void;
}) {
  const [connecting, setConnecting] = useState<string | null>(null);
  const [message, setMessage] = useState('');
  const [providers, setProviders] = useState<PublishingProvider[]>([]);
  const run = useRef<Run | null>(null);
  const startedInitial = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  useEffect(() => {
    if (!props.open) { startedInitial.current = false; return; }
    let gone = false;
    void (async () => {
      try {
        const token = await currentAccessToken();
        if (!token) return;
        const answer = await listProviders({ baseUrl: props.serverUrl, token });
        if (!gone) setProviders(answer?.providers ?? []);
      } catch {
        if (!gone) setProviders([]);
      }
    })();
    return () => { gone = true; };
  }, [props.open, props.serverUrl]);

  const connect = async (platform: string) => {
    if (run.current) return;
    const current: Run = { abort: new AbortController(), session: null };
    run.current = current;
    setMessage('');
    setConnecting(platform);
    const stopIfCancelled = () => { if (current.abort.signal.aborted) throw new Cancelled('Account connection cancelled.'); };
    try {
      const token = await currentAccessToken();
      if (!token) throw new Error('Sign in before connecting a social account.');
      stopIfCancelled();
      const endpoint = { baseUrl: propsRef.current.serverUrl, token };
      const session = await startConnection(endpoint, platform, undefined, current.abort.signal);
      current.session = { token, sessionId: session.sessionId };
      stopIfCancelled();
      await publishingCommands.openExternal(session.authorizationUrl);
      setMessage(`Complete ${platformName(platform)} authorization in your browser. This window will update automatically.`);
      const detail = await waitForConnection(platform, current.abort.signal);
      if (!detail.connected) throw new Error(detail.error || `${platformName(platform)} authorization was not completed.`);
      current.session = null;
      stopIfCancelled();
      if (platform === 'youtube') {
        let state: PublishingState;
        try {
          state = asPublishingState(await publishingCommands.loadState());
        } catch {
          state = propsRef.current.state ?? EMPTY_STATE;
        }
        propsRef.current.onConnected(state, []);
      }
      propsRef.current.onSocialConnected(platform);
      propsRef.current.onOpenChange(false);
    } catch (error) {
      if (!(error instanceof Cancelled) && !current.abort.signal.aborted) setMessage(errorMessage(error));
    } finally {
      if (current.abort.signal.aborted && current.session) {
        const { token, sessionId } = current.session;
        void cancelConnection({ baseUrl: propsRef.current.serverUrl, token }, sessionId).catch(() => {});
      }
      if (run.current === current) {
        run.current = null;
        setConnecting(null);
      }
    }
  };

  const cancel = () => {
    const current = run.current;
    if (current) {
      current.abort.abort();
      if (current.session) {
        const { token, sessionId } = current.session;
        void cancelConnection({ baseUrl: props.serverUrl, token }, sessionId).catch(() => {});
      }
    }
    run.current = null;
    setConnecting(null);
    setMessage('');
    props.onOpenChange(false);
  };

  // Closing from outside ends the run too.
  useEffect(() => {
    if (!props.open && run.current) {
      run.current.abort.abort();
      run.current = null;
      setConnecting(null);
      setMessage('');
    }
  }, [props.open]);

  useEffect(() => {
    if (props.open && props.initialPlatform && !startedInitial.current) {
      startedInitial.current = true;
      void connect(props.initialPlatform);
    }
  });

  const info = message.startsWith('Complete');
  return (
    <Dialog.Root open={props.open} onOpenChange={(next) => { if (!next) cancel(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog connect-dialog" aria-describedby={undefined}>
          <button className="icon-button dialog-close" aria-label="Close account connection" onClick={cancel}><X size={16} aria-hidden /></button>
          <Dialog.Title className="dialog-title">Connect an account</Dialog.Title>
          <p className="dialog-description">Choose a platform to continue.</p>
          <div className="connect-platforms">
            {PLATFORMS.map((platform) => {
              const note = connectButtonNote(platform, providers);
              return (
                <button key={platform.id} className="connect-platform" disabled={connecting !== null || !isConnectable(platform.id, providers)}
                  onClick={() => void connect(platform.id)}>
                  <PlatformGlyph platform={platform.id} />
                  <span className="connect-platform-name">{platform.name}{note ? <small className="muted">{note}</small> : null}</span>
                  {connecting === platform.id ? <Loader2 size={14} className="spin" aria-hidden /> : null}
                </button>
              );
            })}
          </div>
          {message ? (
            <InlineNotice tone={info ? 'info' : 'error'} title={info ? 'Complete connection in your browser' : 'Account connection failed'} text={message}
              action={connecting ? <button className="btn btn-small" onClick={cancel}>Cancel</button> : undefined} />
          ) : null}
          {props.onManageAccounts ? (
            <div className="dialog-footer">
              <span className="muted">Need to review or remove existing connections?</span>
              <button className="btn btn-small" disabled={connecting !== null} onClick={props.onManageAccounts}>Manage accounts</button>
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
