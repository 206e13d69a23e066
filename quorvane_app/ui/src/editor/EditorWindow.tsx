// The clip editor window: what the query asks to edit, the project's clips and
// their render states (kept current by the render queue's events), moving
// between clips without a reload, and going back. The editor core below is
// made anew for every clip, so nothing of one clip's edits leaks into another.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, isDesktopShell, windowLabel } from '../bridge/shell';
import { useFeedback } from '../feedback/FeedbackProvider';
import { errorMessage, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import type { ArtifactBundle, ClipRenderState } from '../shared/records';
import { useShellListener } from '../workspace/useShellListener';
import { EditorCore } from './EditorCore';
import { clipEntries, clipNavigation, mergeRenderState, readWindowParams, switchedAddress, type ClipEntry } from './windowRules';

export function EditorWindow() {
  const params = useMemo(() => readWindowParams(window.location.search), []);
  const feedback = useFeedback();
  const [clipId, setClipId] = useState(params.clipId);
  const [title, setTitle] = useState(params.title);
  const [artifacts, setArtifacts] = useState<ArtifactBundle | null>(null);
  const [states, setStates] = useState<ReadonlyMap<string, ClipRenderState>>(new Map());
  const inShell = isDesktopShell();
  const live = !!params.localId && !params.demo && inShell;

  useEffect(() => {
    document.title = `${title} - Quorvane Editor`;
  }, [title]);

  useEffect(() => {
    const localId = params.localId;
    if (!live || !localId) return;
    let gone = false;
    invoke('load_task_artifacts', { localId }).then((b) => { if (!gone && b) setArtifacts(b); }, () => {});
    invoke('get_clip_render_states', { localId }).then((list) => {
      if (!gone && list) setStates(new Map(list.map((s) => [s.clipId, s])));
    }, () => {});
    invoke('load_config').catch(() => {});
    invoke('resolve_playback_video_path', { localId }).catch((error: unknown) => {
      if (gone) return;
      log('error', 'editor', 'Resolve video preview path failed', errorTextForLog(error));
      feedback.notifyError('Video preview unavailable', error);
    });
    return () => { gone = true; };
  }, [live, params.localId, feedback]);

  useShellListener<ClipRenderState>('clip-render-state', (state) => {
    setStates((map) => mergeRenderState(map, params.localId, state));
  }, { enabled: live, retry: true, source: 'editor' });

  const previousEntries = useRef<ClipEntry[]>([]);
  const entries = useMemo(() => clipEntries(artifacts, states, previousEntries.current), [artifacts, states]);
  useEffect(() => { previousEntries.current = entries; }, [entries]);
  const navigation = useMemo(() => clipNavigation(entries, clipId), [entries, clipId]);

  useEffect(() => {
    const entry = entries.find((e) => e.id === clipId);
    if (entry && entry.title !== title) setTitle(entry.title);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entries]);

  const onSelectClip = useCallback((id: string, nextTitle: string) => {
    window.history.replaceState(window.history.state, '', switchedAddress(window.location.search, id, nextTitle));
    setClipId(id);
    setTitle(nextTitle);
  }, []);

  const onBack = useCallback(() => {
    if (inShell && windowLabel().startsWith('editor-')) {
      void invoke('plugin:window|close');
      return;
    }
    window.history.replaceState(null, '', '/');
    window.location.reload();
  }, [inShell]);

  const renderState = clipId ? states.get(clipId) ?? null : null;
  const onReveal = useCallback(() => {
    if (!params.localId || !clipId || !renderState?.outputPath) {
      feedback.notify({ tone: 'error', title: 'Finished clip is unavailable', description: 'Render this clip before opening its folder.' });
      return;
    }
    invoke('reveal_rendered_clip', { localId: params.localId, clipId }).catch((error: unknown) =>
      feedback.notify({ tone: 'error', title: 'Could not open the finished clip', description: errorMessage(error) }));
  }, [params.localId, clipId, renderState, feedback]);

  return (
    <EditorCore
      key={clipId ?? ''}
      demo={params.demo}
      localId={params.localId}
      clipId={clipId}
      taskTitle={title}
      navigation={navigation}
      renderState={renderState}
      onSelectClip={onSelectClip}
      onBack={onBack}
      onRevealRenderedClip={inShell && params.localId ? onReveal : undefined}
    />
  );
}
