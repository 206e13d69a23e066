// The one authentication client of the page (PKCE, persisted session,
// automatic refresh, never a session read from the page's address) and the
// operations the pages use. Without a public client key nothing is
// configured: sign-in operations fail and the session read answers none.
//
// Not here: what a completed sign-in does to the workspace (Workspace.tsx)
// and the page's rules (rules.ts).
import { GoTrueClient, type Session } from '@supabase/auth-js';
import { invoke, isDesktopShell } from '../bridge/shell';

export type { Session };

export const AUTH_PROJECT_URL: string = (import.meta.env.VITE_QUORVANE_AUTH_URL ?? '').trim().replace(/\/+$/, '');
export const AUTH_PUBLIC_KEY: string = (import.meta.env.VITE_QUORVANE_AUTH_PUBLIC_KEY ?? '').trim();
export const AUTH_REDIRECT_URL: string = (import.meta.env.VITE_QUORVANE_AUTH_REDIRECT_URL ?? '').trim() || 'quorvane://auth/callback';
export const NOT_CONFIGURED = 'Supabase is not configured';
// The session and the PKCE verifier live here, so a sign-in started in the
// browser can be finished when the deep link comes back.
export const SESSION_STORAGE_KEY = 'quorvane.auth-session.v1';

let client: GoTrueClient | null = null;

export function isAuthConfigured(): boolean {
  return Boolean(AUTH_PROJECT_URL && AUTH_PUBLIC_KEY);
}

function auth(): GoTrueClient {
  if (!isAuthConfigured()) throw new Error(NOT_CONFIGURED);
  if (!client) {
    client = new GoTrueClient({
      url: `${AUTH_PROJECT_URL}/auth/v1`,
      headers: { apikey: AUTH_PUBLIC_KEY, Authorization: `Bearer ${AUTH_PUBLIC_KEY}` },
      storageKey: SESSION_STORAGE_KEY,
      flowType: 'pkce',
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    });
  }
  return client;
}

export async function getSession(): Promise<Session | null> {
  if (!isAuthConfigured()) return null;
  const { data, error } = await auth().getSession();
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
  const { data, error } = await auth().signInWithOAuth({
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
  const { data, error } = await auth().signUp({ email, password, options: { emailRedirectTo: AUTH_REDIRECT_URL } });
  if (error) throw error;
  return data;
}

export async function resendSignup(email: string): Promise<{ messageId?: string | null }> {
  const { data, error } = await auth().resend({ type: 'signup', email, options: { emailRedirectTo: AUTH_REDIRECT_URL } });
  if (error) throw error;
  return data ?? {};
}

export async function signInWithPassword(email: string, password: string): Promise<SignUpAnswer> {
  const { data, error } = await auth().signInWithPassword({ email, password });
  if (error) throw error;
  return data;
}

export async function resetPassword(email: string): Promise<void> {
  const { error } = await auth().resetPasswordForEmail(email, { redirectTo: AUTH_REDIRECT_URL });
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
  const { data, error } = await auth().exchangeCodeForSession(code);
  if (error) throw error;
  const session = data.session;
  if (typeof window !== 'undefined' && url.protocol === window.location.protocol && url.pathname === window.location.pathname) {
    window.history.replaceState(null, '', '/');
  }
  return session;
}

export async function signOut(): Promise<void> {
  const { error } = await auth().signOut();
  if (error) throw error;
}

export function onAuthStateChange(callback: (session: Session | null) => void): () => void {
  if (!isAuthConfigured()) return () => {};
  const { data } = auth().onAuthStateChange((_event, session) => callback(session));
  return () => data.subscription.unsubscribe();
}

export function onSignedIn(callback: () => void): () => void {
  if (!isAuthConfigured()) return () => {};
  const { data } = auth().onAuthStateChange((event) => {
    if (event === 'SIGNED_IN') callback();
  });
  return () => data.subscription.unsubscribe();
}
