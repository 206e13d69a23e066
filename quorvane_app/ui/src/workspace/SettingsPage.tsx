// The settings page: edits a working copy of the stored configuration and
// stores it only through "Save changes"; shows and starts the two local model
// downloads; the close-to-tray switch acts at once. Hosts the account profile
// panel as a second tab (drawn by the sign-in side through renderProfile).
import * as Tabs from '@radix-ui/react-tabs';
import {
  BarChart3, Bell, Check, Cpu, FolderOpen, Gauge, Globe, HardDrive, HelpCircle, Loader2, Mic, ShieldCheck, Sparkles,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, isDesktopShell } from '../bridge/shell';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { Tip } from '../chrome/WindowControls';
import { InlineNotice, RichSelect, SwitchRow } from '../components/SettingControls';
import { useFeedback } from '../feedback/FeedbackProvider';
import { displayErrorText, errorMessage, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import { modelBlockView } from '../models/modelBlock';
import {
  startGemmaModelDownload, startWhisperModelDownload, useModelDownloads, whisperStatusWithServer, type ModelDownloadProgress, type ModelStatus,
} from '../models/store';
import { getDesktopBehavior, setCloseToTray } from '../notifications/desktop';
import {
  getNotificationPermission, requestNotificationPermission, sendSystemNotification, type NotificationPreferences,
  type PermissionState,
} from '../notifications/system';
import type { AppConfig } from '../shared/records';
import type { FilledConfig } from './config';
import {
  CANDIDATE_OPTIONS, candidateCountError, closeToTrayRow, GEMMA_EXPECTED_BYTES, hasUnsavedChanges, notificationsOn, permissionText,
  PROXY_OPTIONS, turnNotificationsOn, WHISPER_EXPECTED_BYTES, workingCopy,
} from './settingsModel';

export type SettingsTab = 'general' | 'profile';

export type SettingsPageProps = {
  config: AppConfig;
  error?: string;
  initialTab?: SettingsTab;
  authenticated: boolean;
  renderProfile?: (serverUrl: string) => ReactNode;
  onNavigate: (view: string) => void;
  onSave: (settings: AppConfig) => Promise<void>;
  onRequireTarnelCloudSignIn: () => void;
  onDevClearSession?: () => void;
  onDevResetAuth?: () => void;
};

type ModelCheck = { status: ModelStatus | null; error: string; checking: boolean };
const CHECKING: ModelCheck = { status: null, error: '', checking: true };

function Section(props: { icon: ReactNode; title: string; text: string; children: ReactNode; id?: string }) {
  return (
    <section className="settings-section" aria-label={props.title} data-section={props.id}>
      <header className="settings-section-head">
        <span className="settings-section-icon" aria-hidden>{props.icon}</span>
        <div>
          <h2>{props.title}</h2>
          <p className="muted">{props.text}</p>
        </div>
      </header>
      <div className="settings-section-body">{props.children}</div>
    </section>
  );
}

type ModelBlockProps = {
  id: string;
  label: string;
  text?: string;
  icon: ReactNode;
  name: string;
  subtitle?: string;
  recommendation?: string;
  serverName: string;
  verificationLabel: string;
  privacyNote: string;
  expectedSizeBytes: number;
  check: ModelCheck;
  downloading: boolean;
  progress: ModelDownloadProgress | null;
  onDownload: () => void;
};

function ModelBlock(props: ModelBlockProps) {
  const view = modelBlockView({
    serverName: props.serverName, verificationLabel: props.verificationLabel, privacyNote: props.privacyNote, expectedSizeBytes: props.expectedSizeBytes,
    status: props.check.status, error: props.check.error, checking: props.check.checking, downloading: props.downloading,
    progress: props.progress,
  });
  return (
    <div className={`model-block tone-${view.tone}`} data-model={props.id}>
      <div className="field-label">{props.label}</div>
      {props.text ? <p className="muted field-hint">{props.text}</p> : null}
      <div className="model-card">
        <span className="model-icon" aria-hidden>{props.icon}</span>
        <div className="model-main">
          <div className="model-title">
            <strong>{props.name}</strong>
            <span className={`model-status tone-${view.tone}`} data-testid="model-status">{view.statusWord}</span>
          </div>
          {props.subtitle ? <div className="muted model-subtitle">{props.subtitle}</div> : null}
          {props.recommendation ? <div className="muted model-subtitle">{props.recommendation}</div> : null}
          <div className="model-detail" data-testid="model-detail">{view.detail}</div>
          {view.showProgress ? (
            <div className="model-progress" role="progressbar" aria-label={`${props.name} download progress`}
              aria-valuemin={0} aria-valuemax={100} aria-valuenow={view.percent}>
              <span className="progress-fill" style={{ width: `${view.percent}%` }} />
            </div>
          ) : null}
        </div>
        {view.action ? (
          <button className="btn btn-small" disabled={view.action.disabled} onClick={props.onDownload} data-testid="model-action">
            {view.action.spinning ? <Loader2 size={14} className="spin" aria-hidden /> : null}
            {view.action.label}
          </button>
        ) : view.shield ? <ShieldCheck size={18} className="model-verified" aria-hidden /> : null}
      </div>
    </div>
  );
}

// The model's own status request, cleared and asked again when the key changes;
// late answers after a change or after leaving are dropped.
function useModelCheck(key: string, ask: () => Promise<ModelStatus | undefined>): [ModelCheck, (c: ModelCheck) => void] {
  const [check, setCheck] = useState<ModelCheck>(CHECKING);
  const askRef = useRef(ask);
  askRef.current = ask;
  useEffect(() => {
    let gone = false;
    setCheck(CHECKING);
    askRef.current().then(
      (status) => { if (!gone) setCheck({ status: status ?? null, error: '', checking: false }); },
      (error) => { if (!gone) setCheck({ status: null, error: errorMessage(error), checking: false }); },
    );
    return () => { gone = true; };
  }, [key]);
  return [check, setCheck];
}

// The store's entry overrides the page's own answer when it carries one.
function mergeCheck(own: ModelCheck, entry: { status: ModelStatus | null; error: string } | null): ModelCheck {
  if (!entry) return own;
  if (entry.error) return { status: own.status, error: entry.error, checking: false };
  if (entry.status) return { status: entry.status, error: '', checking: false };
  return own;
}

function useCloseToTray() {
  const inShell = isDesktopShell();
  const [state, setState] = useState({ value: true, ready: !inShell, trayAvailable: true });
  useEffect(() => {
    if (!inShell) return;
    let gone = false;
    getDesktopBehavior().then(
      (behavior) => {
        if (!gone) setState({ value: behavior?.closeToTray ?? true, ready: true, trayAvailable: behavior?.trayAvailable !== false });
      },
      () => { if (!gone) setState((s) => ({ ...s, ready: true })); },
    );
    return () => { gone = true; };
  }, [inShell]);
  // Shown at once; a failed call puts the previous value back.
  const previous = state.value;
  const change = useCallback((enabled: boolean) => {
    setState((s) => ({ ...s, value: enabled }));
    setCloseToTray(enabled).catch(() => setState((s) => ({ ...s, value: previous })));
  }, [previous]);
  return { ...state, inShell, change };
}

function usePermission(): [PermissionState | 'checking', (p: PermissionState) => void] {
  const [permission, setPermission] = useState<PermissionState | 'checking'>('checking');
  useEffect(() => {
    let gone = false;
    const read = () => getNotificationPermission().then((p) => { if (!gone) setPermission(p); }, () => {});
    read();
    window.addEventListener('focus', read);
    return () => {
      gone = true;
      window.removeEventListener('focus', read);
    };
  }, []);
  return [permission, setPermission];
}

export default function SettingsPage(props: SettingsPageProps) {
  const { config } = props;
  const feedback = useFeedback();
  const inShell = isDesktopShell();
  const [draft, setDraft] = useState<FilledConfig>(() => workingCopy(config));
  const [tab, setTab] = useState<SettingsTab>(props.initialTab ?? 'general');
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState('');
  const [permission, setPermission] = usePermission();
  const tray = useCloseToTray();
  const downloads = useModelDownloads();

  useEffect(() => setDraft(workingCopy(config)), [config]);
  useEffect(() => setTab(props.initialTab ?? 'general'), [props.initialTab]);

  const whisperModel = draft.whisperModel;
  const [whisperOwn, setWhisperOwn] = useModelCheck(whisperModel, () => whisperStatusWithServer(invoke, whisperModel));
  const [gemmaOwn, setGemmaOwn] = useModelCheck('gemma', () => invoke('get_gemma_model_status'));
  const whisperEntry = downloads.whisper.model === whisperModel ? downloads.whisper : null;
  const whisperCheck = mergeCheck(whisperOwn, whisperEntry);
  const gemmaCheck = mergeCheck(gemmaOwn, downloads.gemma);

  const dirty = useMemo(() => hasUnsavedChanges(config, draft), [config, draft]);
  const edit = useCallback((patch: Partial<FilledConfig>) => {
    setDraft((d) => ({ ...d, ...patch }));
    setMessage('');
  }, []);

  const chooseFolder = async () => {
    if (!inShell) {
      setMessage('Folder selection is available inside the Quorvane desktop app.');
      return;
    }
    try {
      const chosen = await invoke<string | null>('plugin:dialog|open', {
        options: { directory: true, multiple: false, title: 'Choose where Quorvane stores generated Clips' },
      });
      if (typeof chosen === 'string' && chosen) edit({ clipStorageLocation: chosen });
    } catch (error) {
      setMessage(errorMessage(error));
    }
  };

  const setNotifications = async (on: boolean) => {
    if (!on) {
      edit({ localNotifications: { shortsReady: false, exportReady: false, productUpdates: false } });
      return;
    }
    const outcome = await turnNotificationsOn(requestNotificationPermission, sendSystemNotification);
    setPermission(outcome.permission);
    if ('message' in outcome) setMessage(outcome.message);
    else edit({ localNotifications: outcome.localNotifications });
  };
  const setNotification = (key: keyof NotificationPreferences, value: boolean) =>
    edit({ localNotifications: { ...(draft.localNotifications as NotificationPreferences), [key]: value } });

  const save = async () => {
    setSaving(true);
    setMessage('');
    try {
      const refused = candidateCountError(draft);
      if (refused) {
        setMessage(refused);
        return;
      }
      await props.onSave(draft);
      feedback.notify({ tone: 'success', title: 'Settings saved', description: 'Your changes are active on this device.' });
    } catch (error) {
      log('warn', 'settings', 'settings save failed', errorTextForLog(error));
      setMessage(displayErrorText(error));
    } finally {
      setSaving(false);
    }
  };

  const downloadWhisper = () => {
    setWhisperOwn({ ...whisperOwn, error: '' });
    void startWhisperModelDownload({ model: whisperModel, proxyMode: draft.proxyMode,
      expectedSizeBytes: whisperCheck.status?.expectedSizeBytes ?? 0 });
  };
  const downloadGemma = () => {
    setGemmaOwn({ ...gemmaOwn, error: '' });
    void startGemmaModelDownload({ proxyMode: draft.proxyMode, expectedSizeBytes: gemmaCheck.status?.expectedSizeBytes ?? 0 });
  };

  const cloud = draft.recognitionMode === 'tarnelcloud';
  const prefs = draft.localNotifications as NotificationPreferences;
  const notifyOn = notificationsOn(draft, permission);
  const chooseMode = (mode: 'local' | 'tarnelcloud') => {
    if (mode === 'tarnelcloud' && !props.authenticated) {
      props.onRequireTarnelCloudSignIn();
      return;
    }
    edit({ recognitionMode: mode });
  };
  const tabs: SettingsTab[] = props.renderProfile ? ['general', 'profile'] : ['general'];
  const shownTab = tabs.includes(tab) ? tab : 'general';
  const storage = draft.clipStorageLocation || 'Using the system Videos folder';

  const general = (
    <div className="settings-general">
      <Section id="storage" icon={<FolderOpen size={18} />} title="Clip storage"
        text="Choose where generated Clips, exports, and editable projects are kept.">
        <div className="storage-row">
          <div className="storage-preview" title={storage}>
            <span className="field-label">Storage folder</span>
            <span className="muted storage-path" data-testid="storage-path">{storage}</span>
          </div>
          <button className="btn" onClick={() => void chooseFolder()}>Change</button>
        </div>
      </Section>

      <Section id="speech" icon={<Mic size={18} />} title="Speech recognition"
        text={cloud ? 'Audio is transcribed through the Tarnel Cloud ASR endpoint while the pipeline stays on this device.'
          : 'Audio is transcribed on this device with Whisper.cpp.'}>
        {cloud ? (
          <InlineNotice compact tone="info" title="Tarnel Cloud ASR" text="No local Whisper download is required in this mode." />
        ) : (
          <ModelBlock id="whisper" label="Whisper model" text="Base is required for Local mode." icon={<Mic size={18} />}
            name="Base" subtitle="ggml-base.bin · Whisper.cpp · on-device" serverName="whisper-server" verificationLabel="SHA-256 verified"
            privacyNote="Audio stays on this device"
            expectedSizeBytes={whisperCheck.status?.expectedSizeBytes || WHISPER_EXPECTED_BYTES} check={whisperCheck}
            downloading={whisperEntry?.downloading ?? false} progress={whisperEntry?.progress ?? null} onDownload={downloadWhisper} />
        )}
      </Section>

      <Section id="processing" icon={<Cpu size={18} />} title="Processing mode"
        text="The pipeline always runs locally. Choose where LLM and ASR inference run.">
        <div role="radiogroup" aria-label="LLM processing mode" className="mode-options">
          {([['local', 'Local', 'Local LLM + ASR'], ['tarnelcloud', 'Tarnel Cloud', props.authenticated ? '' : 'Sign in required']] as const)
            .map(([mode, label, note]) => {
              const chosen = draft.recognitionMode === mode;
              return (
                <button key={mode} role="radio" aria-checked={chosen} className={`mode-option${chosen ? ' chosen' : ''}`}
                  onClick={() => chooseMode(mode)}>
                  <span className="mode-option-label">
                    {label}
                    {mode === 'tarnelcloud' ? <span className="badge">Beta</span> : null}
                  </span>
                  {note ? <span className="muted field-hint">{note}</span> : null}
                  {chosen ? <Check size={16} className="mode-check" aria-hidden /> : null}
                </button>
              );
            })}
        </div>
        {cloud ? (
          <InlineNotice compact tone="info" title="Tarnel Cloud inference"
            text="The local pipeline sends only LLM and ASR requests to the endpoints identified by Dizoz Ezid." />
        ) : (
          <>
            <ModelBlock id="gemma" label="Local model" icon={<Sparkles size={18} />} name="Gemma 4 E4B"
              recommendation="Recommended for GPUs with 6 GB or more dedicated VRAM" serverName="llama-server"
              verificationLabel="Verified local model"
              privacyNote="Frames stay on this device"
              expectedSizeBytes={gemmaCheck.status?.expectedSizeBytes || GEMMA_EXPECTED_BYTES} check={gemmaCheck}
              downloading={downloads.gemma.downloading} progress={downloads.gemma.progress} onDownload={downloadGemma} />
            <div className="field">
              <span className="field-label">
                Candidate clips per hour
                <Tip label="Higher values take longer to analyze and return more candidate clips.">
                  <button className="icon-button help-button" aria-label="Candidate clip count impact"><HelpCircle size={14} aria-hidden /></button>
                </Tip>
              </span>
              <span className="muted field-hint">Maximum candidate windows retained for each hour of source video.</span>
              <RichSelect label="Candidate clips per hour" value={String(draft.localCandidateMaxPerHour)} options={CANDIDATE_OPTIONS}
                onChange={(v) => edit({ localCandidateMaxPerHour: Number(v) })} />
            </div>
          </>
        )}
      </Section>

      <Section id="notifications" icon={<Bell size={18} />} title="System notifications"
        text="Stay informed when long-running work finishes, even when Quorvane is in the background.">
        <SwitchRow label="Enable system notifications" accessibleName="Enable System notifications" checked={notifyOn}
          hint={permission !== 'granted' ? permissionText(permission)
            : notifyOn ? 'Choose which events notify you.' : 'No notifications will be sent.'}
          onChange={(on) => void setNotifications(on)} />
        {notifyOn ? (
          <div className="settings-sub">
            <SwitchRow label="Clips ready" hint="Analysis results and finished clips are ready to review." checked={prefs.shortsReady}
              onChange={(v) => setNotification('shortsReady', v)} />
            <SwitchRow label="Exports" hint="Finished exports are ready to review." checked={prefs.exportReady}
              onChange={(v) => setNotification('exportReady', v)} />
            <SwitchRow label="Product updates" hint="Get notified when Quorvane releases useful new features." checked={prefs.productUpdates}
              onChange={(v) => setNotification('productUpdates', v)} />
          </div>
        ) : null}
      </Section>

      <Section id="runtime" icon={<Gauge size={18} />} title="Runtime & performance"
        text="Tune long-running local jobs without changing output quality.">
        <SwitchRow label="Keep Quorvane running after closing the window" {...closeToTrayRow(tray)} onChange={tray.change} />
        <SwitchRow label="Prevent system sleep while processing"
          hint="Keep long recognition and rendering jobs running when the device is idle."
          checked={draft.preventSystemSleep !== false} onChange={(v) => edit({ preventSystemSleep: v })} />
        <SwitchRow label="Hardware decoding"
          hint="Use the local GPU for smoother source decoding. Turn this off only for compatibility problems."
          checked={draft.enableHardwareDecode !== false} onChange={(v) => edit({ enableHardwareDecode: v })} />
      </Section>

      <Section id="analytics" icon={<BarChart3 size={18} />} title="Usage analytics" text="Help improve Quorvane without sharing your media.">
        <SwitchRow label="Anonymous usage analytics"
          hint="Share anonymous feature and performance patterns only. Personal content stays on your device."
          checked={draft.usageAnalytics !== false} onChange={(v) => edit({ usageAnalytics: v })} />
      </Section>

      <Section id="network" icon={<Globe size={18} />} title="Network" text="Configure how Quorvane connects to network services.">
        <div className="field">
          <span className="field-label">Network proxy</span>
          <span className="muted field-hint">
            {draft.proxyMode === 'system' ? 'Use operating-system proxy settings.' : 'Connect directly. Recommended for local and LAN services.'}
          </span>
          <RichSelect label="Network proxy" value={draft.proxyMode} options={PROXY_OPTIONS} onChange={(v) => edit({ proxyMode: v })} />
        </div>
      </Section>

      {props.error ? (
        <InlineNotice tone="error" title="Settings need attention" text={props.error} onDismiss={() => setMessage('')} />
      ) : message ? (
        <InlineNotice tone="info" title="Settings" text={message} onDismiss={() => setMessage('')} />
      ) : null}

      <div className="save-bar">
        <span className="muted" data-testid="save-state">{dirty ? 'You have unsaved changes.' : 'Settings are up to date.'}</span>
        <button className="btn btn-primary" disabled={!dirty || saving} onClick={() => void save()}>
          {saving ? 'Saving...' : 'Save changes'}
        </button>
      </div>
    </div>
  );

  return (
    <WorkspaceChrome activeView={shownTab === 'profile' ? 'account' : 'settings'} onNavigate={props.onNavigate}
      onOpenSettings={() => setTab('general')}>
      <div className="settings-page">
        <header className="settings-heading">
          <h1><HardDrive size={20} aria-hidden /> Settings</h1>
          <p className="muted">Manage Quorvane on this device and your creator profile.</p>
        </header>
        <Tabs.Root value={shownTab} onValueChange={(v) => setTab(v as SettingsTab)}>
          {tabs.length > 1 ? (
            <Tabs.List className="tabs-list" aria-label="Settings sections">
              <Tabs.Trigger value="general" className="tab">General</Tabs.Trigger>
              <Tabs.Trigger value="profile" className="tab">Profile</Tabs.Trigger>
            </Tabs.List>
          ) : null}
          <Tabs.Content value="general">{general}</Tabs.Content>
          {props.renderProfile ? <Tabs.Content value="profile">{props.renderProfile(config.serverUrl ?? '')}</Tabs.Content> : null}
        </Tabs.Root>
      </div>
    </WorkspaceChrome>
  );
}
