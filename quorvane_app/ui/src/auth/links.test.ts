import { describe, expect, it } from 'vitest';
import { callbackErrorText, classifyLink, codeFingerprint, linkFacts, redactLink } from './links';

describe('redacted links', () => {
  it.each([
    ['quorvane://auth/callback?code=abc123&state=x', 'quorvane://auth/callback?code=%3Credacted%3E&state=x'],
    ['quorvane://auth/callback?state=x#access_token=t1&refresh_token=r1&type=bearer',
      'quorvane://auth/callback?state=x#access_token=<redacted>&refresh_token=<redacted>&type=bearer'],
    ['https://example.com/p?token=a&ba_token=b&id_token=c&keep=1',
      'https://example.com/p?token=%3Credacted%3E&ba_token=%3Credacted%3E&id_token=%3Credacted%3E&keep=1'],
    ['https://quorvane.app/auth/callback?client=desktop&scheme=quorvane', 'https://quorvane.app/auth/callback?client=desktop&scheme=quorvane'],
    // Not a URL: redacted as text, the four sign-in names only.
    ['not a url?code=abc&token=t&refresh_token=r', 'not a url?code=<redacted>&token=t&refresh_token=<redacted>'],
  ])('%s', (link, redacted) => expect(redactLink(link)).toBe(redacted));
});

describe('link facts and classification', () => {
  it.each([
    ['quorvane://auth/callback?code=1', { scheme: 'quorvane', host: 'auth', path: '/callback' }],
    ['https://example.com', { scheme: 'https', host: 'example.com', path: '/' }],
    ['quorvane:', { scheme: 'quorvane', host: '<empty>', path: '<empty>' }],
    ['::nope', { scheme: '<invalid>', host: '<invalid>', path: '<invalid>' }],
  ])('%s', (link, facts) => expect(linkFacts(link)).toEqual(facts));

  it('reads social connections and sign-in callbacks, and nothing else', () => {
    expect(classifyLink('quorvane://social-accounts/connected?platform=youtube&connected=1&accountCount=2')).toEqual({
      kind: 'social', detail: { platform: 'youtube', connected: true, accountCount: 2, error: '' },
    });
    expect(classifyLink('quorvane://social-accounts/connected?platform=tiktok&connected=0&accountCount=x&connectError=denied')).toEqual({
      kind: 'social', detail: { platform: 'tiktok', connected: false, accountCount: 0, error: 'denied' },
    });
    expect(classifyLink('quorvane://social-accounts/connected?connected=1').kind).toBe('other');
    expect(classifyLink('quorvane://auth/callback?code=1').kind).toBe('auth-callback');
    expect(classifyLink('https://auth/callback?code=1').kind).toBe('other');
    expect(classifyLink('quorvane://auth/other?code=1').kind).toBe('other');
  });
});

describe('code fingerprint (FNV-1a over UTF-16 units)', () => {
  it.each([
    ['quorvane://auth/callback?code=abc', '1a47e90b'],
    ['quorvane://auth/callback?code=a', 'e40c292c'],
    ['quorvane://auth/callback?code=%C3%A9', '6c0b6c44'],   // one unit 0xe9, not the two UTF-8 bytes (1e9de8c1)
    ['quorvane://auth/callback?code=%F0%9F%98%80', 'cb31c4b8'], // a surrogate pair: two units
    ['quorvane://auth/callback', ''],
    ['::nope', ''],
  ])('%s -> %j', (link, hash) => expect(codeFingerprint(link)).toBe(hash));
});

describe('callback failure notice', () => {
  it.each([
    ['invalid request: both auth code and code verifier should be non-empty', 'We could not complete sign-in from the browser. Close the browser window, return to Quorvane, and try signing in again.'],
    ['PKCE flow failed', 'We could not complete sign-in from the browser. Close the browser window, return to Quorvane, and try signing in again.'],
    ['TypeError: Failed to fetch', 'We could not reach Quorvane right now. Check your connection and try signing in again.'],
    ['boom', 'We could not complete sign-in. Please close the browser window and try again.'],
  ])('%s', (error, text) => expect(callbackErrorText(error)).toBe(text));
});
