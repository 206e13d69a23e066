// The getting-started layer over the project library: the first-run dialog,
// the coach mark on the sample project's card and the checklist.
import * as Dialog from '@radix-ui/react-dialog';
import { Check, X } from 'lucide-react';
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { ClipTask } from '../shared/records';
import { checklistItems, openSampleProject, primaryActionLabel, runPrimaryAction, type ComputeChoice, type FlowDeps } from './actions';
import { getOnboarding, INITIAL_ONBOARDING, subscribeOnboarding, updateOnboarding } from './state';
import { TargetCoach } from './TargetCoach';

export type OnboardingLayerProps = Omit<FlowDeps, 'update' | 'scrollToSample'> & {
  sampleTask: ClipTask | null;
  readinessText: string;
  chooseVideo: () => void;
  openSettings: () => void;
};

const SAMPLE_TARGET = '[data-onboarding-target="sample-project"]';

function scrollToSample() {
  requestAnimationFrame(() => document.querySelector(SAMPLE_TARGET)?.scrollIntoView({ block: 'center' }));
}

export function OnboardingLayer(props: OnboardingLayerProps) {
  const state = useSyncExternalStore(subscribeOnboarding, getOnboarding, () => INITIAL_ONBOARDING);
  const [choice, setChoice] = useState<ComputeChoice>((state.computeChoice as ComputeChoice | null) ?? 'local');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const deps: FlowDeps = { ...props, update: updateOnboarding, scrollToSample };

  useEffect(() => {
    if (props.sampleTask && !state.sampleInstalled) updateOnboarding({ sampleInstalled: true });
  }, [props.sampleTask, state.sampleInstalled]);

  const primary = async () => {
    setBusy(true);
    setError('');
    setError(await runPrimaryAction(choice, deps));
    setBusy(false);
  };
  const openSample = async () => {
    if (busy) return;
    setBusy(true);
    setError(await openSampleProject(props.sampleTask, deps));
    setBusy(false);
  };

  const coach = state.status === 'active' && state.sampleInstalled && props.sampleTask !== null
    && !state.sampleProjectOpened && !state.sampleCoachDismissed;
  const checklist = state.status === 'active' && !state.checklistDismissed && !coach;
  const cloudNote = props.authenticated
    ? 'Managed analysis with no model download.'
    : 'Managed analysis with no model download. Sign-in required.';
  const choices: Array<{ value: ComputeChoice; title: string; note: string; mark?: string }> = [
    { value: 'local', title: 'On this device', note: 'Free and private. Requires a one-time AI model download.', mark: 'Recommended' },
    { value: 'tarnelcloud', title: 'Tarnel Cloud', note: cloudNote },
    { value: 'later', title: 'Choose later', note: 'Explore the sample project without preparing AI yet.' },
  ];
  const primaryLabel = primaryActionLabel(choice, props.authenticated, busy);

  return (
    <>
      <Dialog.Root open={state.status === 'not_started'}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className="dialog onboarding-dialog" onEscapeKeyDown={(e) => e.preventDefault()}
            onPointerDownOutside={(e) => e.preventDefault()} onInteractOutside={(e) => e.preventDefault()}>
            <Dialog.Title className="dialog-title">Get started</Dialog.Title>
            <Dialog.Description className="dialog-description">
              Choose where Quorvane analyzes your videos. You can change this later in Settings.
            </Dialog.Description>
            <h3>Video analysis</h3>
            <p className="muted">Editing and final rendering always run on this device.</p>
            <div role="radiogroup" aria-label="Processing mode" className="onboarding-choices">
              {choices.map((c) => (
                <button key={c.value} type="button" role="radio" aria-checked={choice === c.value} disabled={busy}
                  className={`onboarding-choice${choice === c.value ? ' selected' : ''}`} onClick={() => setChoice(c.value)}>
                  <strong>{c.title}</strong>{c.mark ? <span className="chip">{c.mark}</span> : null}
                  <span className="muted">{c.note}</span>
                </button>
              ))}
            </div>
            <div className="onboarding-note">
              <strong>Sample Project included</strong>
              <span className="muted">Explore two highlights and one finished clip immediately.</span>
            </div>
            {error ? <p className="message-line error" role="alert">{error}</p> : null}
            <div className="dialog-actions">
              <button className="btn btn-ghost" disabled={busy}
                onClick={() => updateOnboarding({ status: 'skipped', computeChoice: choice })}>Not now</button>
              <button className="btn btn-primary" disabled={busy} onClick={() => void primary()}>{primaryLabel}</button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      {coach ? (
        <TargetCoach target={SAMPLE_TARGET} title="Sample Project ready"
          description="Open it to review real analysis, then continue into the editor with a finished clip."
          actionLabel="Open Sample Project" onAction={() => void openSample()}
          onDismiss={() => updateOnboarding({ sampleCoachDismissed: true })} />
      ) : null}
      {checklist ? (
        <aside className="getting-started" aria-label="Getting started">
          <div className="getting-started-head">
            <div>
              <h2>Getting started</h2>
              <p className="muted">{props.readinessText}</p>
            </div>
            <button className="icon-button" aria-label="Hide getting started" onClick={() => updateOnboarding({ checklistDismissed: true })}>
              <X size={16} aria-hidden />
            </button>
          </div>
          {checklistItems(state).map((item) => (
            <button key={item.key} className={`checklist-item${item.done ? ' done' : ''}`}
              onClick={() => (item.key === 'own' ? props.chooseVideo() : void openSample())}>
              <span className="check-mark" aria-hidden>{item.done ? <Check size={14} /> : null}</span>
              <span className="checklist-title">{item.title}</span>
              <span className="checklist-action">{item.action}</span>
            </button>
          ))}
          {error ? <p className="message-line error" role="alert">{error}</p> : null}
          <button className="link-button" onClick={props.openSettings}>Model downloads and settings </button>
        </aside>
      ) : null}
    </>
  );
}
