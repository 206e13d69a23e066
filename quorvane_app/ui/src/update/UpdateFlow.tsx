// The update flow on screen: the start-up check once a configuration
// exists, the required-update gate with its dialog, the watch of an optional
// update prepared in the background and its "Update ready" toast.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getSession } from '../auth/client';
import { invoke } from '../bridge/shell';
import { BrandLoader } from '../components/RouteCard';
import type { Feedback } from '../feedback/FeedbackProvider';
import { log, logFailure } from '../lib/log';
import type { AppConfig } from '../shared/records';
import { takeStartupUpdate } from '../workspace/startupReads';
import {
  clientFacts, clientPlatform, downloadSizeText, installIdOf, isRequired, platformLabel, prepareUpdate, reportUpdate,
  runStartupCheck, watchPass, type ClientFacts, type Invoke, type StartupOutcome, type UpdateDecision,
} from './updateFlow';

const call = invoke as Invoke;

export type StartupUpdatePhase = 'waiting' | 'checking' | 'finished';

// Resolves once the frame after this one has begun: what was set before is painted.
function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

// The signed-in user's id for the update service, none when the read fails.
async function sessionUserId(): Promise<string | null> {
  try {
    return (await getSession())?.user?.id ?? null;
  } catch {
    return null;
  }
}

