// Turning chosen or dropped files into analysis tasks, one after another;
// a batch that fails part-way keeps exactly the files not yet queued.
import { errorMessage, errorTextForLog } from '../lib/errors';
import type { ToastOptions } from '../feedback/toasts';
import type { ClipTask, ProductionPreferences } from '../shared/records';
import type { Invoke } from '../bridge/shell';
import type { StartTaskRequest, TarnelCloudCredentials } from '../bridge/commands';

export const VIDEO_EXTENSIONS = ['mp4', 'mov', 'mkv', 'webm', 'm4v', 'avi'] as const;

export const DEFAULT_PREFERENCES: ProductionPreferences = Object.freeze({
  version: '1.0',
  sourceLanguage: 'auto',
  clipLength: 'auto',
  reframe: '9:16',
  introTitle: true,
  captions: true,
  autoRender: true,
  autoRenderStrategy: 'auto',
});

export function isSupportedVideo(path: string): boolean {
  const name = path.split(/[/\\]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return (VIDEO_EXTENSIONS as readonly string[]).includes(name.slice(dot + 1).toLowerCase());
}

const ISO_BOXES = new Set(['ftyp', 'moov', 'mdat', 'free', 'wide', 'skip', 'pnot']);

/**
 * Whether a file's first bytes open one of the containers the picker offers:
 * an ISO media box (MP4, MOV, M4V), EBML (MKV, WebM) or RIFF AVI. The name
 * alone says nothing: random bytes called .mp4 would be queued and fail.
 */
export function looksLikeVideo(head: Uint8Array): boolean {
  const text = (from: number, to: number) => String.fromCharCode(...head.subarray(from, to));
  if (head.length >= 8 && ISO_BOXES.has(text(4, 8))) return true;
  if (head.length >= 4 && head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return true;
  return head.length >= 12 && text(0, 4) === 'RIFF' && text(8, 12) === 'AVI ';
}

export function notAVideoText(fileName: string): string {
  return `${fileName} isn't a video Quorvane can read. Choose another file.`;
}

export const INVALID_FORMAT_TOAST: ToastOptions = {
  tone: 'error',
  title: 'Invalid file format',
  description: 'Choose an MP4, MOV, MKV, WebM, M4V, or AVI video file.',
  durationMs: 5000,
};

// The accepted selection, or null when nothing changes (nothing given, or
// any file that is not a supported video).
export function validateSelection(paths: readonly string[]): { paths: string[] } | { invalid: true } | null {
  const cleaned = paths.map((p) => p.trim()).filter(Boolean);
  if (!cleaned.length) return null;
  if (cleaned.some((p) => !isSupportedVideo(p))) return { invalid: true };
  return { paths: cleaned };
}

export type BatchDeps = {
  invoke: Invoke;
  log: (level: 'info' | 'warn' | 'error', source: string, message: string, detail?: string | null) => void;
  notifyError: (title: string, error: unknown) => void;
  setPageError: (text: string) => void;
  setSelection: (paths: string[]) => void;
  setTasks: (tasks: ClipTask[]) => void;
};

export type BatchRequest = {
  paths: readonly string[];
  preferences: ProductionPreferences;
  accessToken: string;
  tarnelCloudCredentials?: TarnelCloudCredentials | null;
};

// Queues each file in order; true when all were queued.
export async function startTaskBatch(deps: BatchDeps, request: BatchRequest): Promise<boolean> {
  const paths = [...request.paths];
  let created = 0;
  try {
    for (const sourceVideoPath of paths) {
      const taskRequest: StartTaskRequest = { sourceVideoPath, productionPreferences: request.preferences };
      if (request.tarnelCloudCredentials !== undefined) taskRequest.tarnelCloudCredentials = request.tarnelCloudCredentials;
      await deps.invoke('start_task', { request: taskRequest, authContext: { accessToken: request.accessToken } });
      created += 1;
    }
    const tasks = await deps.invoke('get_tasks');
    if (tasks) deps.setTasks(tasks);
    deps.setSelection([]);
    return true;
  } catch (error) {
    if (created > 0) {
      deps.setSelection(paths.slice(created));
      try {
        const tasks = await deps.invoke('get_tasks');
        if (tasks) deps.setTasks(tasks);
      } catch {
        // the list held stays
      }
    }
    deps.log('error', 'frontend', 'start task batch failed',
      `queued=${created} total=${paths.length} error=${errorTextForLog(error)}`);
    deps.setPageError(errorMessage(error));
    deps.notifyError(created > 0 ? 'Some tasks could not be queued' : 'Failed to create task', error);
    return false;
  }
}
