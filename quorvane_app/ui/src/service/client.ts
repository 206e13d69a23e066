// The web UI's own client of the Quorvane service: the publishing and social
// account calls, the account calls (activity, profile, e-mail status) and the
// Tarnel Cloud credentials. It keeps no state: no cache, no stored token, no
// queue; the caller passes the base address and token, or the session getter.
//
// Not here: the session itself (auth/client.ts) and back-end commands other
// than the thin publishing wrappers at the end.
import { invoke, log } from '../bridge/shell';
import type { TarnelCloudCredentials } from '../shared/records';
import type { PublishingSettings } from '../bridge/commands';

// ---- publishing records as the pages read them -----------------------------

export type ProviderField = {
  key: string;
  label: string;
  type: string;
  default?: unknown;
  maxLength?: number;
  help?: string;
  options?: Array<{ value: string; label: string }>;
};
export type PublishingProvider = {
  id: string;
  configured: boolean;
  connection_status?: string;
  capabilities?: { analytics?: string };
  fields?: ProviderField[];
};
export type SocialAccount = {
  id: string;
  platform: string;
  externalAccountId?: string;
  accountType?: string;
  displayName?: string;
  username?: string;
  avatarUrl?: string | null;
  status: string;
  scopes?: string[];
  capabilities?: unknown;
  connectedAt?: string;
};
export type PublishingOptions = {
  constraints?: { maxVideoDurationSeconds?: number; commentsDisabled?: boolean; duetDisabled?: boolean; stitchDisabled?: boolean };
  fieldOptions?: Record<string, Array<{ value: string; label: string }>>;
};
export type ConnectSession = { sessionId: string; authorizationUrl: string };
export type MediaUpload = {
  uploadRequired: boolean;
  objectKey: string;
  url: string;
  method: string;
  headers: Record<string, string>;
};
export type PublishingTarget = {
  id: string;
  idempotencyKey?: string;
  socialAccountId?: string;
  platform: string;
  status: string;
  title?: string;
  sourceProjectId?: string;
  sourceClipId?: string;
  externalPostId?: string | null;
  scheduledAt?: string | null;
  publishedAt?: string | null;
  updatedAt?: string | null;
};
export type PublishedPost = {
  id: string;
  platform: string;
  status: string;
  title?: string;
  externalPostId?: string | null;
  externalUrl?: string | null;
  platformChannelId?: string | null;
  sourceProjectId?: string | null;
  sourceClipId?: string | null;
  publishedAt?: string | null;
  updatedAt?: string | null;
  metrics: { viewCount?: number; likeCount?: number; commentCount?: number; shareCount?: number } | null;
};
export type AnalyticsPost = {
  targetId: string;
  platform: string;
  externalPostId?: string | null;
  externalUrl?: string | null;
  accountDisplayName?: string | null;
  sourceProjectId?: string | null;
  sourceClipId?: string | null;
  title?: string;
  publishedAt?: string | null;
  lastSyncedAt?: string | null;
  metrics: Record<string, number | string | null> | null;
};
export type MetricSnapshot = { capturedAt: string; views: number; likes: number; comments: number };

export type Endpoint = { baseUrl: string; token: string };

// ---- the publishing request routine ----------------------------------------

type PublishingRequest = {
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  signal?: AbortSignal;
};

export function publishingUrl(baseUrl: string, path: string): string {
  return `${baseUrl.endsWith('/') ? baseUrl.slice(0, -1) : baseUrl}${path}`;
}

