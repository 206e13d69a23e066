// Deep links of the "quorvane" scheme as the workspace reads them, and the
// redaction every logged link goes through.

export const DEEP_LINK_SCHEME = 'quorvane';
export const REDACTED = '<redacted>';

const QUERY_SECRETS = ['code', 'access_token', 'refresh_token', 'id_token', 'token', 'ba_token'];
const FALLBACK_SECRETS = /(^|[?&#])(code|access_token|refresh_token|id_token)=[^&#]*/g;

function parse(link: string): URL | null {
  try {
    return new URL(link);
  } catch {
    return null;
  }
}

// Secret query values become "<redacted>" (query-encoded as %3Credacted%3E),
// and so do such pairs in the fragment; a link that doesn't parse is
// redacted as text.
export function redactLink(link: string): string {
  const url = parse(link);
  if (!url) return link.replace(FALLBACK_SECRETS, `$1$2=${REDACTED}`);
  for (const name of QUERY_SECRETS) {
    if (url.searchParams.has(name)) url.searchParams.set(name, REDACTED);
  }
  if (url.hash.length > 1) {
    const pairs = url.hash.slice(1).split('&').map((pair) => {
      const eq = pair.indexOf('=');
      return eq > 0 && QUERY_SECRETS.includes(pair.slice(0, eq)) ? `${pair.slice(0, eq)}=${REDACTED}` : pair;
    });
    return `${url.href.slice(0, url.href.indexOf('#'))}#${pairs.join('&')}`;
  }
  return url.href;
}

export type LinkFacts = { scheme: string; host: string; path: string };

export function linkFacts(link: string): LinkFacts {
  const url = parse(link);
  if (!url) return { scheme: '<invalid>', host: '<invalid>', path: '<invalid>' };
  return {
    scheme: url.protocol.replace(/:$/, '') || '<unknown>',
    host: url.hostname || '<empty>',
    path: url.pathname || '<empty>',
  };
}

// 32-bit FNV-1a over the code's UTF-16 units, unsigned hex; '' without a code.
export function codeFingerprint(link: string): string {
  const code = parse(link)?.searchParams.get('code');
  if (!code) return '';
  let hash = 2166136261;
  for (let i = 0; i < code.length; i += 1) {
    hash ^= code.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16);
}

export type SocialConnected = { platform: string; connected: boolean; accountCount: number; error: string };

export type DeepLink =
  | { kind: 'auth-callback'; url: URL }
  | { kind: 'social'; detail: SocialConnected }
  | { kind: 'other' };

export function classifyLink(link: string): DeepLink {
  const url = parse(link);
  if (!url || url.protocol !== `${DEEP_LINK_SCHEME}:`) return { kind: 'other' };
  if (url.hostname === 'auth' && url.pathname === '/callback') return { kind: 'auth-callback', url };
  const platform = url.searchParams.get('platform');
  if (url.hostname === 'social-accounts' && url.pathname === '/connected' && platform) {
    const count = Number(url.searchParams.get('accountCount'));
    return {
      kind: 'social',
      detail: {
        platform,
        connected: url.searchParams.get('connected') === '1',
        accountCount: Number.isFinite(count) ? count : 0,
        error: url.searchParams.get('connectError') ?? '',
      },
    };
  }
  return { kind: 'other' };
}

// The notice text for a sign-in callback that failed, by what went wrong.
export function callbackErrorText(displayText: string): string {
  const text = displayText.toLowerCase();
  if (['pkce', 'code verifier', 'auth code', 'callback'].some((n) => text.includes(n))) {
    return 'We could not complete sign-in from the browser. Close the browser window, return to Quorvane, and try signing in again.';
  }
  if (['failed to fetch', 'network', 'timeout', 'request failed'].some((n) => text.includes(n))) {
    return 'We could not reach Quorvane right now. Check your connection and try signing in again.';
  }
  return 'We could not complete sign-in. Please close the browser window and try again.';
}
