// The main workspace: owns the configuration, the task list and render
// states, keeps them in step with the back end's events, and chooses which
// page to show (first matching gate wins).
import { lazy, startTransition, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invoke, isDesktopShell } from '../bridge/shell';
import type { LocalLlmHardwareProfile } from '../bridge/commands';
import { BrandLoader, RouteCard } from '../components/RouteCard';
import { AccountPanel } from '../auth/AccountPanel';
import { currentAccessToken, getSession, onAuthStateChange } from '../auth/client';
import { maskEmail } from '../auth/rules';
import { SignInPage } from '../auth/SignInPage';
import { SignInPrompt } from '../auth/SignInPrompt';
import { useAuthDuties } from '../auth/useAuthDuties';
import { useFeedback } from '../feedback/FeedbackProvider';
import { displayErrorText, errorMessage, errorTextForLog } from '../lib/errors';
import { downloadFailure } from '../models/modelBlock';
import { startGemmaModelDownload, startWhisperModelDownload, useLocalAiReadiness, useWatchModelDownloads } from '../models/store';
import { ownVideoAnalysed, prepareLocalModels as prepareModels } from '../onboarding/actions';
import { OnboardingLayer } from '../onboarding/OnboardingLayer';
import { log, logFailure } from '../lib/log';
import { LibraryPage } from '../library/LibraryPage';
import { listProjects, type ProjectItem } from '../library/model';
import { addNotification } from '../notifications/store';
import { notifyTaskOutcome, setDefaultNotificationPreferences } from '../notifications/system';
import { getOnboarding, updateOnboarding } from '../onboarding/state';
import { UpdateGate, useUpdateFlow } from '../update/UpdateFlow';
import type { AppConfig, ArtifactBundle, ClipRenderState, ClipTask, ProductionPreferences } from '../shared/records';
import { INVALID_FORMAT_TOAST, startTaskBatch, validateSelection, VIDEO_EXTENSIONS } from '../tasks/createTasks';
import { ArtifactCache, createTaskEvents, hasActiveTasks } from '../tasks/taskEvents';
import { createFrameCommit } from '../tasks/frameCommit';
import { AppDialog, type AppDialogRequest } from './AppDialog';
import { createConfigOperations, defaultConfig, normalizeConfig, SERVICE_BASE_URL, WEBSITE_URL } from './config';
import { runMaintenance } from './maintenance';
import { isSignInPreview } from './firstScreen';
import { takeSettledStartup, takeStartupReads } from './startupReads';
import { ProductionDialog } from './ProductionDialog';
import { ScheduleDialog } from '../publishing/ScheduleDialog';
import { prepareProject, projectVideoUrl, schedulableClips } from '../publishing/projectClips';
import type { SchedulableClip } from '../publishing/planning';
import { defaultOpenEditorDeps, openEditor } from './openEditor';
import { useShellListener, useStableCallback } from './useShellListener';

const TaskDetailPage = lazy(() => import('./TaskDetailPage'));
const SettingsPage = lazy(() => import('./SettingsPage'));
const CalendarPage = lazy(() => import('../publishing/CalendarPage'));
const SocialAccountsPage = lazy(() => import('../publishing/SocialAccountsPage'));
const AnalyticsPage = lazy(() => import('../publishing/AnalyticsPage'));

export type View = 'clips' | 'settings' | 'account' | 'calendar' | 'social' | 'analytics';
// "publish" (the intent of the sign-in prompt) opens the calendar.
const PUBLISHING_VIEWS: Record<string, View> = { publish: 'calendar', calendar: 'calendar', social: 'social', analytics: 'analytics' };
const RUNNING_FOR_DELETE = new Set(['queued', 'transcoding', 'uploading', 'running', 'downloading', 'rendering']);

type DropPayload = { paths?: string[] };
// A view to open once a sign-in completes, and why it was asked for.
export type SignInIntent = { view: string; reason: string };