async function publishingRequest<T>(endpoint: Endpoint, path: string, request: PublishingRequest = {}): Promise<T> {
  const headers: Record<string, string> = {};
  if (request.body !== undefined) headers['Content-Type'] = 'application/json';
  Object.assign(headers, request.headers);
  // Last, so a caller's header never replaces the session's token.
  headers.Authorization = `Bearer ${endpoint.token}`;
  const response = await fetch(publishingUrl(endpoint.baseUrl, path), {
    method: request.method ?? 'GET',
    headers,
    body: request.body === undefined ? undefined : JSON.stringify(request.body),
    cache: 'no-store',
    signal: request.signal,
  });
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${await response.text()}`);
  const text = await response.text();
  return (text ? JSON.parse(text) : null) as T;
}

// Each set key in order; `undefined`, null and empty texts are left out.
function query(entries: Array<[string, string | number | boolean | null | undefined]>): string {
  const params = new URLSearchParams();
  for (const [key, value] of entries) {
    if (value === undefined || value === null || value === '') continue;
    params.append(key, String(value));
  }
  return params.toString();
}

const component = encodeURIComponent;

export function listProviders(endpoint: Endpoint): Promise<{ providers: PublishingProvider[] }> {
  return publishingRequest(endpoint, '/v1/quorvane/publishing/providers');
}

export function listSocialAccounts(endpoint: Endpoint, platform?: string, signal?: AbortSignal): Promise<{ accounts: SocialAccount[] }> {
  const q = platform ? `?${query([['platform', platform]])}` : '';
  return publishingRequest(endpoint, `/v1/quorvane/social-accounts${q}`, { signal });
}

export async function getPublishingOptions(endpoint: Endpoint, accountId: string): Promise<PublishingOptions> {
  try {
    return (await publishingRequest<PublishingOptions>(endpoint, `/v1/quorvane/social-accounts/${component(accountId)}/publishing-options`)) ?? {};
  } catch {
    return {};
  }
}

export const SOCIAL_CONNECT_RETURN_TO = 'quorvane://social-accounts/connected';

export function startConnection(endpoint: Endpoint, platform: string, returnTo = SOCIAL_CONNECT_RETURN_TO, signal?: AbortSignal): Promise<ConnectSession> {
  return publishingRequest(endpoint, '/v1/quorvane/social-accounts/connect', { method: 'POST', body: { platform, returnTo }, signal });
}

export async function cancelConnection(endpoint: Endpoint, sessionId: string): Promise<void> {
  await publishingRequest(endpoint, `/v1/quorvane/social-accounts/connect/${component(sessionId)}`, { method: 'DELETE' });
}

export async function disconnectAccount(endpoint: Endpoint, accountId: string): Promise<void> {
  await publishingRequest(endpoint, `/v1/quorvane/social-accounts/${component(accountId)}`, { method: 'DELETE' });
}

export type MediaUploadRequest = {
  fileName: string;
  contentType: string;
  sizeBytes: number;
  idempotencyKey: string;
  contentHash: string;
  hashAlgorithm: string;
};
export function createMediaUpload(endpoint: Endpoint, body: MediaUploadRequest): Promise<MediaUpload> {
  return publishingRequest(endpoint, '/v1/quorvane/publishing/media-uploads', { method: 'POST', body });
}

export type CreateTargetRequest = {
  socialAccountId: string;
  idempotencyKey: string;
  intent: string;
  sourceProjectId: string;
  sourceClipId: string;
  mediaObjectKey: string;
  mediaMimeType: string;
  scheduledAt: string | null;
  content: { title: string; description: string; tags: string[]; visibility: string };
  providerPayload: Record<string, unknown>;
};
export async function createTarget(endpoint: Endpoint, body: CreateTargetRequest): Promise<void> {
  await publishingRequest(endpoint, '/v1/quorvane/publishing/targets', { method: 'POST', body });
}

export type TargetFilters = { platform?: string; status?: string; sourceProjectId?: string; timeFrom?: string; timeTo?: string };

export function listTargets(
  endpoint: Endpoint, filters: TargetFilters = {}, page: { limit?: number; offset?: number } = {}, signal?: AbortSignal,
): Promise<{ targets: PublishingTarget[]; total: number }> {
  const q = query([
    ['platform', filters.platform], ['status', filters.status], ['sourceProjectId', filters.sourceProjectId],
    ['timeFrom', filters.timeFrom], ['timeTo', filters.timeTo],
    ['limit', page.limit ?? 100], ['offset', page.offset ?? 0],
  ]);
  return publishingRequest(endpoint, `/v1/quorvane/publishing/targets?${q}`, { signal });
}

export const TARGET_PAGE_SIZE = 200;

// Pages until the service's total is reached; a page without targets ends
// the walk, so a total larger than what is delivered can't loop for ever.
export async function listAllTargets(endpoint: Endpoint, filters: TargetFilters = {}, signal?: AbortSignal): Promise<PublishingTarget[]> {
  const all: PublishingTarget[] = [];
  let total = Number.POSITIVE_INFINITY;
  while (all.length < total) {
    const page = await listTargets(endpoint, filters, { limit: TARGET_PAGE_SIZE, offset: all.length }, signal);
    const targets = page?.targets ?? [];
    if (!targets.length) break;
    all.push(...targets);
    total = typeof page.total === 'number' ? page.total : all.length;
  }
  return all;
}

export type AnalyticsFilters = { fromAt?: string; toAt?: string; platform?: string; limit?: number; offset?: number };
export function listAnalyticsPosts(endpoint: Endpoint, filters: AnalyticsFilters = {}, signal?: AbortSignal): Promise<{ posts: AnalyticsPost[]; generatedAt: string }> {
  const q = query([
    ['fromAt', filters.fromAt], ['toAt', filters.toAt], ['platform', filters.platform],
    ['limit', filters.limit ?? 200], ['offset', filters.offset ?? 0],
  ]);
  return publishingRequest(endpoint, `/v1/quorvane/publishing/analytics/posts?${q}`, { signal });
}

export function metricHistoryLimit(count?: number): number {
  if (count === undefined || !Number.isFinite(count)) return 30;
  return Math.min(30, Math.max(1, Math.trunc(count)));
}

export function postMetricHistory(endpoint: Endpoint, postId: string, count?: number, signal?: AbortSignal): Promise<{ snapshots: MetricSnapshot[] }> {
  return publishingRequest(endpoint,
    `/v1/quorvane/publishing/analytics/posts/${component(postId)}/metrics?limit=${metricHistoryLimit(count)}`, { signal });
}

export async function refreshAnalytics(endpoint: Endpoint): Promise<void> {
  await publishingRequest(endpoint, '/v1/quorvane/publishing/analytics/refresh', { method: 'POST' });
}

// List posts and refresh metrics: only the Authorization header, the
// browser's default cache mode.
async function plainRequest(endpoint: Endpoint, path: string, method: string, signal?: AbortSignal): Promise<Response> {
  return fetch(publishingUrl(endpoint.baseUrl, path), {
    method,
    headers: { Authorization: `Bearer ${endpoint.token}` },
    signal,
  });
}

export async function refreshMetrics(endpoint: Endpoint): Promise<void> {
  const response = await plainRequest(endpoint, '/v1/quorvane/publishing/metrics/refresh', 'POST');
  if (!response.ok) {
    throw new Error(`Unable to refresh publishing metrics (HTTP ${response.status}): ${await response.text()}`);
  }
}

export type PostFilters = {
  platform?: string;
  status?: string;
  timeFrom?: string;
  timeTo?: string;
  platformChannelId?: string;
  sourceProjectId?: string;
  sourceClipId?: string;
  includeMetrics?: boolean;
  limit?: number;
  offset?: number;
};
export async function listPosts(endpoint: Endpoint, filters: PostFilters = {}, signal?: AbortSignal): Promise<{ posts: PublishedPost[]; generatedAt: string }> {
  const q = query([
    ['platform', filters.platform === 'all' ? undefined : filters.platform], ['status', filters.status],
    ['timeFrom', filters.timeFrom], ['timeTo', filters.timeTo], ['platformChannelId', filters.platformChannelId],
    ['sourceProjectId', filters.sourceProjectId], ['sourceClipId', filters.sourceClipId],
    ['includeMetrics', filters.includeMetrics === false ? 'false' : 'true'],
    ['limit', filters.limit ?? 100], ['offset', filters.offset ?? 0],
  ]);
  const response = await plainRequest(endpoint, `/v1/quorvane/publishing/posts?${q}`, 'GET', signal);
  if (!response.ok) throw new Error(`HTTP ${response.status}: ${await response.text()}`);
  return (await response.json()) as { posts: PublishedPost[]; generatedAt: string };
}

// ---- account calls ---------------------------------------------------------

export type TokenSource = () => Promise<string>;

// Account calls: every trailing "/" goes, and an address without a scheme is
// taken as http (the publishing calls use the address as it is).
export function accountBaseUrl(serverUrl: string): string {
  const trimmed = serverUrl.trim().replace(/\/+$/, '');
  if (!trimmed) return '';
  return /^https?:\/\//.test(trimmed) ? trimmed : `http://${trimmed}`;
}

