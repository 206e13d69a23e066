// The one authentication client of the page (PKCE, persisted session,
// automatic refresh, never a session read from the page's address) and the
// operations the pages use. Without a public client key nothing is
// configured: sign-in operations fail and the session read answers none.
//
// The client's library is loaded with the first operation that needs it: a
// sign-in step, or a session read while a session is stored. With nothing
// stored there is no session to read or refresh, so the first screen of a
// signed-out workspace goes without it.
//
// Not here: what a completed sign-in does to the workspace (Workspace.tsx)
// and the page's rules (rules.ts).
import type { AuthChangeEvent, GoTrueClient, Session } from '@supabase/auth-js';
import { invoke, isDesktopShell } from '../bridge/shell';

export type { Session };

export const AUTH_PROJECT_URL: string = (import.meta.env.VITE_QUORVANE_AUTH_URL ?? '').trim().replace(/\/+$/, '');
export const AUTH_PUBLIC_KEY: string = (import.meta.env.VITE_QUORVANE_AUTH_PUBLIC_KEY ?? '').trim();
export const AUTH_REDIRECT_URL: string = (import.meta.env.VITE_QUORVANE_AUTH_REDIRECT_URL ?? '').trim() || 'quorvane://auth/callback';
export const NOT_CONFIGURED = 'Supabase is not configured';
// The session and the PKCE verifier live here, so a sign-in started in the
// browser can be finished when the deep link comes back.
export const SESSION_STORAGE_KEY = 'quorvane.auth-session.v1';

type Listener = (event: AuthChangeEvent, session: Session | null) => void;
// A state listener taken before the client exists. `reported` says it was
// told "no session" already, so the client's first report is passed on only
// when it says otherwise.
type Waiting = { listener: Listener; reported: boolean; stop: (() => void) | null; gone: boolean };

let client: GoTrueClient | null = null;
let loading: Promise<GoTrueClient> | null = null;
const waiting = new Set<Waiting>();

export function isAuthConfigured(): boolean {
  return Boolean(AUTH_PROJECT_URL && AUTH_PUBLIC_KEY);
}

// What the client would find in its storage (it falls back to memory, which
// starts empty, where the page's storage cannot be used).
export function sessionStored(): boolean {
  try {
    return globalThis.localStorage?.getItem(SESSION_STORAGE_KEY) != null;
  } catch {
    return false;
  }
}

function attach(entry: Waiting, to: GoTrueClient): void {
  const { data } = to.onAuthStateChange((event, session) => {
    if (entry.reported && event === 'INITIAL_SESSION') {
      entry.reported = false;
      if (session === null) return;
    }
    entry.listener(event, session);
  });
  entry.stop = () => data.subscription.unsubscribe();
}

function auth(): Promise<GoTrueClient> {
  if (!isAuthConfigured()) return Promise.reject(new Error(NOT_CONFIGURED));
  if (!loading) {
    loading = import('@supabase/auth-js').then(({ GoTrueClient: Client }) => {
      client = new Client({
        url: `${AUTH_PROJECT_URL}/auth/v1`,
        headers: { apikey: AUTH_PUBLIC_KEY, Authorization: `Bearer ${AUTH_PUBLIC_KEY}` },
        storageKey: SESSION_STORAGE_KEY,
        flowType: 'pkce',
        persistSession: true,
        autoRefreshToken: true,
        detectSessionInUrl: false,
      });
      for (const entry of waiting) attach(entry, client);
      waiting.clear();
      return client;
    });
    // A failed load (its chunk unreachable) is tried again by the next call.
    loading.catch(() => { loading = null; });
  }
  return loading;
}

// Listens to the client's state changes; before the client exists, a
// listener hears "no session" as its first report when nothing is stored,
// as the client would tell it, and the client's reports once it is made.
function subscribe(listener: Listener): () => void {
  if (!isAuthConfigured()) return () => {};
  const entry: Waiting = { listener, reported: false, stop: null, gone: false };
  if (client) {
    attach(entry, client);
  } else {
    waiting.add(entry);
    if (sessionStored()) {
      auth().catch(() => {});
    } else {
      entry.reported = true;
      void Promise.resolve().then(() => { if (!entry.gone) listener('INITIAL_SESSION', null); });
    }
  }
  return () => {
    entry.gone = true;
    waiting.delete(entry);
    entry.stop?.();
  };
}

export async function getSession(): Promise<Session | null> {
  if (!isAuthConfigured() || (!client && !sessionStored())) return null;
  const { data, error } = await (await auth()).getSession();
  if (error) throw error;
  return data.session;
}

// The session's access token trimmed, or '' without one (a failed read too).
export async function currentAccessToken(): Promise<string> {
  try {
    return (await getSession())?.access_token?.trim() ?? '';
  } catch {
    return '';
  }
}

// A page of the maker's website, outside the UI.
export function openOutside(url: string): void {
  if (isDesktopShell()) void invoke('open_external_url', { url }).catch(() => {});
  else window.open(url, '_blank', 'noopener');
}

export async function signInWithGoogle(): Promise<void> {
  const { data, error } = await (await auth()).signInWithOAuth({
    provider: 'google',
    options: { redirectTo: AUTH_REDIRECT_URL, skipBrowserRedirect: true },
  });
  if (error) throw error;
  if (!data?.url) throw new Error('Google sign-in did not return an authorization URL');
  if (isDesktopShell()) await invoke('open_external_url', { url: data.url });
  else window.location.assign(data.url);
}

type SignUpAnswer = { user: Session['user'] | null; session: Session | null };

export async function signUp(email: string, password: string): Promise<SignUpAnswer> {
  const { data, error } = await (await auth()).signUp({ email, password, options: { emailRedirectTo: AUTH_REDIRECT_URL } });
  if (error) throw error;
  return data;
}

export async function resendSignup(email: string): Promise<{ messageId?: string | null }> {
  const { data, error } = await (await auth()).resend({ type: 'signup', email, options: { emailRedirectTo: AUTH_REDIRECT_URL } });
  if (error) throw error;
  return data ?? {};
}

export async function signInWithPassword(email: string, password: string): Promise<SignUpAnswer> {
  const { data, error } = await (await auth()).signInWithPassword({ email, password });
  if (error) throw error;
  return data;
}

export async function resetPassword(email: string): Promise<void> {
  const { error } = await (await auth()).resetPasswordForEmail(email, { redirectTo: AUTH_REDIRECT_URL });
  if (error) throw error;
}

// Exchanges the link's `code` for a session; none without a code. When the
// link is this page's own address, the address becomes "/" so the code is
// not left in the history.
export async function exchangeCode(link: string): Promise<Session | null> {
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return null;
  }
  const code = url.searchParams.get('code');
  if (!code) return null;
  const { data, error } = await (await auth()).exchangeCodeForSession(code);
  if (error) throw error;
  const session = data.session;
  if (typeof window !== 'undefined' && url.protocol === window.location.protocol && url.pathname === window.location.pathname) {
    window.history.replaceState(null, '', '/');
  }
  return session;
}

export async function signOut(): Promise<void> {
  const { error } = await (await auth()).signOut();
  if (error) throw error;
}

export function onAuthStateChange(callback: (session: Session | null) => void): () => void {
  return subscribe((_event, session) => callback(session));
}

export function onSignedIn(callback: () => void): () => void {
  return subscribe((event) => {
    if (event === 'SIGNED_IN') callback();
  });
}
