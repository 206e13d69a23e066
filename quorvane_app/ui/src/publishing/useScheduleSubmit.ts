// Sending a schedule: the plan is checked, its clips uploaded and its posts
// created; a failure keeps what was done and tells the notification centre.
import { useState } from 'react';
import { currentAccessToken } from '../auth/client';
import { isDesktopShell } from '../bridge/shell';
import { errorMessage } from '../lib/errors';
import { addNotification } from '../notifications/store';
import { notifyTaskOutcome } from '../notifications/system';
import { createMediaUpload, createTarget, listAllTargets, publishingCommands, type PublishingOptions } from '../service/client';
import { useShellListener } from '../workspace/useShellListener';
import type { PlannedPost, SchedulableClip } from './planning';
import { asPublishingState, type PublishingState, type PublishingTask } from './state';
import { precheck, submitPlan } from './submit';

type ProgressPayload = { totalProgress?: number; message?: string };

export type ScheduleSubmitInput = {
  open: boolean;
  projectId: string;
  localId: string | null;
  serverUrl: string;
  queue: SchedulableClip[];
  posts: PlannedPost[];
  options: Record<string, PublishingOptions>;
  firstDate: string;
  firstTime: string;
  state: PublishingState | null;
  setState: (state: PublishingState) => void;
  onScheduled: (tasks: PublishingTask[]) => void;
  onDone: () => void;
  onMessage: (text: string) => void;
};

export function useScheduleSubmit(input: ScheduleSubmitInput) {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState('');

  useShellListener<ProgressPayload>('publishing-progress', (payload) => {
    const p = Math.round(Math.min(1, Math.max(0, Number(payload?.totalProgress ?? 0))) * 100);
    if (payload?.message === 'Uploading to YouTube') setProgress(`Uploading to YouTube · ${p}%`);
    else if (payload?.message === 'Upload complete') setProgress(`Finalizing YouTube schedule · ${p}%`);
    else if (payload?.message === 'Publishing sync complete') setProgress(`Syncing scheduled posts · ${p}%`);
  }, { enabled: input.open && isDesktopShell() });

  const submit = async () => {
    const { projectId, serverUrl, posts, state, onScheduled, onMessage } = input;
    const plan = { projectId, localId: input.localId, queue: input.queue, posts, options: input.options };
    const refusal = precheck(plan);
    if (refusal) { onMessage(refusal); return; }
    setBusy(true);
    onMessage('');
    try {
      const tasks = await submitPlan(plan, {
        token: currentAccessToken,
        listTargets: async (sourceProjectId) => listAllTargets({ baseUrl: serverUrl, token: await currentAccessToken() }, { sourceProjectId }),
        loadState: publishingCommands.loadState,
        prepareClip: publishingCommands.prepareClip,
        sha256: publishingCommands.sha256,
        createMediaUpload: async (body) => createMediaUpload({ baseUrl: serverUrl, token: await currentAccessToken() }, body),
        uploadToSignedUrl: publishingCommands.uploadToSignedUrl,
        createTarget: async (body) => createTarget({ baseUrl: serverUrl, token: await currentAccessToken() }, body),
        progress: setProgress,
      });
      onScheduled(tasks);
      input.onDone();
    } catch (error) {
      const text = errorMessage(error);
      const taskId = `${projectId}:${input.firstDate}:${input.firstTime}:${posts.length}`;
      onMessage(`${text} Completed uploads are kept; retrying will resume without duplicating them.`);
      addNotification({
        kind: 'publishing', tone: 'error', title: 'Publishing needs attention', description: text, taskId,
        dedupeKey: `publishing:${taskId}:failed`, action: { label: 'View calendar', view: 'calendar' },
      });
      void notifyTaskOutcome({ kind: 'publishing', status: 'failed', taskId, detail: text });
      try {
        const latest = asPublishingState(await publishingCommands.loadState());
        input.setState(latest);
        onScheduled(latest.tasks.filter((t) => t.sourceProjectId === projectId));
      } catch {
        if (state) onScheduled(state.tasks.filter((t) => t.sourceProjectId === projectId));
      }
    } finally {
      setBusy(false);
      setProgress('');
    }
  };

  return { busy, progress, setProgress, submit };
}