function causeText(cause: unknown): string {
  if (cause instanceof Error) return `${cause.name}: ${cause.message}`;
  try {
    const json = JSON.stringify(cause);
    if (json !== undefined) return json;
  } catch {
    // fall back to the string form
  }
  return String(cause);
}

function sendFailure(step: string, method: string, error: unknown): Error {
  const e = error instanceof Error ? error : new Error(String(error));
  let text = `${step} failed method=${method} endpoint_configured=true configured_timeout_seconds=browser-default error_name=${e.name} error=${e.message}`;
  if (e.cause !== undefined) text += ` cause=${causeText(e.cause)}`;
  return new Error(text);
}

async function accountFetch(url: string, method: string, headers: Record<string, string>, body?: unknown): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  } catch (error) {
    throw sendFailure('send request', method, error);
  }
  if (!response.ok) {
    let text: string;
    try {
      text = await response.text();
    } catch (error) {
      text = sendFailure('read response body', method, error).message;
    }
    throw new Error(`Request failed method=${method} endpoint_configured=true status=${response.status}: ${text}`);
  }
  return response;
}

async function accountRequest<T>(serverUrl: string, path: string, token: string, method = 'GET', body?: unknown): Promise<T> {
  if (!token) throw new Error('Not signed in');
  const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await accountFetch(`${accountBaseUrl(serverUrl)}${path}`, method, headers, body);
  const text = await response.text();
  return (text ? JSON.parse(text) : null) as T;
}

