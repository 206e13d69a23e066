// The editor core for one clip: loads its edit project, holds it with its
// history, owns the playhead that the preview, the timeline and the
// inspectors share, and hosts the header, the panels and the two dialogs
// (replace a rendered master, leave with unsaved edits).
import * as Dialog from '@radix-ui/react-dialog';
import {
  AlertCircle, ArrowLeft, Check, ChevronLeft, ChevronRight, Clapperboard, Crop, FolderOpen, Layers, Loader2, PanelBottomClose,
  PanelBottomOpen, Redo2, Save, Type, Undo2,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { currentAccessToken } from '../auth/client';
import { invoke } from '../bridge/shell';
import { WindowControls } from '../chrome/WindowControls';
import { RouteCard } from '../components/RouteCard';
import type { ClipRenderState } from '../shared/records';
import { hasMaster } from '../tasks/clipRules';
import { CaptionsPanel, ElementsPanel } from './Inspectors';
import { PreviewStage } from './PreviewStage';
import { ReframePanel } from './ReframePanel';
import { EditorContext, type CaptionRef, type EditorApi, type Tool } from './editorContext';
import { shortcutOf, targetInfo } from './keyboard';
import { loadEditProject, openDemoProject, sceneWindows, totalDurationMs, type EditProject, type VideoSpec } from './model';
import { EditorSession, type NavigationRequest } from './session';
import { TimelinePanel } from './TimelinePanel';
import { renderButtonText, saveButtonText, titleLine, type ClipNavigation } from './windowRules';

export type EditorCoreProps = {
  demo: boolean;
  localId: string | null;
  clipId: string | null;
  taskTitle: string;
  navigation: ClipNavigation | null;
  renderState: ClipRenderState | null;
  onSelectClip: (id: string, title: string) => void;
  onBack: () => void;
  onRevealRenderedClip?: () => void;
};

const PLAYING_UPDATE_MS = 64;

export function EditorCore(props: EditorCoreProps) {
  const propsRef = useRef(props);
  propsRef.current = props;
  const session = useMemo(() => new EditorSession<EditProject>({
    invoke,
    demo: props.demo,
    localId: props.localId,
    clipId: props.clipId,
    accessToken: currentAccessToken,
    now: () => new Date(),
    demoProject: () => openDemoProject(new Date()),
    fromAnswer: (answer) => loadEditProject(answer.editProject, answer.videoSpec as VideoSpec, new Date()),
    onBack: () => propsRef.current.onBack(),
    onSelectClip: (id, title) => propsRef.current.onSelectClip(id, title),
  }), [props.demo, props.localId, props.clipId]);
  const state = useSyncExternalStore(session.subscribe, session.snapshot);

  useEffect(() => {
    void session.load();
    return () => session.dispose();
  }, [session]);

  if (!state.loaded || !state.history.project) {
    if (state.loadError !== null) {
      return <RouteCard error title="Unable to open editor" description={state.loadError} action={{ label: 'Back to clips', onClick: props.onBack }} />;
    }
    return <RouteCard title="Preparing editor" description="Loading project media and timeline" />;
  }
  return <LoadedEditor {...props} session={session} project={state.history.project} />;
}

function LoadedEditor(props: EditorCoreProps & { session: EditorSession<EditProject>; project: EditProject }) {
  const { session, project } = props;
  const state = useSyncExternalStore(session.subscribe, session.snapshot);
  const { history } = state;
  const spec = project.spec;
  const fps = spec.fps > 0 ? spec.fps : 30;
  const durationMs = totalDurationMs(spec);
  const lastFrame = Math.max(0, Math.round((durationMs / 1000) * fps) - 1);

  const [tool, setToolState] = useState<Tool>('reframe');
  const [selectedScene, setSelectedScene] = useState<string | null>(spec.segments[0]?.id ?? null);
  const [selectedCaption, setSelectedCaption] = useState<CaptionRef | null>(null);
  const [selectedElement, setSelectedElement] = useState<string | null>(null);
  const [frame, setFrame] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [zoom, setZoomState] = useState(1);
  const preHover = useRef<number | null>(null);
  const lastPlayingUpdate = useRef(0);

  const frameOf = useCallback((ms: number) => Math.min(lastFrame, Math.max(0, Math.round((ms / 1000) * fps))), [fps, lastFrame]);
  const currentMs = (frame / fps) * 1000;

  // The playhead entering another scene selects it.
  const windows = useMemo(() => sceneWindows(spec), [spec]);
  const sceneUnderPlayhead = (windows.find((w) => w.startMs <= currentMs && currentMs < w.endMs) ?? windows.at(-1))?.segment.id ?? null;
  useEffect(() => {
    if (sceneUnderPlayhead) setSelectedScene(sceneUnderPlayhead);
  }, [sceneUnderPlayhead]);

  // Selections that no longer exist fall back.
  useEffect(() => {
    if (!spec.segments.some((s) => s.id === selectedScene)) setSelectedScene(spec.segments[0]?.id ?? null);
    if (selectedCaption && !spec.captions[selectedCaption.trackIndex]?.items[selectedCaption.itemIndex]) setSelectedCaption(null);
    if (selectedElement && !(spec.elements ?? []).some((e) => e.id === selectedElement)) setSelectedElement(null);
  }, [spec, selectedScene, selectedCaption, selectedElement]);

  const onPlayerFrame = useCallback((next: number) => {
    if (preHover.current !== null) return;
    const now = performance.now();
    if (playing && now - lastPlayingUpdate.current < PLAYING_UPDATE_MS) return;
    lastPlayingUpdate.current = now;
    setFrame(Math.min(lastFrame, next));
  }, [playing, lastFrame]);

  const seek = useCallback((ms: number) => {
    preHover.current = null;
    setFrame(frameOf(ms));
  }, [frameOf]);

  const hoverPreview = useCallback((ms: number) => {
    if (playing) return;
    const target = frameOf(ms);
    setFrame((current) => {
      if (target === current) return current;
      if (preHover.current === null) preHover.current = current;
      return target;
    });
  }, [playing, frameOf]);

  const hoverEnd = useCallback(() => {
    if (preHover.current === null) return;
    const back = preHover.current;
    preHover.current = null;
    setFrame(back);
  }, []);

  const togglePlay = useCallback(() => {
    preHover.current = null;
    setPlaying((p) => {
      if (!p && frame >= lastFrame) setFrame(0);
      return !p;
    });
  }, [frame, lastFrame]);

  const api: EditorApi = {
    project, spec, durationMs, fps, currentMs, playing, tool, selectedScene, selectedCaption, selectedElement, zoom,
    commitSpec: (change) => session.commit((p) => {
      const next = change(p.spec);
      return next === p.spec ? p : { ...p, spec: next };
    }),
    beginGesture: session.beginGesture,
    gestureSpec: (change) => session.gestureUpdate((p) => {
      const next = change(p.spec);
      return next === p.spec ? p : { ...p, spec: next };
    }),
    endGesture: session.endGesture,
    say: session.say,
    seek, hoverPreview, hoverEnd, togglePlay,
    setTool: (t) => {
      if (t === 'elements') setSelectedElement(null);
      setToolState(t);
    },
    selectScene: setSelectedScene,
    selectCaption: setSelectedCaption,
    selectElement: setSelectedElement,
    setZoom: (z) => setZoomState(Math.min(3, Math.max(1, Math.round(z * 10) / 10))),
  };

  // Keyboard shortcuts of the whole window.
  const keyState = useRef({ session, togglePlay });
  keyState.current = { session, togglePlay };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const shortcut = shortcutOf(event, targetInfo(event.target));
      if (!shortcut) return;
      event.preventDefault();
      const { session: s, togglePlay: toggle } = keyState.current;
      if (shortcut === 'save') void s.save();
      if (shortcut === 'undo') s.undo();
      if (shortcut === 'redo') s.redo();
      if (shortcut === 'toggle-play') toggle();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const master = hasMaster(props.renderState);
  const queueState = props.renderState?.status;
  const canRerender = queueState === 'stale' || history.status === 'dirty' || history.status === 'error';
  const busyRender = state.renderInFlight || queueState === 'queued' || queueState === 'rendering';
  const renderText = renderButtonText(state.renderInFlight, props.renderState, master);
  const renderDisabled = busyRender || history.status === 'saving' || (master && !canRerender);
  const renderTip = master
    ? canRerender ? 'Rerender and replace the current finished clip' : 'Make an edit before rendering a new version'
    : 'Create the finished clip in the background';
  const navBusy = state.navigating || history.status === 'saving';
  const go = (request: NavigationRequest) => session.requestNavigation(request);
  const saveIcon = history.status === 'saving' ? <Loader2 className="spin" size={15} />
    : history.status === 'error' ? <AlertCircle size={15} />
    : history.status === 'dirty' ? <Save size={15} /> : <Check size={15} />;
  const timelineHeight = `clamp(196px, calc(204px + ${36 * Math.max(0, (spec.elements ?? []).filter((e) => e.enabled).length - 1)}px), 42vh)`;

  return (
    <EditorContext.Provider value={api}>
      <div className={`editor-page${collapsed ? ' timeline-collapsed' : ''}`} style={{ '--timeline-height': timelineHeight } as React.CSSProperties}>
        <header className="editor-header" data-window-drag-region>
          <button className="btn btn-ghost btn-small" onClick={() => go({ kind: 'back' })} disabled={navBusy}>
            <ArrowLeft size={15} /> Back to clips
          </button>
          <button className="btn btn-ghost btn-small" onClick={() => setCollapsed((c) => !c)}>
            {collapsed ? <PanelBottomOpen size={15} /> : <PanelBottomClose size={15} />} {collapsed ? 'Show timeline' : 'Hide timeline'}
          </button>
          <div className="editor-title" data-window-drag-region>
            <strong>{props.taskTitle || spec.title}</strong>
            <small data-testid="editor-title-line">{titleLine(props.navigation, props.clipId, spec.format)}</small>
          </div>
          <button className="icon-button" title="Previous clip" aria-label="Previous clip in this collection"
            disabled={!props.navigation?.previous || navBusy}
            onClick={() => props.navigation?.previous && go({ kind: 'clip', target: props.navigation.previous })}>
            <ChevronLeft size={16} />
          </button>
          <button className="icon-button" title="Next clip" aria-label="Next clip in this collection"
            disabled={!props.navigation?.next || navBusy}
            onClick={() => props.navigation?.next && go({ kind: 'clip', target: props.navigation.next })}>
            <ChevronRight size={16} />
          </button>
          <div className="editor-header-actions">
            <button className="btn btn-ghost btn-small" onClick={session.undo} disabled={!history.undo.length} title="⌘ Z">
              <Undo2 size={15} /> Undo
            </button>
            <button className="btn btn-ghost btn-small" onClick={session.redo} disabled={!history.redo.length} title="⇧ ⌘ Z">
              <Redo2 size={15} /> Redo
            </button>
            <button className="btn btn-small editor-save" data-status={history.status} onClick={() => void session.save()} title="⌘ S">
              {saveIcon} <span>{saveButtonText(history.status, history.text, queueState)}</span>
            </button>
            <button className="btn btn-primary btn-small editor-render" disabled={renderDisabled} title={renderTip}
              onClick={() => session.pressRender(master, canRerender)}>
              <Clapperboard size={15} /> {renderText}
            </button>
            {props.onRevealRenderedClip ? (
              <button className="icon-button" disabled={!master} onClick={props.onRevealRenderedClip}
                aria-label="Show finished clip in folder"
                title={master ? 'Show finished clip in folder' : 'Render this clip to view it in its folder'}>
                <FolderOpen size={16} />
              </button>
            ) : null}
            <WindowControls />
          </div>
        </header>
        <div className="editor-workspace">
          <PreviewStage
            playbackAddress={state.playbackAddress}
            frame={frame}
            playing={playing}
            collapsed={collapsed}
            onFrame={onPlayerFrame}
            onPlay={() => { preHover.current = null; setPlaying(true); }}
            onPause={(f) => { setPlaying(false); setFrame(Math.min(lastFrame, f)); }}
            onEnded={(f) => { setPlaying(false); setFrame(Math.min(lastFrame, f)); }}
          />
          <nav className="editor-rail" aria-label="Tools">
            {([['reframe', 'Reframe', Crop], ['captions', 'Captions', Type], ['elements', 'Elements', Layers]] as const).map(([id, label, Icon]) => (
              <button key={id} className={`rail-button${tool === id ? ' active' : ''}`} aria-pressed={tool === id} onClick={() => api.setTool(id)}>
                <Icon size={18} /> <span>{label}</span>
              </button>
            ))}
          </nav>
          <aside className="editor-inspector">
            <div hidden={tool !== 'reframe'}><ReframePanel playbackAddress={state.playbackAddress} /></div>
            <div hidden={tool !== 'captions'}><CaptionsPanel /></div>
            <div hidden={tool !== 'elements'}><ElementsPanel /></div>
          </aside>
        </div>
        {collapsed ? null : <TimelinePanel />}
        <ReplaceDialog open={state.replaceDialog} onCancel={session.closeReplaceDialog} onConfirm={session.confirmReplace} />
        <UnsavedDialog
          request={state.pendingNavigation}
          busy={state.renderInFlight}
          canRender={!props.demo && !!props.localId && !!props.clipId}
          onKeep={session.keepEditing}
          onDiscard={session.discardAndGo}
          onRender={() => void session.renderAndGo()}
        />
      </div>
    </EditorContext.Provider>
  );
}

function ReplaceDialog(props: { open: boolean; onCancel: () => void; onConfirm: () => void }) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => { if (!open) props.onCancel(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog">
          <Dialog.Title className="dialog-title">Render a new version?</Dialog.Title>
          <Dialog.Description className="dialog-description">This clip already has a rendered master. Continuing will replace it with your latest edit.</Dialog.Description>
          <div className="dialog-summary"><strong>Rendered master</strong><span>Your edit project and source media stay unchanged.</span></div>
          <div className="dialog-actions">
            <button className="btn" onClick={props.onCancel}>Cancel</button>
            <button className="btn btn-primary" onClick={props.onConfirm}>Render and replace</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function UnsavedDialog(props: {
  request: NavigationRequest | null; busy: boolean; canRender: boolean; onKeep: () => void; onDiscard: () => void; onRender: () => void;
}) {
  const clip = props.request?.kind === 'clip';
  return (
    <Dialog.Root open={props.request !== null} onOpenChange={(open) => { if (!open && !props.busy) props.onKeep(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog" onEscapeKeyDown={(e) => { if (props.busy) e.preventDefault(); }}
          onPointerDownOutside={(e) => { if (props.busy) e.preventDefault(); }}>
          <Dialog.Title className="dialog-title">{clip ? 'Switch clips with unsaved edits?' : 'Leave with unsaved edits?'}</Dialog.Title>
          <Dialog.Description className="dialog-description">Keep editing, discard this clip's latest changes, or queue a finished render before moving on.</Dialog.Description>
          <div className="dialog-summary">
            <strong>Background render</strong>
            <span>Quorvane saves this edit, adds it to the local render queue, then opens your destination.</span>
          </div>
          <div className="dialog-actions">
            <button className="btn" disabled={props.busy} onClick={props.onKeep}>Keep editing</button>
            <button className="btn" disabled={props.busy} onClick={props.onDiscard}>Discard edits</button>
            <button className="btn btn-primary" disabled={props.busy || !props.canRender} onClick={props.onRender}>
              {clip ? 'Render & switch' : 'Render & leave'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

