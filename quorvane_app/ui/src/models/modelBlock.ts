// What a model block on the settings page says: status word, tone, detail
// line, action button and progress, from the model's status answer and its
// download entry. Pure, so the rules are tested without a page.
import type { ModelDownloadProgress, ModelStatus } from './store';

const MIB = 1_048_576;

// Megabytes below 1,024 MB, else gigabytes with one decimal.
export function formatModelSize(bytes: number): string {
  const megabytes = bytes / MIB;
  if (megabytes >= 1024) return `${(megabytes / 1024).toFixed(1)} GB`;
  return `${Math.round(megabytes)} MB`;
}

export type ModelBlockInput = {
  verificationLabel: string;
  privacyNote: string;
  expectedSizeBytes: number;
  status: ModelStatus | null;
  error: string;
  checking: boolean;
  downloading: boolean;
  progress: ModelDownloadProgress | null;
};

export type ModelBlockView = {
  tone: 'success' | 'warning' | 'error' | 'neutral';
  statusWord: string;
  detail: string;
  percent: number;
  paused: boolean;
  // null when the model is verified (no button).
  action: { label: string; disabled: boolean; spinning: boolean } | null;
  showProgress: boolean;
};

export function modelBlockView(input: ModelBlockInput): ModelBlockView {
  const { status, error, checking, downloading, progress } = input;
  const verified = status?.verified === true;
  const installed = status?.installed === true;
  const percent = Math.round((progress?.progress ?? 0) * 100);
  const paused = !checking && !verified && !downloading && progress !== null && progress.receivedBytes > 0 && progress.progress < 1;

  const tone = verified ? 'success' : paused || installed ? 'warning' : error ? 'error' : 'neutral';

  let statusWord = 'Download required';
  if (verified) statusWord = 'Ready';
  else if (checking) statusWord = 'Checking model';
  else if (downloading) statusWord = `Downloading ${percent}%`;
  else if (paused) statusWord = `Paused ${percent}%`;
  else if (error) statusWord = 'Model check failed';
  else if (installed) statusWord = 'Verification failed';

  let detail = `${formatModelSize(input.expectedSizeBytes)} · ${input.privacyNote}`;
  if (verified) detail = `${formatModelSize(status?.sizeBytes ?? input.expectedSizeBytes)} · ${input.verificationLabel}`;
  else if (checking) detail = 'Reading the local model and verifying its checksum';
  else if ((downloading || paused) && progress) {
    detail = `${paused ? 'Partial download retained' : progress.message} · ${formatModelSize(progress.receivedBytes)} / ${formatModelSize(progress.totalBytes)}`;
  } else if (error) detail = error;

  let action: ModelBlockView['action'] = null;
  if (!verified) {
    const busy = checking || downloading;
    let label = 'Download model';
    if (checking) label = 'Checking...';
    else if (downloading) label = `${percent}%`;
    else if (paused) label = 'Resume download';
    else if (installed) label = 'Repair model';
    action = { label, disabled: busy, spinning: busy };
  }

  return { tone, statusWord, detail, percent, paused, action, showProgress: downloading || paused };
}