export type ActivityReport = {
  occurredAt: string;
  clientPlatform: 'windows' | 'macos';
  clientArch: 'x86_64' | 'aarch64';
  clientVersion: string;
  buildChannel: string;
};

// Answers false, sending nothing, without a session.
export async function reportActivity(serverUrl: string, token: TokenSource, report: ActivityReport): Promise<boolean> {
  const current = await token();
  if (!current) return false;
  await accountRequest(serverUrl, '/auth/activity', current, 'POST', report);
  return true;
}

export type AccountProfile = { displayName?: string | null; email?: string | null; avatarUrl?: string | null };

export async function readProfile(serverUrl: string, token: TokenSource): Promise<AccountProfile> {
  return (await accountRequest<AccountProfile>(serverUrl, '/auth/me', await token())) ?? {};
}

export async function updateProfile(serverUrl: string, token: TokenSource, displayName?: string | null): Promise<{ displayName: string | null }> {
  return accountRequest(serverUrl, '/auth/me', await token(), 'PATCH', { displayName: displayName ?? null });
}

export async function checkEmailStatus(serverUrl: string, email: string): Promise<{ registered: boolean; source: string }> {
  const response = await accountFetch(`${accountBaseUrl(serverUrl)}/auth/email-status`, 'POST',
    { 'Content-Type': 'application/json' }, { email });
  let text = '';
  try {
    text = await response.text();
  } catch {
    // an unreadable body counts as empty
  }
  return (text ? JSON.parse(text) : { registered: false, source: '' }) as { registered: boolean; source: string };
}

// ---- Tarnel Cloud credentials ----------------------------------------------

const TEXT_FIELDS = ['llmBaseUrl', 'llmApiKey', 'llmModel', 'asrBaseUrl', 'asrApiKey', 'asrModel'] as const;
// Checked in this order; the first outside its range names the failure.
const NUMBER_FIELDS: ReadonlyArray<{ name: keyof TarnelCloudCredentials; snake: string; fallback: number; min: number; max: number }> = [
  { name: 'llmContextTokens', snake: 'llm_context_tokens', fallback: 65536, min: 32768, max: 65536 },
  { name: 'llmTimeoutSeconds', snake: 'llm_timeout_seconds', fallback: 1800, min: 10, max: 7200 },
  { name: 'llmRetryCount', snake: 'llm_retry_count', fallback: 2, min: 0, max: 10 },
  { name: 'asrTimeoutSeconds', snake: 'asr_timeout_seconds', fallback: 3600, min: 10, max: 7200 },
  { name: 'asrRetryCount', snake: 'asr_retry_count', fallback: 2, min: 0, max: 10 },
  { name: 'candidateMaxPerHour', snake: 'candidate_max_per_hour', fallback: 30, min: 1, max: 120 },
];
const SNAKE_TEXT: Record<(typeof TEXT_FIELDS)[number], string> = {
  llmBaseUrl: 'llm_base_url', llmApiKey: 'llm_api_key', llmModel: 'llm_model',
  asrBaseUrl: 'asr_base_url', asrApiKey: 'asr_api_key', asrModel: 'asr_model',
};

function pick(raw: Record<string, unknown>, camel: string, snake: string): unknown {
  const value = raw[camel];
  return value === undefined || value === null ? raw[snake] : value;
}

function numberValue(value: unknown, fallback: number): unknown {
  if (value === undefined || value === null || value === '') return fallback;
  if (typeof value === 'string' && /^\d+$/.test(value.trim())) return Number(value.trim());
  return value;
}

export type CredentialCheck = { credentials: TarnelCloudCredentials; compatibilityDefaults: string[] };

