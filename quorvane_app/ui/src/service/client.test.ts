// The service client against a real HTTP server on 127.0.0.1 that records
// each request and answers from a per-test function.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import {
  accountBaseUrl, checkEmailStatus, fetchCloudCredentials, listAllTargets, listPosts, listSocialAccounts, listTargets,
  metricHistoryLimit, postMetricHistory, refreshMetrics, reportActivity, startConnection, updateProfile, validateCredentials,
} from './client';

type Seen = { method: string; url: string; headers: http.IncomingHttpHeaders; body: string };
type Reply = { status?: number; body?: unknown };
let seen: Seen[] = [];
let answer: (req: Seen) => Reply = () => ({ body: {} });
let server: http.Server;
let base = '';

beforeAll(async () => {
  server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const entry = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body };
      seen.push(entry);
      const reply = answer(entry);
      const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? null);
      res.writeHead(reply.status ?? 200, { 'Content-Type': 'application/json' }).end(text);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  seen = [];
  answer = () => ({ body: {} });
});

const token = (value: string) => async () => value;

// An address where nothing listens any more.
async function closedAddress(): Promise<string> {
  const probe = http.createServer();
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = (probe.address() as AddressInfo).port;
  await new Promise<void>((resolve) => probe.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}

describe('publishing request routine', () => {
  it('one trailing slash goes; a second one stays', async () => {
    await listSocialAccounts({ baseUrl: `${base}/`, token: 't' }, 'youtube');
    await listSocialAccounts({ baseUrl: `${base}//`, token: 't' });
    expect(seen.map((s) => s.url)).toEqual(['/v1/quorvane/social-accounts?platform=youtube', '//v1/quorvane/social-accounts']);
  });

  it('sends JSON only with a body and the bearer token over any caller header', async () => {
    await startConnection({ baseUrl: base, token: 'tok' }, 'tiktok');
    await listSocialAccounts({ baseUrl: base, token: 'tok' });
    expect(seen[0].headers['content-type']).toBe('application/json');
    expect(seen[0].headers.authorization).toBe('Bearer tok');
    expect(JSON.parse(seen[0].body)).toEqual({ platform: 'tiktok', returnTo: 'quorvane://social-accounts/connected' });
    expect(seen[1].headers['content-type']).toBeUndefined();
  });

  it('a failed status becomes "HTTP <status>: <body>"', async () => {
    answer = () => ({ status: 503, body: 'maintenance' });
    await expect(listSocialAccounts({ baseUrl: base, token: 't' })).rejects.toThrow('HTTP 503: maintenance');
    await expect(listPosts({ baseUrl: base, token: 't' })).rejects.toThrow('HTTP 503: maintenance');
    await expect(refreshMetrics({ baseUrl: base, token: 't' })).rejects.toThrow(
      'Unable to refresh publishing metrics (HTTP 503): maintenance');
  });

  it('query keys keep their order and leave unset filters out', async () => {
    await listTargets({ baseUrl: base, token: 't' }, { status: 'scheduled', platform: 'youtube', timeTo: '2026-01-02' });
    await listPosts({ baseUrl: base, token: 't' }, { platform: 'all', sourceClipId: 'c 1', includeMetrics: false });
    await listPosts({ baseUrl: base, token: 't' }, { platform: 'youtube' });
    expect(seen.map((s) => s.url)).toEqual([
      '/v1/quorvane/publishing/targets?platform=youtube&status=scheduled&timeTo=2026-01-02&limit=100&offset=0',
      '/v1/quorvane/publishing/posts?sourceClipId=c+1&includeMetrics=false&limit=100&offset=0',
      '/v1/quorvane/publishing/posts?platform=youtube&includeMetrics=true&limit=100&offset=0',
    ]);
  });

  it.each([[0, 1], [50, 30], [undefined, 30], [7.9, 7]])('metric history for %s asks for limit %s', async (count, limit) => {
    await postMetricHistory({ baseUrl: base, token: 't' }, 'p/1', count);
    expect(metricHistoryLimit(count)).toBe(limit);
    expect(seen[0].url).toBe(`/v1/quorvane/publishing/analytics/posts/p%2F1/metrics?limit=${limit}`);
  });
});

describe('listing every target', () => {
  const pages = (total: number, delivered: number) => (req: Seen): Reply => {
    const offset = Number(new URL(req.url, base).searchParams.get('offset'));
    const count = Math.max(0, Math.min(200, delivered - offset));
    return { body: { total, targets: Array.from({ length: count }, (_, i) => ({ id: `t${offset + i}` })) } };
  };

  it('pages of 200 until the total', async () => {
    answer = pages(450, 450);
    const all = await listAllTargets({ baseUrl: base, token: 't' }, { platform: 'youtube' });
    expect(all).toHaveLength(450);
    expect(seen.map((s) => new URL(s.url, base).search)).toEqual([
      '?platform=youtube&limit=200&offset=0', '?platform=youtube&limit=200&offset=200', '?platform=youtube&limit=200&offset=400',
    ]);
  });

  it('stops at the first empty page when the total overstates', async () => {
    answer = pages(1000, 250);
    expect(await listAllTargets({ baseUrl: base, token: 't' })).toHaveLength(250);
    expect(seen).toHaveLength(3);
  });
});

describe('account calls', () => {
  it.each([
    [' example.com/// ', 'http://example.com'],
    ['https://example.com/', 'https://example.com'],
    ['http://h:1', 'http://h:1'],
    ['', ''],
  ])('base %j -> %j', (input, output) => expect(accountBaseUrl(input)).toBe(output));

  it('without a session nothing is sent', async () => {
    const report = { occurredAt: 'x', clientPlatform: 'windows', clientArch: 'x86_64', clientVersion: '1', buildChannel: 'prod' } as const;
    expect(await reportActivity(base, token(''), report)).toBe(false);
    await expect(updateProfile(base, token(''), 'Ada')).rejects.toThrow('Not signed in');
    expect(seen).toEqual([]);
    expect(await reportActivity(`${base}//`, token('tok'), report)).toBe(true);
    expect(seen[0]).toMatchObject({ method: 'POST', url: '/auth/activity', body: JSON.stringify(report) });
    expect(seen[0].headers.authorization).toBe('Bearer tok');
  });

  it('failures carry the method, status and body', async () => {
    answer = () => ({ status: 409, body: 'taken' });
    await expect(updateProfile(base, token('tok'), null)).rejects.toThrow(
      'Request failed method=PATCH endpoint_configured=true status=409: taken');
    expect(JSON.parse(seen[0].body)).toEqual({ displayName: null });
    await expect(checkEmailStatus(await closedAddress(), 'a@b.co')).rejects.toThrow(
      /^send request failed method=POST endpoint_configured=true configured_timeout_seconds=browser-default error_name=TypeError error=fetch failed cause=Error: connect ECONNREFUSED/);
  });

  it('the e-mail status check carries no token', async () => {
    answer = () => ({ body: { registered: true, source: 'auth' } });
    expect(await checkEmailStatus(base, 'a@b.co')).toEqual({ registered: true, source: 'auth' });
    expect(seen[0].headers.authorization).toBeUndefined();
    expect(seen[0].url).toBe('/auth/email-status');
  });
});

describe('Tarnel Cloud credentials', () => {
  const complete = {
    llmBaseUrl: 'https://llm', llmApiKey: 'k1', llmModel: 'm', asrBaseUrl: 'https://asr', asrApiKey: 'k2', asrModel: 'w',
  };

  it.each<[string, Record<string, unknown>, Record<string, unknown> | string]>([
    ['defaults fill absent numbers', complete,
      { llmContextTokens: 65536, llmTimeoutSeconds: 1800, llmRetryCount: 2, asrTimeoutSeconds: 3600, asrRetryCount: 2, candidateMaxPerHour: 30 }],
    ['snake case digits above the cap are lowered', { ...complete, llm_context_tokens: '70000' }, { llmContextTokens: 65536 }],
    ['too few context tokens', { ...complete, llm_context_tokens: '20000' }, 'Tarnel Cloud credential response has invalid llmContextTokens'],
    ['camel case wins over snake case', { ...complete, llmRetryCount: 3, llm_retry_count: 9 }, { llmRetryCount: 3 }],
    ['first number out of range', { ...complete, asrTimeoutSeconds: 5, candidateMaxPerHour: 500 }, 'Tarnel Cloud credential response has invalid asrTimeoutSeconds'],
    ['fraction', { ...complete, candidateMaxPerHour: 2.5 }, 'Tarnel Cloud credential response has invalid candidateMaxPerHour'],
    ['missing texts in order', { ...complete, asrApiKey: ' ', llmModel: undefined },
      'Tarnel Cloud credential response is missing llmModel, asrApiKey'],
    ['snake case texts', { llm_base_url: 'u', llm_api_key: 'k', llm_model: 'm', asr_base_url: 'u', asr_api_key: 'k', asr_model: 'w' },
      { llmModel: 'm', asrModel: 'w' }],
  ])('%s', (_name, raw, expected) => {
    if (typeof expected === 'string') expect(() => validateCredentials(raw)).toThrow(expected);
    else expect(validateCredentials(raw).credentials).toMatchObject(expected);
  });

  it('names the numbers absent under both names as compatibility defaults', () => {
    expect(validateCredentials({ ...complete, llm_retry_count: null, candidateMaxPerHour: 5 }).compatibilityDefaults)
      .toEqual(['llmContextTokens', 'llmTimeoutSeconds', 'asrTimeoutSeconds', 'asrRetryCount']);
  });

  it('fetches with the bearer token and reports each failure in its words', async () => {
    await expect(fetchCloudCredentials(null, token('t'))).rejects.toThrow('Quorvane settings are not loaded');
    await expect(fetchCloudCredentials({ serverUrl: base }, token(''))).rejects.toThrow('Please sign in before using clip features');
    await expect(fetchCloudCredentials({ serverUrl: '  ' }, token('t'))).rejects.toThrow('Server URL is required for Tarnel Cloud');
    answer = () => ({ status: 401, body: 'expired' });
    await expect(fetchCloudCredentials({ serverUrl: `${base}/` }, token('t'))).rejects.toThrow(
      'Tarnel Cloud credential request failed (401): expired');
    answer = () => ({ body: '<html>' });
    await expect(fetchCloudCredentials({ serverUrl: base }, token('t'))).rejects.toThrow(/^Tarnel Cloud credential response is invalid: /);
    await expect(fetchCloudCredentials({ serverUrl: await closedAddress() }, token('t'))).rejects.toThrow(
      'Unable to reach Tarnel Cloud credential service: fetch failed');
    answer = () => ({ body: complete });
    expect(await fetchCloudCredentials({ serverUrl: base }, token('t'))).toMatchObject(complete);
    expect(seen.at(-1)).toMatchObject({ url: '/v1/quorvane/inference/tarnel-cloud-credentials' });
    expect(seen.at(-1)?.headers).toMatchObject({ authorization: 'Bearer t', 'cache-control': 'no-store' });
  });
});
