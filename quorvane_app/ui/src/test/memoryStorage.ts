import { vi } from 'vitest';

// A page with local storage (and optionally the shell object) for store tests.
export function stubPage(shell?: unknown): Map<string, string> {
  const data = new Map<string, string>();
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
    removeItem: (k: string) => void data.delete(k),
  });
  vi.stubGlobal('window', shell === undefined ? {} : { __QUORVANE__: shell });
  return data;
}

// A shell object whose commands answer from a table of functions.
export function fakeShell(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const shell = {
    invoke: async (cmd: string, args: Record<string, unknown>) => {
      calls.push({ cmd, args });
      const handler = handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    },
    registerCallback: () => 1,
    unregisterCallback: () => {},
    assetBase: 'asset://localhost/',
  };
  return { shell, calls };
}