// The service's answer checked and completed; throws the texts the pages show.
export function validateCredentials(raw: Record<string, unknown>): CredentialCheck {
  const result: Record<string, unknown> = {};
  const compatibilityDefaults: string[] = [];
  for (const field of NUMBER_FIELDS) {
    if (!(field.name in raw) && !(field.snake in raw)) compatibilityDefaults.push(field.name);
    result[field.name] = numberValue(pick(raw, field.name, field.snake), field.fallback);
  }
  const tokens = result.llmContextTokens;
  if (typeof tokens === 'number' && Number.isInteger(tokens) && tokens > 65536) result.llmContextTokens = 65536;
  const missing: string[] = [];
  for (const name of TEXT_FIELDS) {
    const value = pick(raw, name, SNAKE_TEXT[name]);
    if (typeof value !== 'string' || !value.trim()) missing.push(name);
    else result[name] = value;
  }
  if (missing.length) throw new Error(`Tarnel Cloud credential response is missing ${missing.join(', ')}`);
  for (const field of NUMBER_FIELDS) {
    const value = result[field.name];
    if (typeof value !== 'number' || !Number.isInteger(value) || value < field.min || value > field.max) {
      throw new Error(`Tarnel Cloud credential response has invalid ${field.name}`);
    }
  }
  // Every member was checked above.
  return { credentials: result as unknown as TarnelCloudCredentials, compatibilityDefaults };
}

export async function fetchCloudCredentials(
  settings: { serverUrl?: string } | null | undefined, token: TokenSource,
): Promise<TarnelCloudCredentials> {
  if (!settings) throw new Error('Quorvane settings are not loaded');
  const current = await token();
  if (!current) throw new Error('Please sign in before using clip features');
  const base = (settings.serverUrl ?? '').trim().replace(/\/$/, '');
  if (!base) throw new Error('Server URL is required for Tarnel Cloud');
  let response: Response;
  try {
    response = await fetch(`${base}/v1/quorvane/inference/tarnel-cloud-credentials`, {
      headers: { Authorization: `Bearer ${current}`, 'Cache-Control': 'no-store' },
      cache: 'no-store',
    });
  } catch (error) {
    throw new Error(`Unable to reach Tarnel Cloud credential service: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (!response.ok) throw new Error(`Tarnel Cloud credential request failed (${response.status}): ${await response.text()}`);
  let raw: unknown;
  try {
    raw = JSON.parse(await response.text());
  } catch (error) {
    throw new Error(`Tarnel Cloud credential response is invalid: ${error instanceof Error ? error.message : String(error)}`);
  }
  const { credentials, compatibilityDefaults } = validateCredentials(
    raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {});
  // The two keys are never logged, only whether they are there.
  log('info', 'tarnel-cloud-credentials', `credentials received payload=${JSON.stringify({
    llmBaseUrl: credentials.llmBaseUrl, llmModel: credentials.llmModel, llmContextTokens: credentials.llmContextTokens,
    llmTimeoutSeconds: credentials.llmTimeoutSeconds, llmRetryCount: credentials.llmRetryCount,
    llmApiKeyPresent: Boolean(credentials.llmApiKey), asrBaseUrl: credentials.asrBaseUrl, asrModel: credentials.asrModel,
    asrTimeoutSeconds: credentials.asrTimeoutSeconds, asrRetryCount: credentials.asrRetryCount,
    asrApiKeyPresent: Boolean(credentials.asrApiKey), candidateMaxPerHour: credentials.candidateMaxPerHour,
    compatibilityDefaults,
  })}`);
  return credentials;
}

// ---- command wrappers of the publishing pages --------------------------------

export const publishingCommands = {
  loadState: () => invoke('load_publishing_state'),
  saveSettings: (settings: PublishingSettings) => invoke('save_publishing_settings', { settings }),
  prepareClip: (localId: string, clipId: string, accessToken: string) =>
    invoke('prepare_project_publishing_clip', {
      request: accessToken ? { localId, clipId, authContext: { accessToken } } : { localId, clipId },
    }),
  sha256: (path: string) => invoke('compute_file_sha256', { path }),
  uploadToSignedUrl: (path: string, upload: Pick<MediaUpload, 'url' | 'method' | 'headers'>) =>
    invoke('upload_file_to_signed_url', { path, url: upload.url, method: upload.method, headers: upload.headers }),
  openExternal: (url: string) => invoke('open_external_url', { url }),
  disconnectYoutube: (channelId: string) => invoke('disconnect_youtube', { channelId: channelId || null }),
  reconcileYoutube: (serverUrl: string, accessToken: string) =>
    invoke('reconcile_youtube_publishing_tasks', { serverUrl, accessToken }),
};