// The local calendar day, without Intl: its first use at start-up loads the
// locale data, a noticeable pause before the first screen.
function localDay(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

// The sign-in page by address alone (a preview of it).
function authDemoPage(): boolean {
  return isSignInPreview(window.location);
}

// The configuration, tasks and update check start-up had answered for a
// signed-out workspace, or null.
function firstScreenStart(inShell: boolean) {
  const answers = inShell ? takeSettledStartup() : null;
  const config = normalizeConfig(answers?.stored);
  return answers && config ? { config, tasks: answers.tasks, update: answers.update } : null;
}

export default function Workspace() {
  const feedback = useFeedback();
  const inShell = isDesktopShell();
  // Start-up's answers when they were all in before the workspace came: the
  // first render is then the library (drawn already, where it was sure to be
  // the first screen), not the loader.
  const [first] = useState(() => firstScreenStart(inShell));
  const [config, setConfig] = useState<AppConfig | null>(first?.config ?? null);
  const [bootstrapping, setBootstrapping] = useState(first === null);
  const [tasks, setTasksState] = useState<ClipTask[]>(first?.tasks ?? []);
  const [renderStates, setRenderStates] = useState<ClipRenderState[]>([]);
  const [deleting, setDeleting] = useState<ReadonlySet<string>>(new Set());
  const [selection, setSelection] = useState<string[]>([]);
  const [productionOpen, setProductionOpen] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [dropActive, setDropActive] = useState(false);
  const [detailKey, setDetailKey] = useState<string | null>(null);
  const [detailArtifacts, setDetailArtifacts] = useState<{ jobId: string; bundle: ArtifactBundle } | null>(null);
  const [pageError, setPageError] = useState('');
  const [pageHint, setPageHint] = useState('');
  const [appDialog, setAppDialog] = useState<AppDialogRequest | null>(null);
  const [view, setView] = useState<View>('clips');
  const [authenticated, setAuthenticated] = useState(false);
  const [signInVisible, setSignInVisible] = useState(false);
  const [promptIntent, setPromptIntent] = useState<SignInIntent | null>(null);
  const pendingIntent = useRef<SignInIntent | null>(null);
  const tasksRef = useRef<ClipTask[]>(first?.tasks ?? []);
  const artifactCache = useRef(new ArtifactCache());
  const recoveryDone = useRef(false);

  // Task events change the list as they come and commit it once a frame;
  // any other change commits at once and supersedes a waiting commit.
  const eventCommit = useMemo(() => createFrameCommit(() => setTasksState(tasksRef.current)), []);
  useEffect(() => () => eventCommit.cancel(), [eventCommit]);
  const setTasks = useCallback((next: ClipTask[]) => {
    tasksRef.current = next;
    eventCommit.cancel();
    setTasksState(next);
  }, [eventCommit]);
  const setTasksFromEvent = useCallback((next: ClipTask[]) => {
    tasksRef.current = next;
    eventCommit.request();
  }, [eventCommit]);

  // Mount: the session log hears about the page and every uncaught failure.
  useEffect(() => {
    log('info', 'frontend', 'App mounted');
    const onError = (event: ErrorEvent) =>
      log('error', 'frontend', event.message || 'window error', event.error?.stack ?? event.filename ?? null);
    const onRejection = (event: PromiseRejectionEvent) =>
      log('error', 'frontend', 'unhandled rejection', errorTextForLog(event.reason));
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    return () => {
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
    };
  }, []);

  const navigateRef = useRef<(target: string) => void>(() => {});
  const openPendingIntent = useCallback(() => {
    const intent = pendingIntent.current;
    pendingIntent.current = null;
    if (intent) navigateRef.current(intent.view);
  }, []);

  // Configuration: start-up, the first save and the settings' saves.
  const feedbackRef = useRef(feedback);
  feedbackRef.current = feedback;
  // The start-up update check begins with the first configuration held.
  const beginUpdateCheck = useRef<(config: AppConfig) => void>(() => {});
  const configOps = useMemo(() => createConfigOperations({
    inShell,
    invoke,
    readSession: getSession,
    log,
    logFailure,
    setConfig: (held) => {
      setConfig(held);
      if (held) beginUpdateCheck.current(held);
    },
    setAuthenticated,
    setTasks,
    setPageError,
    setPageHint,
    hideSignIn: () => setSignInVisible(false),
    openPendingIntent,
    openStartupDialog: setAppDialog,
    notifyError: (title, error) => void feedbackRef.current.notifyError(title, error),
    takeStartupReads,
    held: first?.config ?? null,
  }), [inShell, setTasks, openPendingIntent, first]);
  const saveInitialConfig = configOps.saveInitialConfig;

  const completeSignIn = useCallback(async (email: string) => {
    log('info', 'frontend', `complete auth started email=${maskEmail(email)}`);
    await saveInitialConfig(defaultConfig(), { anonymous: false });
    log('info', 'frontend', `complete auth finished email=${maskEmail(email)}`);
    if (!inShell) return;
    try {
      const deleted = await invoke('cleanup_old_client_logs');
      log('info', 'frontend', `cleanup old client logs finished deleted=${deleted ?? 0}`);
    } catch (error) {
      log('warn', 'frontend', 'cleanup old client logs failed', errorTextForLog(error));
    }
  }, [inShell, saveInitialConfig]);

  const requestSignIn = useCallback((intent?: SignInIntent) => {
    if (intent) pendingIntent.current = intent;
    setPromptIntent(null);
    setSignInVisible(true);
  }, []);

  // Started as the first screen commits, not after it has been painted: the
  // reads are usually in by then, and the list follows in the next render.
  useLayoutEffect(() => {
    let gone = false;
    void configOps.bootstrap().finally(() => { if (!gone) setBootstrapping(false); });
    return () => { gone = true; };
  }, [configOps]);

  useWatchModelDownloads(inShell && config !== null);

  useEffect(() => setDefaultNotificationPreferences(config?.localNotifications), [config?.localNotifications]);

  // A sign-out anywhere (another window, an expired refresh) closes what
  // belonged to the account.
  useEffect(() => onAuthStateChange((session) => {
    setAuthenticated(session !== null);
    if (session) {
      setSignInVisible(false);
      return;
    }
    setDetailKey(null);
    setDetailArtifacts(null);
    artifactCache.current.clear();
  }), []);

  useAuthDuties({
    config,
    completeSignIn,
    onCallbackFailed: (error, text) => {
      setPageError(errorMessage(error));
      feedback.notify({ tone: 'error', persistent: true, title: 'Sign-in callback failed', description: text });
    },
  });

  // Background maintenance: on every new configuration and once a day.
  const maintenanceBusy = useRef(false);
  const maintenanceDay = useRef('');
  useEffect(() => {
    if (!inShell || !config) return;
    const run = async () => {
      if (maintenanceBusy.current) return;
      maintenanceBusy.current = true;
      maintenanceDay.current = localDay(new Date());
      await runMaintenance({ invoke, log, logFailure, accessToken: currentAccessToken }, config.usageAnalytics);
      maintenanceBusy.current = false;
    };
    void run();
    const timer = setInterval(() => {
      if (localDay(new Date()) !== maintenanceDay.current) void run();
    }, 60_000);
    return () => clearInterval(timer);
  }, [config, inShell]);

  const notifyRef = useRef(feedback.notify);
  notifyRef.current = feedback.notify;
  const taskEvents = useMemo(
    () =>
      createTaskEvents({
        invoke,
        getTasks: () => tasksRef.current,
        setTasks: setTasksFromEvent,
        setRenderStates: (update) => setRenderStates((states) => update(states)),
        notify: (toast) => notifyRef.current(toast),
        addNotification: (entry) => void addNotification(entry),
        notifyTaskOutcome: (outcome) => void notifyTaskOutcome(outcome),
        log,
        setPageError,
      }),
    [setTasksFromEvent],
  );
  useEffect(() => () => taskEvents.dispose(), [taskEvents]);

  useShellListener('task-progress', taskEvents.onTaskProgress, { retry: true, deps: [config] });
  useShellListener('clip-render-state', taskEvents.onClipRenderState, { deps: [config?.localNotifications] });

  useEffect(() => {
    if (!inShell) return;
    let gone = false;
    invoke('get_all_clip_render_states').then(
      (states) => { if (!gone && states) setRenderStates(states); },
      (error) => log('warn', 'clip-render', 'failed to load clip render states', errorTextForLog(error)),
    );
    return () => { gone = true; };
  }, [inShell]);

  const items = useMemo(
    () => listProjects(tasks, { hasConfig: config !== null, authenticated, configUserId: config?.userId }),
    [tasks, config, authenticated],
  );
  const active = useMemo(() => hasActiveTasks(items.map((i) => i.localTask), config?.serverUrl), [items, config?.serverUrl]);
  useEffect(() => {
    document.documentElement.dataset.activeTasks = active ? 'true' : 'false';
  }, [active]);

  // Start-up recovery of tasks the previous run left unfinished, once.
  useEffect(() => {
    if (!inShell || !config || bootstrapping || recoveryDone.current) return;
    recoveryDone.current = true;
    (async () => {
      try {
        const claimed = (await invoke('claim_startup_recovery_tasks')) ?? [];
        if (!claimed.length) return;
        const one = claimed.length === 1;
        const yes = await feedback.confirm({
          title: one ? 'Continue unfinished task?' : 'Continue unfinished tasks?',
          description: one
            ? 'Quorvane found a task interrupted when the client closed. Continue from its saved progress?'
            : `Quorvane found ${claimed.length} tasks interrupted when the client closed. Continue them from saved progress?`,
          confirmLabel: one ? 'Continue task' : 'Continue tasks',
          cancelLabel: 'Not now',
          tone: 'default',
          confirmAppearance: 'brand-outline',
          cancelAppearance: 'brand-outline',
        });
        if (!yes) return;
        const resumed = await invoke('resume_interrupted_tasks', { authContext: { accessToken: '' } });
        setTasks((await invoke('get_tasks')) ?? tasksRef.current);
        if (!resumed) {
          feedback.notify({
            tone: 'warning',
            title: 'No tasks could be continued',
            description: 'Check that the original video files are still available, then use Continue task on the project card.',
          });
        }
      } catch (error) {
        log('error', 'frontend', 'startup task recovery failed', errorTextForLog(error));
        setPageError(errorMessage(error));
      }
    })();
  }, [inShell, config, bootstrapping, feedback, setTasks]);

  const selectSources = useCallback((paths: readonly string[]): boolean => {
    const result = validateSelection(paths);
    if (result === null) return false;
    if ('invalid' in result) {
      feedback.notify(INVALID_FORMAT_TOAST);
      return false;
    }
    setPageError('');
    setSelection(result.paths);
    return true;
  }, [feedback]);

  const chooseVideo = useCallback(async () => {
    if (!inShell) return;
    try {
      const answer = await invoke('plugin:dialog|open', {
        options: { multiple: true, filters: [{ name: 'Video', extensions: [...VIDEO_EXTENSIONS] }] },
      });
      if (answer) selectSources(Array.isArray(answer) ? answer : [answer]);
    } catch (error) {
      setPageError(errorMessage(error));
    }
  }, [inShell, selectSources]);

  // Files dropped on the window arrive from the host as paths.
  const dropListening = inShell && config !== null && view === 'clips' && detailKey === null;
  const dropOptions = { enabled: dropListening, failureMessage: 'native video drag-and-drop listener not ready' };
  useShellListener<DropPayload>('window://drag-enter', () => setDropActive(true), dropOptions);
  useShellListener<DropPayload>('window://drag-over', () => setDropActive(true), dropOptions);
  useShellListener<DropPayload>('window://drag-leave', () => setDropActive(false), dropOptions);
  useShellListener<DropPayload>('window://drag-drop', (payload) => {
    setDropActive(false);
    selectSources(payload?.paths ?? []);
  }, dropOptions);

  const authenticatedRef = useRef(authenticated);
  authenticatedRef.current = authenticated;
  const navigate = useCallback((target: string) => {
    setDetailKey(null);
    if (target === 'account' && !authenticatedRef.current) {
      requestSignIn({ view: 'account', reason: 'account' });
      return;
    }
    startTransition(() => setView(PUBLISHING_VIEWS[target] ?? (target as View)));
  }, [requestSignIn]);
  navigateRef.current = navigate;

  const startTasks = useCallback(async (preferences: ProductionPreferences): Promise<boolean> => {
    const paths = [...selection];
    if (!paths.length) return false;
    setPageError('');
    setSubmitting(true);
    try {
      if (inShell && (config?.recognitionMode ?? 'local') === 'local') {
        const model = config?.whisperModel || 'base';
        log('info', 'frontend-preflight', 'checking local models before task creation', `whisper_model=${model} llm_mode=local`);
        try {
          const whisper = await invoke('get_whisper_model_status', { model });
          if (!whisper?.installed || !whisper.verified) {
            log('warn', 'frontend-preflight', 'task creation blocked because Whisper is not ready',
              `model=${model} installed=${Boolean(whisper?.installed)} verified=${Boolean(whisper?.verified)}`);
            setAppDialog({
              title: 'Whisper model required',
              message: 'Quorvane needs the Whisper Base model for speech recognition and captions. Start the download now, then follow its progress in Settings.',
              confirmLabel: 'Start download', variant: 'model-download',
              onConfirm: () => {
                void startWhisperModelDownload({ model, proxyMode: config?.proxyMode ?? 'none',
                  expectedSizeBytes: whisper?.expectedSizeBytes ?? 0 });
                setProductionOpen(false);
                navigate('settings');
              },
            });
            return false;
          }
          const gemma = await invoke('get_gemma_model_status');
          if (!gemma?.installed || !gemma.verified) {
            log('warn', 'frontend-preflight', 'task creation blocked because the local LLM is not ready',
              `installed=${Boolean(gemma?.installed)} verified=${Boolean(gemma?.verified)}`);
            setAppDialog({
              title: 'Local LLM model required',
              message: 'Quorvane needs Gemma 4 E4B and its vision projector for local video understanding. Start the download now, then follow its progress in Settings.',
              confirmLabel: 'Start download', variant: 'model-download',
              onConfirm: () => {
                void startGemmaModelDownload({ proxyMode: config?.proxyMode ?? 'none', expectedSizeBytes: gemma?.expectedSizeBytes ?? 0 });
                setProductionOpen(false);
                navigate('settings');
              },
            });
            return false;
          }
          const p: Partial<LocalLlmHardwareProfile> = (await invoke('get_local_llm_hardware_profile')) ?? {};
          const low = p.belowMinimumGpuMemory === true;
          log(low ? 'warn' : 'info', 'frontend-preflight', 'local LLM hardware profile selected',
            `cpu=${p.logicalCpuCount} ram_total=${p.totalMemoryBytes} ram_available=${p.availableMemoryBytes} adapter=${p.gpuAdapterName || 'unknown'} architecture=${p.gpuMemoryArchitecture} dedicated_gpu=${p.dedicatedGpuMemoryBytes} shared_gpu=${p.sharedGpuMemoryBytes} gpu_budget=${p.gpuBudgetBytes} gpu_usage=${p.gpuUsageBytes} effective_gpu=${p.effectiveGpuMemoryBytes} context=${p.contextTokens} threads=${p.cpuThreads} gpu_layers=${p.gpuLayers} parallel=${p.parallelSlots} kv_cache=${p.kvCacheType}`);
          if (low) {
            const gb = (Number(p.effectiveGpuMemoryBytes) / 1024 ** 3).toFixed(1);
            const go = await feedback.confirm({
              tone: 'warning', title: 'Low GPU memory',
              description: `Gemma 4 E4B requires at least 6 GB of usable GPU memory. The selected ${p.gpuMemoryArchitecture} GPU currently has ${gb} GB available for local AI. Quorvane will use conservative settings, but the local task may not complete.`,
              confirmLabel: 'Continue anyway', cancelLabel: 'Cancel',
            });
            if (!go) return false;
          }
        } catch (error) {
          log('error', 'frontend-preflight', 'local model readiness check failed', errorTextForLog(error));
          setAppDialog({
            title: 'Unable to verify local models',
            message: `Quorvane could not verify the required local models. Check them in Settings before trying again. ${displayErrorText(error)}`,
            onConfirm: () => {
              setProductionOpen(false);
              navigate('settings');
            },
          });
          return false;
        }
        log('info', 'frontend-preflight', 'local model readiness check passed');
      }
      return await startTaskBatch(
        { invoke, log, notifyError: feedback.notifyError, setPageError, setSelection, setTasks },
        { paths, preferences, accessToken: '' },
      );
    } finally {
      setSubmitting(false);
    }
  }, [selection, inShell, config, feedback, navigate, setTasks]);

  const reloadTasks = useCallback(async () => {
    const list = await invoke('get_tasks');
    if (list) setTasks(list);
  }, [setTasks]);

  const resumeTask = useCallback(async (item: ProjectItem) => {
    setPageError('');
    try {
      await invoke('resume_task', { localId: item.id, authContext: { accessToken: '' } });
      await reloadTasks();
    } catch (error) {
      log('error', 'frontend', 'resume task failed', errorTextForLog(error));
      setPageError(errorMessage(error));
      feedback.notifyError('Failed to resume task', error);
    }
  }, [feedback, reloadTasks]);

  const deleteProject = useCallback(async (item: ProjectItem) => {
    if (deleting.has(item.id)) return;
    const running = RUNNING_FOR_DELETE.has(item.status);
    const yes = await feedback.confirm({
      title: running ? 'Stop and delete this project?' : 'Delete this project?',
      description: running
        ? 'This stops the ongoing task, then permanently deletes the project, analysis files, and generated results. Your original video will not be deleted.'
        : 'This permanently deletes the project, analysis files, and generated results. Your original video will not be deleted.',
      confirmLabel: running ? 'Stop and delete' : 'Delete project',
      tone: 'danger',
    });
    if (!yes) return;
    setPageError('');
    setDeleting((set) => new Set(set).add(item.id));
    try {
      const remaining = await invoke('delete_local_project', { localId: item.id });
      setTasks(remaining ?? []);
      artifactCache.current.delete(item.id);
      if (item.localTask.serverJobId) artifactCache.current.delete(item.localTask.serverJobId);
      setRenderStates((states) => states.filter((s) => s.localId !== item.id));
      const key = item.localTask.serverJobId || item.id;
      if (detailKey === key) {
        setDetailKey(null);
        setDetailArtifacts(null);
      }
      feedback.notify({ tone: 'success', title: 'Project deleted', description: 'The original video was kept.' });
    } catch (error) {
      log('error', 'frontend', 'delete project failed', errorTextForLog(error));
      feedback.notifyError('Failed to delete project', error);
    } finally {
      setDeleting((set) => {
        const next = new Set(set);
        next.delete(item.id);
        return next;
      });
    }
  }, [deleting, detailKey, feedback, setTasks]);

  const openProject = useCallback((item: ProjectItem) => {
    if (item.localTask.projectOrigin === 'sample') updateOnboarding({ sampleInstalled: true, sampleProjectOpened: true });
    if (item.status !== 'completed') return;
    const key = item.localTask.serverJobId || item.id;
    const cached = artifactCache.current.get(key);
    setDetailArtifacts(cached ? { jobId: key, bundle: cached } : null);
    setDetailKey(key);
  }, []);

  const detailTask = detailKey ? tasks.find((t) => (t.serverJobId || t.localId) === detailKey) : undefined;
  useEffect(() => {
    if (!detailTask || detailTask.status !== 'completed' || !detailTask.manifestPath || !inShell) return;
    const key = detailTask.serverJobId || detailTask.localId;
    if (artifactCache.current.get(key)) return;
    let gone = false;
    invoke('load_task_artifacts', { localId: detailTask.localId }).then(
      (bundle) => {
        if (gone || !bundle) return;
        artifactCache.current.set(key, bundle);
        setDetailArtifacts({ jobId: key, bundle });
      },
      (error) => {
        if (gone) return;
        setDetailArtifacts(null);
        feedback.notifyError('Failed to load analysis results', error);
      },
    );
    return () => { gone = true; };
  }, [detailTask, inShell, feedback]);

  const refreshArtifacts = useStableCallback(async () => {
    if (!detailTask) return;
    const key = detailTask.serverJobId || detailTask.localId;
    const bundle = await invoke('load_task_artifacts', { localId: detailTask.localId });
    if (!bundle) return;
    artifactCache.current.set(key, bundle);
    setDetailArtifacts({ jobId: key, bundle });
  });

  // Installs (or reuses) the sample project and brings the lists up to date.
  const installSample = useCallback(async () => {
    const sample = await invoke('install_sample_project');
    const [list, states] = await Promise.all([
      invoke('get_tasks'),
      invoke('get_all_clip_render_states'),
    ]);
    setTasks(list ?? []);
    setRenderStates(states ?? []);
    return sample;
  }, [setTasks]);
  const openSampleTask = useCallback((task: ClipTask) => {
    openProject(listProjects([task], { hasConfig: true, authenticated: false })[0]);
  }, [openProject]);

  const trySample = useCallback(async () => {
    try {
      const sample = await installSample();
      if (sample) openSampleTask(sample);
    } catch (error) {
      setPageError(errorMessage(error));
    }
  }, [installSample, openSampleTask]);

  const prepareLocalModels = useStableCallback(() => prepareModels({
    config,
    saveSettings: configOps.saveSettings,
    whisperStatus: () => invoke('get_whisper_model_status', { model: 'base' }),
    gemmaStatus: () => invoke('get_gemma_model_status'),
    startWhisper: startWhisperModelDownload,
    startGemma: startGemmaModelDownload,
    onDownloadFailed: (model, error) => feedback.notify({
      tone: 'error', persistent: true, title: `${model} download failed`, description: downloadFailure(error)?.text ?? error,
    }),
    log,
  }));
  const chooseTarnelCloud = useStableCallback(async () => {
    if (!authenticated) {
      requestSignIn({ view: 'settings', reason: 'tarnelcloud' });
      return;
    }
    if (config) await configOps.saveSettings({ ...config, recognitionMode: 'tarnelcloud' });
  });
  const sampleTask = useMemo(() => tasks.find((t) => t.projectOrigin === 'sample') ?? null, [tasks]);
  const ownAnalysed = useMemo(() => ownVideoAnalysed(tasks), [tasks]);
  useEffect(() => {
    if (ownAnalysed && !getOnboarding().ownVideoSelected) updateOnboarding({ ownVideoSelected: true });
  }, [ownAnalysed]);
  const readiness = useLocalAiReadiness();

  const onOpenEditor = useStableCallback((clipId: string, title: string) => {
    if (!detailTask) return;
    openEditor(detailTask, clipId, title, defaultOpenEditorDeps()).catch((error: unknown) => feedback.notifyError('Failed to open editor', error));
  });
  const openSettings = useStableCallback(() => navigate('settings'));
  const onDeleteTask = useStableCallback((item: ProjectItem) => void deleteProject(item));
  const onResumeTask = useStableCallback((item: ProjectItem) => void resumeTask(item));
  const onWarmTask = useStableCallback(() => void import('./TaskDetailPage'));
  const onChooseVideo = useStableCallback(() => void chooseVideo());
  const onTrySample = useStableCallback(() => void trySample());

  // Publishing from a clip card: signed out, the prompt asks first.
  const [publishing, setPublishing] = useState<{ clipId: string; clips: SchedulableClip[]; videoSrc: string } | null>(null);
  const requirePublishingAuth = useCallback((): boolean => {
    if (authenticated) return false;
    setPromptIntent({ view: 'publish', reason: 'publishing' });
    return true;
  }, [authenticated]);
  const onPublishClip = useStableCallback(async (clipId: string) => {
    if (!detailTask || requirePublishingAuth()) return;
    setPublishing({ clipId, clips: schedulableClips(detailArtifacts?.bundle), videoSrc: await projectVideoUrl(detailTask.localId) });
  });
  const signInPrompt = (
    <SignInPrompt
      open={promptIntent !== null}
      onClose={() => setPromptIntent(null)}
      onSignIn={() => requestSignIn(promptIntent ?? undefined)}
    />
  );

  const dialog = <AppDialog request={appDialog} onClose={() => setAppDialog(null)} />;
  const update = useUpdateFlow(config, inShell, feedback, first?.update);
  beginUpdateCheck.current = update.begin;

  if (bootstrapping) return <BrandLoader label="Preparing your workspace" />;
  if (!config || signInVisible || authDemoPage()) {
    return (
      <>
        <SignInPage
          serviceUrl={config?.serverUrl ?? SERVICE_BASE_URL}
          websiteUrl={WEBSITE_URL}
          completeSignIn={completeSignIn}
          onSkip={() => saveInitialConfig(defaultConfig(), { anonymous: true })}
        />
        {dialog}
      </>
    );
  }
  if (inShell && (update.phase !== 'finished' || update.required)) {
    return <UpdateGate phase={update.phase} required={update.required} config={config} activeTasks={active} feedback={feedback} />;
  }
  if (detailKey && detailTask) {
    return (
      <>
        <Suspense fallback={<RouteCard small title="Loading project" />}>
          <TaskDetailPage
            task={detailTask}
            artifacts={detailArtifacts?.bundle ?? null}
            onBack={() => setDetailKey(null)}
            onNavigate={navigate}
            onRefreshArtifacts={refreshArtifacts}
            onOpenEditor={onOpenEditor}
            onPublishClip={onPublishClip}
          />
        </Suspense>
        {publishing ? (
          <ScheduleDialog
            open
            preselectedClipIds={[publishing.clipId]}
            projectId={detailTask.serverJobId || detailTask.localId}
            localId={detailTask.localId || null}
            clips={publishing.clips}
            videoSrc={publishing.videoSrc}
            serverUrl={config.serverUrl ?? SERVICE_BASE_URL}
            onOpenChange={(open) => { if (!open) setPublishing(null); }}
            onManageAccounts={() => { setPublishing(null); navigate('social'); }}
            onScheduled={() => {}}
            onEditClip={(clip) => onOpenEditor(clip.id, clip.title)}
          />
        ) : null}
        {signInPrompt}
        {dialog}
      </>
    );
  }
  if (view === 'settings' || view === 'account') {
    return (
      <>
        <Suspense fallback={<RouteCard small title="Loading settings" />}>
          <SettingsPage
            config={config}
            error={pageError}
            initialTab={view === 'account' ? 'profile' : 'general'}
            authenticated={authenticated}
            onNavigate={navigate}
            onSave={configOps.saveSettings}
            onRequireTarnelCloudSignIn={() => requestSignIn({ view: 'settings', reason: 'tarnelcloud' })}
            renderProfile={(serverUrl) => (
              <AccountPanel serverUrl={serverUrl} websiteUrl={WEBSITE_URL} section="all" authenticated={authenticated}
                onSignIn={() => requestSignIn()} onError={(title, error) => feedback.notifyError(title, error)} />
            )}
          />
        </Suspense>
        {dialog}
      </>
    );
  }
  if (view === 'calendar' || view === 'social' || view === 'analytics') {
    const serverUrl = config.serverUrl ?? SERVICE_BASE_URL;
    return (
      <>
        <Suspense fallback={<RouteCard small title="Loading publishing" />}>
          {view === 'calendar' ? (
            <CalendarPage serverUrl={serverUrl} items={items} onNavigate={navigate} onOpenSettings={openSettings} prepareProject={prepareProject} />
          ) : view === 'social' ? (
            <SocialAccountsPage serverUrl={serverUrl} onNavigate={navigate} onOpenSettings={openSettings} />
          ) : (
            <AnalyticsPage serverUrl={serverUrl} onNavigate={navigate} onOpenSettings={openSettings} />
          )}
        </Suspense>
        {dialog}
      </>
    );
  }
  return (
    <>
      <LibraryPage
        items={items}
        clipRenderStates={renderStates}
        deletingTaskIds={deleting}
        selectedPaths={selection}
        pageError={pageError}
        pageHint={pageHint}
        dropActive={dropActive}
        onDropActiveChange={setDropActive}
        onBrowserDrop={(paths) => {
          if (!paths.length) {
            setPageError('This system did not expose a local path for the dropped file. Click the upload area to choose a local video.');
          } else {
            selectSources(paths);
          }
        }}
        onChooseVideo={onChooseVideo}
        onStartTask={() => setProductionOpen(true)}
        onPathChange={() => setSelection([])}
        onOpenSettings={openSettings}
        onTrySample={inShell ? onTrySample : undefined}
        onNavigate={navigate}
        onOpenTask={openProject}
        onDeleteTask={onDeleteTask}
        onResumeTask={onResumeTask}
        onWarmTask={onWarmTask}
      />
      {inShell ? (
        <OnboardingLayer
          authenticated={authenticated}
          sampleTask={sampleTask}
          readinessText={readiness}
          prepareLocalModels={prepareLocalModels}
          chooseTarnelCloud={chooseTarnelCloud}
          installSample={installSample}
          openSample={openSampleTask}
          chooseVideo={onChooseVideo}
          openSettings={openSettings}
        />
      ) : null}
      <ProductionDialog
        open={productionOpen}
        paths={selection}
        submitting={submitting}
        onOpenChange={(open) => { if (!submitting) setProductionOpen(open); }}
        onSubmit={async (preferences) => {
          if (await startTasks(preferences)) setProductionOpen(false);
        }}
      />
      {signInPrompt}
      {dialog}
    </>
  );
}
