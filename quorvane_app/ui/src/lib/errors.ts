// Turning any thrown value into the text a notice shows, the text a log line
// carries, and the test for "the network is down" failures.

const HTTP_FAILURE = /Request failed \((\d{3})\):\s*([\s\S]*)$/;

// The error's own text: an error's message, a text as it is, else JSON.
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through to the plain form
  }
  return String(error);
}

// The readable part of a service answer's body: FastAPI-style `detail` when
// the body is JSON, else the body itself.
export function bodyDetail(body: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return body.trim();
  }
  if (parsed && typeof parsed === 'object' && 'detail' in parsed) {
    const detail = (parsed as { detail: unknown }).detail;
    if (typeof detail === 'string') return detail;
    if (Array.isArray(detail)) {
      return detail
        .map((item) =>
          item && typeof item === 'object' && typeof (item as { msg?: unknown }).msg === 'string'
            ? (item as { msg: string }).msg
            : JSON.stringify(item),
        )
        .join('; ');
    }
    if (detail !== null && detail !== undefined && detail !== '') return JSON.stringify(detail);
  }
  return body.trim();
}

// Words the media core puts behind a failed read of the source: the file
// itself cannot be read, so running the task again cannot help.
const UNREADABLE_SOURCE = [
  'the file is not a readable video', 'the file has no video stream', 'its video cannot be decoded',
  'no video frame could be decoded from it', 'its audio cannot be decoded', 'no audio could be decoded from it',
];
const SOURCE_READ = /^(?:audio extraction|analysis frame extraction) failed: -\d+/;
const OS_ERROR = /\(os error (\d+)\)/;
const YOUTUBE_FAILURE = /^YouTube upload(?: init)? failed: (\d{3})\b[^{]*(\{[\s\S]*\})?\s*$/;

// True when a task failed because its source video cannot be read.
export function isUnreadableSource(error: string | null | undefined): boolean {
  return !!error && SOURCE_READ.test(error) && UNREADABLE_SOURCE.some((words) => error.includes(words));
}

function youtubeText(status: number, body: string | undefined): string {
  let message = '';
  let reason = '';
  try {
    const parsed = body ? JSON.parse(body) : null;
    const err = parsed && typeof parsed === 'object' ? parsed.error : null;
    if (err && typeof err === 'object') {
      if (typeof err.message === 'string') message = err.message.trim();
      const first = Array.isArray(err.errors) ? err.errors[0] : null;
      if (first && typeof first.reason === 'string') reason = first.reason;
    } else if (typeof err === 'string') {
      message = typeof parsed.error_description === 'string' ? parsed.error_description : err;
    }
  } catch {
    // a body that is not JSON says nothing more
  }
  if (status === 401 || /auth|unauthorized|invalid_grant/i.test(reason)) {
    return 'YouTube did not accept the account\'s sign-in. Reconnect the YouTube account, then retry.';
  }
  if (/quota|limitexceeded/i.test(reason)) {
    return 'YouTube\'s upload limit for this account is reached. Try again tomorrow.';
  }
  if (status >= 500) return `YouTube could not take the upload right now (HTTP ${status}). Retry in a few minutes.`;
  return `YouTube refused the upload (HTTP ${status})${message ? `: ${message.replace(/[.\s]+$/, '')}` : ''}. Check the video and the channel's settings, then retry.`;
}

// The sentence shown for a failure text that carries a program's own detail
// (a media-core status, an OS error, a service's raw answer): what failed
// and what to do. Null when the text is already for the user.
export function userFailureText(text: string): string | null {
  if (SOURCE_READ.test(text)) {
    if (isUnreadableSource(text)) {
      return 'Quorvane could not read this video: it may be damaged or in a format it cannot open. Check that it plays, then add a working copy as a new project.';
    }
    if (text.includes('the file was not found')) return 'The video file was not found. Put it back where it was, then continue the task.';
    if (text.includes('the disk is nearly full')) return 'The disk is nearly full. Free some space, then continue the task.';
    if (/^\S.* failed: -203$/.test(text)) return null;
    return 'Quorvane could not prepare this video for analysis. Continue the task to try again; if it fails again, add the video as a new project.';
  }
  const youtube = YOUTUBE_FAILURE.exec(text);
  if (youtube) return youtubeText(Number(youtube[1]), youtube[2]);
  const os = OS_ERROR.exec(text);
  if (os) {
    switch (Number(os[1])) {
      case 30: return 'The folder is read-only, so nothing could be written there. Choose a folder you can write to and try again.';
      case 28: case 122: return 'The disk is full. Free some space and try again.';
      case 1: case 13: return 'Quorvane is not allowed to write there. Choose another folder and try again.';
      case 2: return 'A file or folder it needs is no longer there. Check the location and try again.';
      default: return null;
    }
  }
  return null;
}

export function displayErrorText(error: unknown): string {
  const text = errorMessage(error);
  const user = userFailureText(text);
  if (user) return user;
  const http = HTTP_FAILURE.exec(text);
  if (http) {
    const detail = bodyDetail(http[2]);
    return detail ? `HTTP ${http[1]}: ${detail}` : 'Request failed';
  }
  return bodyDetail(text) || text;
}

export function errorTextForLog(error: unknown): string {
  if (error instanceof Error) {
    if (!error.stack) return error.message;
    return error.stack.includes(error.message) ? error.stack : `${error.message}\n${error.stack}`;
  }
  if (typeof error === 'string') return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(error);
}

const NETWORK_MARKERS = [
  'failed to fetch', 'networkerror', 'network request failed', 'load failed', 'fetch failed', 'offline', 'dns',
  'enotfound', 'econnrefused', 'econnreset', 'connection refused', 'connection reset', 'connection aborted',
  'error sending request', 'operation timed out', 'timed out', 'timeout',
  'connection closed before message completed',
];

export function isNetworkError(error: unknown): boolean {
  const text = errorMessage(error).toLowerCase();
  return NETWORK_MARKERS.some((marker) => text.includes(marker));
}
