import { afterEach, describe, expect, it, vi } from 'vitest';
import { assetUrl, invoke, isDesktopShell, listen, log, once, playbackUrl, type ShellObject } from './shell';

type Call = { cmd: string; args: Record<string, unknown> };

// A stand-in for the object the host injects: records calls, lets the test
// fire events at the registered callbacks.
function fakeShell(answer: (call: Call) => Promise<unknown> = async () => 1) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (message: unknown) => void>();
  let next = 1;
  const shell: ShellObject = {
    invoke: (cmd, args) => {
      calls.push({ cmd, args });
      return answer({ cmd, args });
    },
    registerCallback: (handler) => {
      callbacks.set(next, handler);
      return next++;
    },
    unregisterCallback: (id) => callbacks.delete(id),
    assetBase: 'asset://localhost/',
  };
  vi.stubGlobal('window', { __QUORVANE__: shell });
  const fire = (payload: unknown) => [...callbacks.values()].forEach((cb) => cb({ event: 'e', id: 1, payload }));
  return { calls, callbacks, fire };
}

afterEach(() => vi.unstubAllGlobals());

describe('preview mode (plain browser)', () => {
  it('invokes nothing and registers no listener', async () => {
    vi.stubGlobal('window', {});
    expect(isDesktopShell()).toBe(false);
    expect(await invoke('load_config')).toBeUndefined();
    const unlisten = await listen('task-progress', () => {});
    expect(() => unlisten()).not.toThrow();
    expect(() => log('info', 'frontend', 'x')).not.toThrow();
    expect(assetUrl('/home/u/a.png')).toBe('/home/u/a.png');
  });
});

describe('inside the shell', () => {
  it('passes the error text of a failed command unchanged', async () => {
    fakeShell(async () => {
      throw 'Select a valid video file';
    });
    await expect(invoke('start_task', { request: { sourceVideoPath: '' }, authContext: { accessToken: '' } })).rejects.toBe('Select a valid video file');
  });

  it('listen registers its event and handler, and unlisten removes both sides once', async () => {
    const { calls, callbacks, fire } = fakeShell(async ({ cmd }) => (cmd === 'plugin:event|listen' ? 7 : null));
    const seen: unknown[] = [];
    const unlisten = await listen<number>('task-progress', (m) => seen.push(m.payload));
    expect(calls[0]).toEqual({
      cmd: 'plugin:event|listen',
      args: { event: 'task-progress', handler: 1 },
    });
    fire(42);
    unlisten();
    unlisten();
    fire(43);
    expect(seen).toEqual([42]);
    expect(callbacks.size).toBe(0);
    expect(calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toEqual([
      { cmd: 'plugin:event|unlisten', args: { eventId: 7 } },
    ]);
  });

  it('a failed registration leaves no callback behind', async () => {
    const { callbacks } = fakeShell(async () => {
      throw 'Command plugin:event|listen not allowed by ACL';
    });
    await expect(listen('x', () => {})).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    expect(callbacks.size).toBe(0);
  });

  it('once delivers only the first event', async () => {
    const { fire } = fakeShell();
    const seen: unknown[] = [];
    await once('deep-link://new-url', (m) => seen.push(m.payload));
    fire(['quorvane://a']);
    fire(['quorvane://b']);
    expect(seen).toEqual([['quorvane://a']]);
  });

  it('log never fails its caller', async () => {
    const { calls } = fakeShell(async () => {
      throw 'bridge down';
    });
    expect(() => log('warn', '', 'listener not ready')).not.toThrow();
    await Promise.resolve();
    expect(calls[0].args).toEqual({
      request: { level: 'warn', source: 'frontend', message: 'listener not ready', detail: null },
    });
    vi.stubGlobal('window', {
      __QUORVANE__: {
        invoke: () => {
          throw new Error('sync throw');
        },
      },
    });
    expect(() => log('error', 'auth', 'x', 'd')).not.toThrow();
  });

  it('asset URLs', () => {
    fakeShell();
    const cases = [
      { path: '/home/u/.local/share/Quorvane/t/a b.jpg', want: 'asset://localhost/%2Fhome%2Fu%2F.local%2Fshare%2FQuorvane%2Ft%2Fa%20b.jpg' },
      { path: 'http://127.0.0.1:4321/media/tok', want: 'http://127.0.0.1:4321/media/tok' },
      { path: 'http://localhost:4321/media/tok', want: 'asset://localhost/http%3A%2F%2Flocalhost%3A4321%2Fmedia%2Ftok' },
    ];
    for (const c of cases) expect(assetUrl(c.path), c.path).toBe(c.want);
  });

  it('media URLs come from the shell once per file, and a refusal is asked again', async () => {
    let refuse = true;
    const { calls } = fakeShell(async ({ args }) => {
      if (refuse) throw `asset not allowed: ${String(args.path)}`;
      return 'http://127.0.0.1:4321/media/tok';
    });
    await expect(playbackUrl('/videos/m.mp4')).rejects.toBe('asset not allowed: /videos/m.mp4');
    refuse = false;
    expect(await playbackUrl('/videos/m.mp4')).toBe('http://127.0.0.1:4321/media/tok');
    expect(await playbackUrl('/videos/m.mp4')).toBe('http://127.0.0.1:4321/media/tok');
    expect(await playbackUrl('http://127.0.0.1:9/media/x')).toBe('http://127.0.0.1:9/media/x');
    expect(await playbackUrl('')).toBe('');
    expect(calls).toEqual([
      { cmd: 'plugin:asset|playback_url', args: { path: '/videos/m.mp4' } },
      { cmd: 'plugin:asset|playback_url', args: { path: '/videos/m.mp4' } },
    ]);
  });
});
