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

export function displayErrorText(error: unknown): string {
  const text = errorMessage(error);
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
