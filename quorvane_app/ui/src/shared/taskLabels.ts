// Labels every page uses for a task: strategy, processing mode, status,
// progress and the file name shown for its source.

export const STRATEGY_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'auto', label: 'Auto (MOBA rolling / FPS sliding)' },
  { value: 'sliding_window', label: 'Sliding window (recall-first)' },
  { value: 'rolling_window', label: 'Rolling window (global skim)' },
  { value: 'emotion_anchor', label: 'Emotion anchor (cost-first)' },
];

export const FINISHED_STATUSES: ReadonlySet<string> = new Set(['completed']);

export function strategyLabel(value: string | null | undefined): string {
  if (value === null || value === undefined) return 'Unknown strategy';
  return STRATEGY_OPTIONS.find((option) => option.value === value)?.label ?? value;
}

export function recognitionModeLabel(mode: string | null | undefined): string {
  if (mode === 'custom' || mode === 'provider') return 'Custom';
  if (mode === 'tarnelcloud' || mode === 'cloud') return 'Tarnel Cloud';
  return 'Local';
}

const STATUS_LABELS: Record<string, string> = {
  queued: 'Queued',
  transcoding: 'Transcoding',
  uploading: 'Uploading',
  running: 'Analyzing',
  downloading: 'Downloading results',
  interrupted: 'Paused',
  completed: 'Completed',
  failed: 'Failed',
};

export function statusLabel(status: string): string {
  return STATUS_LABELS[status] ?? status;
}

export function progressFraction(task: { status: string; progress?: { percentage?: unknown } | null }): number {
  const percentage = task.progress?.percentage;
  if (typeof percentage === 'number' && !Number.isNaN(percentage)) return Math.min(1, Math.max(0, percentage / 100));
  if (task.status === 'completed') return 1;
  if (task.status === 'running') return 0.5;
  return 0;
}

export function displayFileName(sourceVideoPath?: string | null, fallback?: string | null): string {
  for (const candidate of [sourceVideoPath, fallback]) {
    if (!candidate) continue;
    const last = candidate.split(/[/\\]/).pop();
    return last ? last : candidate;
  }
  return 'Unknown file';
}

/**
 * Why a completed analysis made no clips, from its message ("no game sessions
 * detected"), as a sentence for the user; null when the message gives none.
 */
export function noClipsReason(message: string | null | undefined): string | null {
  if (/\bno game sessions? detected\b/i.test(message ?? '')) return 'No gameplay was found in this video';
  return null;
}

/** "1 clip", "2 clips", "0 game sessions": the count with its noun in the right number. */
export function countOf(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}
