import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Session } from './client';
import { activityReport, answerAccessTokenRequest, createDeepLinkHandler, platformText, startActivityHeartbeat } from './duties';

type Line = [string, string, string];

function harness(exchange: (link: string) => Promise<Session | null>) {
  const lines: Line[] = [];
  let mark: string | null = null;
  const completed: string[] = [];
  const social: unknown[] = [];
  const failures: string[] = [];
  const exchanged: string[] = [];
  const handle = createDeepLinkHandler({
    exchange: (link) => {
      exchanged.push(link);
      return exchange(link);
    },
    complete: async (email) => void completed.push(email),
    dispatchSocial: (detail) => void social.push(detail),
    mark: { get: () => mark, set: (v) => void (mark = v) },
    onCallbackFailed: (_error, text) => void failures.push(text),
    log: (level, source, message) => void lines.push([level, source, message]),
  });
  return { handle, lines, completed, social, failures, exchanged, messages: () => lines.map((l) => l[2]) };
}

const session = (email: string | null, id = 'user-1') => ({ access_token: 't', user: { id, email } }) as unknown as Session;

describe('deep-link routing', () => {
  it('exchanges one sign-in code once, however often it arrives, and never logs the code', async () => {
    const h = harness(async () => session('alice@example.com'));
    const link = 'quorvane://auth/callback?code=secret-code-1';
    await Promise.all([h.handle(link), h.handle(link)]);
    expect(h.exchanged).toEqual([link]);
    expect(h.completed).toEqual(['alice@example.com']);
    expect(h.messages()).toContain('deep link auth callback ignored: already handled');
    expect(h.messages()).toContain('deep link candidate received scheme=quorvane host=auth path=/callback url=quorvane://auth/callback?code=%3Credacted%3E');
    expect(h.messages().join('\n')).not.toContain('secret-code-1');
    // A new code is a new sign-in.
    await h.handle('quorvane://auth/callback?code=secret-code-2');
    expect(h.exchanged).toHaveLength(2);
  });

  it('completes a session without e-mail under a placeholder address of the user id', async () => {
    const h = harness(async () => session(null, 'u-42'));
    await h.handle('quorvane://auth/callback?code=c');
    expect(h.completed).toEqual(['u-42@users.quorvane.local']);
  });

  it('dispatches social connections and ignores foreign links', async () => {
    const h = harness(async () => null);
    await h.handle('quorvane://social-accounts/connected?platform=youtube&connected=1&accountCount=2');
    await h.handle('quorvane://social-accounts/connected?connected=1');
    await h.handle('https://example.com/auth/callback?code=1');
    expect(h.social).toEqual([{ platform: 'youtube', connected: true, accountCount: 2, error: '' }]);
    expect(h.lines.filter((l) => l[0] === 'warn').map((l) => l[2])).toEqual([
      'deep link ignored scheme=quorvane expected_scheme=quorvane host=social-accounts path=/connected',
      'deep link ignored scheme=https expected_scheme=quorvane host=example.com path=/auth/callback',
    ]);
    expect(h.exchanged).toEqual([]);
  });

  it('a failed exchange shows the callback notice and keeps the mark', async () => {
    const h = harness(async () => {
      throw new Error('invalid request: both auth code and code verifier should be non-empty');
    });
    await h.handle('quorvane://auth/callback?code=c');
    await h.handle('quorvane://auth/callback?code=c');
    expect(h.failures).toEqual([
      'We could not complete sign-in from the browser. Close the browser window, return to Quorvane, and try signing in again.',
    ]);
    expect(h.lines).toContainEqual(['error', 'frontend', 'deep link auth callback failed']);
  });
});

describe('access-token answers', () => {
  it.each([
    ['signed out', ' r1 ', async () => '', [{ requestId: 'r1', accessToken: null }]],
    ['signed in', 'r2', async () => ' tok ', [{ requestId: 'r2', accessToken: 'tok' }]],
    ['blank id', '  ', async () => 'tok', []],
  ])('%s', async (_name, requestId, token, answers) => {
    const calls: unknown[] = [];
    await answerAccessTokenRequest({ requestId }, token, async (_cmd: string, args?: unknown) => void calls.push(args), () => {});
    expect(calls).toEqual(answers);
  });

  it('a failed answer is repeated once without a token', async () => {
    const calls: unknown[] = [];
    const lines: string[] = [];
    const invoke = async (_cmd: string, args: Record<string, any> = {}) => {
      calls.push(args);
      throw new Error('bridge down');
    };
    await answerAccessTokenRequest({ requestId: 'r' }, async () => 'tok', invoke, (_l, _s, m) => void lines.push(m));
    expect(calls).toEqual([{ requestId: 'r', accessToken: 'tok' }, { requestId: 'r', accessToken: null }]);
    expect(lines).toEqual(['access-token-request handler failed']);
  });
});

describe('activity heartbeat', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['MacIntel', '', 'darwin-aarch64', 'macos', 'aarch64'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', 'windows-x86_64', 'windows', 'x86_64'],
  ])('platform %s', (platform, agent, text, clientPlatform, clientArch) => {
    expect(platformText(platform, agent)).toBe(text);
    expect(activityReport(new Date(0), text, '1.2.3')).toEqual({
      occurredAt: '1970-01-01T00:00:00.000Z', clientPlatform, clientArch, clientVersion: '1.2.3', buildChannel: 'prod',
    });
  });

  it('reports when idle, every five minutes, on becoming visible and after sign-in, only while visible', async () => {
    vi.useFakeTimers();
    let visible = true;
    let reports = 0;
    let onVisible = () => {};
    let onSignedIn = () => {};
    const stop = startActivityHeartbeat({
      report: async () => void (reports += 1),
      isVisible: () => visible,
      onVisible: (l) => ((onVisible = l), () => {}),
      onSignedIn: (l) => ((onSignedIn = l), () => {}),
      onFailure: () => {},
    });
    await vi.advanceTimersByTimeAsync(800);
    expect(reports).toBe(1);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(reports).toBe(2);
    onSignedIn();
    expect(reports).toBe(2);   // on the next turn, not inside the auth event
    await vi.advanceTimersByTimeAsync(0);
    expect(reports).toBe(3);
    visible = false;
    await vi.advanceTimersByTimeAsync(300_000);
    expect(reports).toBe(3);
    visible = true;
    onVisible();
    expect(reports).toBe(4);
    stop();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(reports).toBe(4);
  });
});
