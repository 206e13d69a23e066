import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A stand-in for the library's client: reports its state to each listener
// after subscribing, as the library does, and signs in at once.
const lib = vi.hoisted(() => {
  type Listener = (event: string, session: unknown) => void;
  const made: FakeClient[] = [];
  class FakeClient {
    listeners = new Set<Listener>();
    session: unknown;
    constructor(readonly options: { storageKey: string }) {
      const stored = globalThis.localStorage?.getItem(options.storageKey);
      this.session = stored ? JSON.parse(stored) : null;
      made.push(this);
    }
    onAuthStateChange(listener: Listener) {
      this.listeners.add(listener);
      void Promise.resolve().then(() => listener('INITIAL_SESSION', this.session));
      return { data: { subscription: { unsubscribe: () => this.listeners.delete(listener) } } };
    }
    async getSession() {
      return { data: { session: this.session }, error: null };
    }
    async signInWithPassword({ email }: { email: string }) {
      this.session = { user: { id: 'u-1', email } };
      for (const listener of this.listeners) listener('SIGNED_IN', this.session);
      return { data: { user: null, session: this.session }, error: null };
    }
  }
  return { made, FakeClient };
});
vi.mock('@supabase/auth-js', () => ({ GoTrueClient: lib.FakeClient }));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
let stored: Map<string, string>;

beforeEach(() => {
  vi.resetModules();
  lib.made.length = 0;
  stored = new Map();
  vi.stubGlobal('localStorage', {
    getItem: (key: string) => stored.get(key) ?? null,
    setItem: (key: string, value: string) => void stored.set(key, value),
    removeItem: (key: string) => void stored.delete(key),
  });
});
afterEach(() => vi.unstubAllGlobals());

describe('the authentication client', () => {
  it('with nothing stored answers no session and tells its listeners so once, without loading the library', async () => {
    const client = await import('./client');
    expect(client.isAuthConfigured()).toBe(true);
    const heard: unknown[] = [];
    client.onAuthStateChange((session) => heard.push(session));
    const stopped = vi.fn();
    client.onAuthStateChange(stopped)();
    expect(await client.getSession()).toBeNull();
    expect(await client.currentAccessToken()).toBe('');
    await settle();
    expect(heard).toEqual([null]);
    expect(stopped).not.toHaveBeenCalled();
    expect(lib.made).toHaveLength(0);
  });

  it('a sign-in makes the one client; listeners taken before hear the sign-in but no second "no session"', async () => {
    const client = await import('./client');
    const heard: unknown[] = [];
    const signedIn = vi.fn();
    client.onAuthStateChange((session) => heard.push(session));
    client.onSignedIn(signedIn);
    await settle();
    await client.signInWithPassword('a@example.com', 'secret');
    await settle();
    expect(lib.made).toHaveLength(1);
    expect(lib.made[0].options.storageKey).toBe(client.SESSION_STORAGE_KEY);
    expect(heard).toEqual([null, { user: { id: 'u-1', email: 'a@example.com' } }]);
    expect(signedIn).toHaveBeenCalledTimes(1);
    // Listeners taken now hear the client's own report.
    const later: unknown[] = [];
    client.onAuthStateChange((session) => later.push(session));
    await settle();
    expect(later).toEqual([{ user: { id: 'u-1', email: 'a@example.com' } }]);
    expect((await client.getSession())?.user.id).toBe('u-1');
  });

  it('with a session stored, reads and listeners go to the client, made once', async () => {
    const session = { user: { id: 'u-2' }, access_token: ' token ' };
    const client = await import('./client');
    stored.set(client.SESSION_STORAGE_KEY, JSON.stringify(session));
    const heard: unknown[] = [];
    client.onAuthStateChange((s) => heard.push(s));
    const [read, token] = await Promise.all([client.getSession(), client.currentAccessToken()]);
    await settle();
    expect(read).toEqual(session);
    expect(token).toBe('token');
    expect(heard).toEqual([session]);
    expect(lib.made).toHaveLength(1);
  });
});
