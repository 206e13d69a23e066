// The page side of the desktop shell's bridge. Every module reaches the back
// end only through these functions: named commands (`invoke`), events
// (`listen`, `once`), local-file URLs (`assetUrl`, `playbackUrl` for media) and
// the session log (`log`).
// Opened in a plain browser (no shell object on the window) the page runs in
// preview mode: nothing is invoked and no listener is registered.

import type { CommandInvoke } from './commands';

export type EventMessage<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (message: EventMessage<T>) => void;
export type UnlistenFn = () => void;
export type LogLevel = 'info' | 'warn' | 'error';

// What the host injects before any page script runs (both transports).
export interface ShellObject {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(handler: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
  readonly assetBase: string;
  // The label of the window the page runs in ("main", "editor-...").
  readonly label?: string;
}

declare global {
  interface Window {
    __QUORVANE__?: ShellObject;
  }
}

function shell(): ShellObject | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUORVANE__;
}

export function isDesktopShell(): boolean {
  return shell() !== undefined;
}

export function windowLabel(): string {
  return shell()?.label ?? '';
}

// A command or one of the shell's own operations ("plugin:<group>|<operation>")
// by its name in the generated list (commands.ts), its arguments checked
// against its record.
export type Invoke = CommandInvoke;

async function invokeByName(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const target = shell();
  if (!target) return undefined;
  return target.invoke(cmd, args);
}

// Resolves with the command's JSON result; rejects with the back end's plain
// error text. In preview mode it resolves with undefined and sends nothing.
export const invoke = invokeByName as Invoke;

// Every page of the application hears an event the host emits; a window's own
// events ("window://...") reach only that window's pages.
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const target = shell();
  if (!target) return () => {};
  const handlerId = target.registerCallback((message) => handler(message as EventMessage<T>));
  let eventId: number | undefined;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler: handlerId });
  } catch (error) {
    target.unregisterCallback(handlerId);
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    target.unregisterCallback(handlerId);
    invoke('plugin:event|unlisten', { eventId }).catch(() => {});
  };
}

export async function once<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let fired = false;
  unlisten = await listen<T>(event, (message) => {
    if (fired) return;
    fired = true;
    unlisten?.();
    handler(message);
  });
  if (fired) unlisten();
  return unlisten;
}

// Present for completeness: the application's own modules send no events.
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke('plugin:event|emit', { event, payload });
}

// Local files reach the page through the shell's asset protocol; the loopback
// playback server's addresses are used as they are.
export function assetUrl(path: string): string {
  if (path.startsWith('http://127.0.0.1:')) return path;
  const target = shell();
  if (!target) return path;
  return target.assetBase + encodeURIComponent(path);
}

// Videos and sounds: the web view's media stack reads no custom scheme, so a
// local file plays from the loopback playback server under a URL the shell
// gives for files inside its asset scope. A file keeps its URL for the life
// of the program; a refusal is not remembered, so a later call asks again.
const playbackUrls = new Map<string, Promise<string>>();

export function playbackUrl(path: string): Promise<string> {
  if (!path || path.startsWith('http://127.0.0.1:') || !shell()) return Promise.resolve(path);
  let url = playbackUrls.get(path);
  if (!url) {
    url = invoke('plugin:asset|playback_url', { path }).then((answer) => answer ?? '');
    url.catch(() => playbackUrls.delete(path));
    playbackUrls.set(path, url);
  }
  return url;
}

// A log call never fails its caller, not even when the bridge is missing.
export function log(level: LogLevel, source: string, message: string, detail?: string | null): void {
  try {
    invoke('log_client_event', {
      request: { level, source: source || 'frontend', message, detail: detail ?? null },
    }).catch(() => {});
  } catch {
    // swallowed on purpose
  }
}

export async function appIdentity(): Promise<{ name: string; version: string }> {
  const [name, version] = await Promise.all([
    invoke('plugin:app|name'),
    invoke('plugin:app|version'),
  ]);
  return { name: name ?? 'Quorvane', version: version ?? '' };
}
