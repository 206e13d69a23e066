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

export type DownloadFailure = { retainedBytes: number; text: string };

const PAUSED = /download paused after (\d+) of (\d+) bytes; (.*?)\.? Retry to continue from the retained partial file\.?$/s;
const UNREACHABLE = /resolve|connect|timed? ?out|network|unreachable|SSL|TLS|certificate/i;

// The server a failure names: a host name, an IPv4 address or a bracketed
// IPv6 one, with its port when it has one.
const SOURCE = /^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(?::\d+)?(?::| returned| interrupted)/;
// The HTTP client's own wording, which says nothing to a user.
const CLIENT_TEXT = /error sending request for url \([^)]*\):?\s*/g;

/**
 * What a failed model download tells the user, from the back end's error
 * text: that it failed or paused, why (a host that cannot be reached is named
 * with what to check), and whether anything is kept to resume from. Null for
 * texts that are not download failures. `shown` gives the figures the
 * progress line showed (the whole model, all of its files), so pausing does
 * not change them; the error's own figures count only the file it stopped in.
 */
export function downloadFailure(error: string, shown?: { receivedBytes: number; totalBytes: number } | null): DownloadFailure | null {
  const paused = PAUSED.exec(error);
  const wrapped = /^Failed to download [^:]+: (.*)$/s.exec(error);
  if (!paused && !wrapped) return null;
  const reason = (paused ? paused[3] : wrapped![1]).trim();
  const retainedBytes = paused ? Number(paused[1]) : 0;
  const host = SOURCE.exec(reason)?.[1];
  const why = host && UNREACHABLE.test(reason)
    ? `${host} could not be reached. Check the internet connection, then try again.`
    : `${reason.replace(CLIENT_TEXT, '').replace(/\.$/, '')}.`;
  const received = shown && shown.receivedBytes >= retainedBytes ? shown.receivedBytes : retainedBytes;
  const total = shown && shown.receivedBytes >= retainedBytes ? shown.totalBytes : Number(paused?.[2] ?? 0);
  const text = retainedBytes > 0 && paused
    ? `Download paused at ${formatModelSize(received)} of ${formatModelSize(total)}. ${why}`
    : `The download failed. ${why}`;
  return { retainedBytes, text };
}

export type ModelBlockInput = {
  // The server program that runs the model ("whisper-server").
  serverName: string;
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
  // The "verified" mark beside the status: a verified model whose server can run.
  shield: boolean;
  showProgress: boolean;
};

export function modelBlockView(input: ModelBlockInput): ModelBlockView {
  const { status, error, checking, downloading, progress } = input;
  const verified = status?.verified === true;
  const installed = status?.installed === true;
  const percent = Math.round((progress?.progress ?? 0) * 100);
  const failure = error ? downloadFailure(error, progress) : null;
  // Resuming needs a partial file: what the failure says is kept, else the last progress.
  const retained = failure ? failure.retainedBytes : progress?.receivedBytes ?? 0;
  const paused = !checking && !verified && !downloading && progress !== null && retained > 0 && progress.progress < 1;

  // The model alone does nothing without the program that runs it.
  const serverMissing = !checking && !downloading && status?.serverAvailable === false;
  const tone = serverMissing ? 'error' : verified ? 'success' : paused || installed ? 'warning' : error ? 'error' : 'neutral';

  const serverProblem = serverMissing && typeof status?.serverProblem === 'string' ? status.serverProblem : '';
  let statusWord = 'Download required';
  if (serverProblem) statusWord = 'Server cannot run';
  else if (serverMissing) statusWord = 'Server missing';
  else if (verified) statusWord = 'Ready';
  else if (checking) statusWord = 'Checking model';
  else if (downloading) statusWord = `Downloading ${percent}%`;
  else if (paused) statusWord = `Paused ${percent}%`;
  else if (failure) statusWord = 'Download failed';
  else if (error) statusWord = 'Model check failed';
  else if (installed) statusWord = 'Verification failed';

  let detail = `${formatModelSize(input.expectedSizeBytes)} · ${input.privacyNote}`;
  const where = typeof status?.serverPath === 'string' && status.serverPath ? ` (looked for ${status.serverPath})` : '';
  if (serverProblem) {
    detail = `${input.serverName} cannot run${where}: ${serverProblem}. Local analysis cannot run; reinstall Quorvane to restore it.`;
  } else if (serverMissing) detail = `${input.serverName} is missing${where}, so local analysis cannot run. Reinstall Quorvane to restore it.`;
  else if (verified) detail = `${formatModelSize(status?.sizeBytes ?? input.expectedSizeBytes)} · ${input.verificationLabel}`;
  else if (checking) detail = 'Reading the local model and verifying its checksum';
  else if (paused && failure) detail = failure.text;
  else if ((downloading || paused) && progress) {
    detail = `${paused ? 'Partial download retained' : progress.message} · ${formatModelSize(progress.receivedBytes)} / ${formatModelSize(progress.totalBytes)}`;
  } else if (failure) detail = failure.text;
  else if (error) detail = error;

  let action: ModelBlockView['action'] = null;
  if (!verified) {
    const busy = checking || downloading;
    let label = 'Download model';
    if (checking) label = 'Checking...';
    else if (downloading) label = `${percent}%`;
    else if (paused) label = 'Resume download';
    else if (failure) label = 'Try again';
    else if (installed) label = 'Repair model';
    action = { label, disabled: busy, spinning: busy };
  }

  return { tone, statusWord, detail, percent, paused, action, showProgress: downloading || paused,
    shield: verified && !serverMissing && !checking && !downloading };
}