// The start-up check and the optional watch; answers the phase and the
// required decision that keeps the gate up. `begin` starts the check with the
// first configuration the workspace holds, before that has been drawn, so an
// answer that comes at once is drawn together with it; a configuration
// rendered without it starts the check too.
export function useUpdateFlow(config: AppConfig | null, enabled: boolean, feedback: Feedback, answered?: StartupOutcome) {
  const [phase, setPhase] = useState<StartupUpdatePhase>(answered ? 'finished' : 'waiting');
  const [required, setRequired] = useState<UpdateDecision | null>(answered?.required ?? null);
  const [optional, setOptional] = useState<UpdateDecision | null>(answered?.optional ?? null);
  const started = useRef(answered !== undefined);

  const begin = useCallback((held: AppConfig) => {
    if (!enabled || started.current) return;
    started.current = true;
    setPhase('checking');
    void (async () => {
      try {
        // The check sent with the first reads, unless it had no configuration to check.
        const early = takeStartupUpdate();
        const outcome = (early ? await early : null)
          ?? await runStartupCheck(call, await clientFacts(call, held, await sessionUserId()), log);
        setRequired(outcome.required);
        setOptional(outcome.optional);
      } catch (error) {
        logFailure('frontend', 'startup update check', error);
      } finally {
        setPhase('finished');
      }
    })();
  }, [enabled]);

  useEffect(() => {
    if (config) begin(config);
  }, [config, begin]);

  useEffect(() => {
    if (!optional) return;
    let gone = false;
    let readyShown = false;
    const restartFailed = (error: unknown) => feedback.notifyError('Unable to restart for update', error);
    const pass = async () => {
      if (gone) return;
      const step = await watchPass(call, optional, readyShown, log, restartFailed);
      if (gone) return;
      if (step === 'ready') {
        readyShown = true;
        feedback.notify({
          tone: 'success', persistent: true, title: 'Update ready',
          description: `Quorvane ${optional.version} is ready to install. Restart now or install it when Quorvane closes later.`,
          action: { label: 'Restart now', onClick: () => void invoke('restart_for_update').catch(restartFailed) },
          secondaryAction: { label: 'Later', onClick: () => {} },
        });
      }
      if (step !== 'end') timer = setTimeout(() => void pass(), 1000);
    };
    let timer = setTimeout(() => void pass(), 1000);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [optional, feedback]);

  return { phase, required, begin };
}

type DialogPhase = 'ready' | 'downloading' | 'failed';

export function UpdateDialog({ decision, config, activeTasks, feedback }: {
  decision: UpdateDecision; config: AppConfig; activeTasks: boolean; feedback: Feedback;
}) {
  const required = isRequired(decision);
  const version = decision.version ?? 'unknown';
  const [installed, setInstalled] = useState<string | null>(null);
  const [phase, setPhase] = useState<DialogPhase>('ready');
  const [message, setMessage] = useState(required ? `Required update available: ${version}.` : `Update available: ${version}.`);
  const [progress, setProgress] = useState(0);
  const autoRan = useRef(false);
  const platform = clientPlatform(navigator.platform ?? '', navigator.userAgent ?? '');

  useEffect(() => {
    invoke('plugin:app|version').then((v) => setInstalled(v ?? ''),
      (error) => setMessage(`Failed to read current version: ${String(error)}`));
  }, []);

  const prepare = useCallback(async () => {
    setPhase('downloading');
    setMessage('Preparing to download installer...');
    setProgress(8);
    let facts: ClientFacts | null = null;
    try {
      facts = await clientFacts(call, config, await sessionUserId());
      installIdOf(facts);
      // The closing message is on screen before the application ends.
      await prepareUpdate(call, facts, decision, false, () => {
        setMessage('The secure update helper is ready. Quorvane is closing to continue the update.');
        return nextPaint();
      });
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      setPhase('failed');
      setMessage(text);
      if (facts) await reportUpdate(call, facts, decision, 'error', text);
      feedback.notifyError('Update installation failed', error);
    }
  }, [config, decision, feedback, required]);

  useEffect(() => {
    if (required && installed !== null && !autoRan.current) {
      autoRan.current = true;
      void prepare();
    }
  }, [required, installed, prepare]);

  const failed = phase === 'failed';
  const label = decision.status === 'force_update' ? 'Required update' : decision.status === 'optional_update' ? 'Optional update' : 'Latest';
  const notes = (decision.notes ?? '').trim();
  const buttonText = phase === 'downloading' ? 'Downloading...' : activeTasks ? 'Waiting for tasks' : 'Prepare update';
  const disabled = phase === 'downloading' || activeTasks || !decision.version || !decision.sha256;
  return (
    <Dialog.Root open>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog update-dialog" data-testid="update-dialog"
          onEscapeKeyDown={(e) => e.preventDefault()} onPointerDownOutside={(e) => e.preventDefault()}>
          <header>
            <Dialog.Title className="dialog-title">Software update</Dialog.Title>
            <Dialog.Description>Keep Quorvane current with the latest fixes and improvements.</Dialog.Description>
          </header>
          <section className="update-status" data-phase={phase}>
            <h3>{failed ? 'Unable to install update' : `Quorvane ${version} is available`}</h3>
            <p data-testid="update-message">{message}</p>
            <span className="badge">{label}</span>
            {!failed && (
              <dl>
                <dt>Installed</dt><dd>{installed ? `v${installed}` : 'Loading...'}</dd>
                <dt>Available</dt><dd>v{version}</dd>
                {decision.sizeBytes != null && <><dt>Download</dt><dd>{downloadSizeText(decision.sizeBytes)}</dd></>}
              </dl>
            )}
            {!failed && notes && <><h4>What's new</h4><p>{notes}</p></>}
          </section>
          {phase === 'downloading' && (
            <section className="update-progress"><span>Downloading update</span><span>{progress}%</span>
              <div className="progress-bar"><div style={{ width: `${progress}%` }} /></div></section>
          )}
          {required && <p className="notice">This update is required. Quorvane will restart automatically after the verified package is downloaded.</p>}
          {!decision.sha256 && <p className="notice">This installer cannot be verified because the update service did not provide a checksum.</p>}
          {activeTasks && <p className="notice">Finish active uploads, transcodes, or renders before installing this update.</p>}
          <details>
            <summary>Technical details</summary>
            <dl>
              <dt>Current version</dt><dd>{installed ?? ''}</dd>
              <dt>Platform</dt><dd>{platformLabel(platform)}</dd>
              <dt>Update service</dt><dd>{config.serverUrl}</dd>
              {decision.sha256 && <><dt>SHA256</dt><dd>{decision.sha256}</dd></>}
            </dl>
          </details>
          <footer>
            <span className="muted">Version {installed ?? ''} · {platformLabel(platform)}</span>
            {failed
              ? <button className="btn" onClick={() => void prepare()}>Try again</button>
              : <button className="btn btn-primary" disabled={disabled} onClick={() => void prepare()}>{buttonText}</button>}
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The loader while the start-up check runs, then the required-update gate.
export function UpdateGate({ phase, required, config, activeTasks, feedback }: {
  phase: StartupUpdatePhase; required: UpdateDecision | null; config: AppConfig; activeTasks: boolean; feedback: Feedback;
}) {
  if (phase !== 'finished') return <BrandLoader label="Checking for required updates" />;
  if (!required) return null;
  return (
    <>
      <BrandLoader label="A required update must be installed to continue" />
      <UpdateDialog decision={required} config={config} activeTasks={activeTasks} feedback={feedback} />
    </>
  );
}
