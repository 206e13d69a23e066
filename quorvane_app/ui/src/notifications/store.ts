// The in-app notification list (newest first) kept in local storage, its
// subscribers, and the unread count mirrored onto the tray icon.
import { readStored, writeStored } from '../lib/storage';
import { setTrayUnreadCount } from './desktop';

export type NotificationTone = 'success' | 'warning' | 'error' | string;
export type NotificationAction = { label: string; view: string };
export type AppNotification = {
  id: string;
  kind: string;
  tone: NotificationTone;
  title: string;
  description?: string;
  taskId?: string;
  dedupeKey?: string;
  action?: NotificationAction;
  createdAt: number;
  readAt?: number;
};
export type NewNotification = Omit<AppNotification, 'id' | 'createdAt' | 'readAt'>;

export const NOTIFICATIONS_KEY = 'quorvane.notifications.v1';
export const MAX_NOTIFICATIONS = 80;

let list: AppNotification[] | null = null;
let counter = 0;
const subscribers = new Set<() => void>();

function hasPage(): boolean {
  return typeof window !== 'undefined';
}

function isValid(entry: unknown): entry is AppNotification {
  if (!entry || typeof entry !== 'object') return false;
  const e = entry as Record<string, unknown>;
  return (
    typeof e.id === 'string' && typeof e.kind === 'string' && typeof e.tone === 'string' &&
    typeof e.title === 'string' && typeof e.createdAt === 'number' &&
    (e.readAt === undefined || typeof e.readAt === 'number')
  );
}

function load(): AppNotification[] {
  let loaded: AppNotification[] = [];
  const raw = readStored(NOTIFICATIONS_KEY);
  try {
    const parsed: unknown = raw === null ? [] : JSON.parse(raw);
    const valid = Array.isArray(parsed) ? parsed.filter(isValid).slice(0, MAX_NOTIFICATIONS) : [];
    // Older builds stored one "Clips ready" summary per render event burst.
    const seen = new Set<string>();
    const cleaned = valid.filter((entry) => {
      if (entry.kind !== 'render' || entry.title !== 'Clips ready' || !entry.taskId) return true;
      const key = `${entry.taskId}\u0000${entry.description ?? ''}`;
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    if (cleaned.length !== valid.length && !writeStored(NOTIFICATIONS_KEY, JSON.stringify(cleaned))) {
      throw new Error('cleaned notifications could not be written');
    }
    loaded = cleaned;
  } catch {
    loaded = [];
  }
  return loaded;
}

function current(): AppNotification[] {
  if (list === null) {
    list = load();
    pushTrayCount(list);
  }
  return list;
}

function pushTrayCount(entries: AppNotification[]): void {
  if (!hasPage()) return;
  void setTrayUnreadCount(unreadNotificationCount(entries)).catch(() => {});
}

function save(next: AppNotification[]): void {
  list = next;
  pushTrayCount(next);
  writeStored(NOTIFICATIONS_KEY, JSON.stringify(next));
  for (const subscriber of [...subscribers]) subscriber();
}

export function getNotifications(): AppNotification[] {
  return hasPage() ? current() : [];
}

export function subscribeNotifications(callback: () => void): () => void {
  subscribers.add(callback);
  return () => {
    subscribers.delete(callback);
  };
}

export function unreadNotificationCount(entries: AppNotification[] = getNotifications()): number {
  return entries.filter((entry) => entry.readAt === undefined).length;
}

export function addNotification(input: NewNotification): string {
  const title = input.title.trim();
  if (!title) throw new Error('Notification title is required');
  const entries = current();
  if (input.dedupeKey) {
    const existing = entries.find((entry) => entry.dedupeKey === input.dedupeKey);
    if (existing) return existing.id;
  }
  const now = Date.now();
  counter += 1;
  const entry: AppNotification = { ...input, id: `notification-${now}-${counter}`, title, createdAt: now };
  const description = input.description?.trim();
  if (description) entry.description = description;
  else delete entry.description;
  save([entry, ...entries].slice(0, MAX_NOTIFICATIONS));
  return entry.id;
}

export function markNotificationRead(id: string): void {
  const entries = current();
  const index = entries.findIndex((entry) => entry.id === id && entry.readAt === undefined);
  if (index < 0) return;
  const next = entries.slice();
  next[index] = { ...next[index], readAt: Date.now() };
  save(next);
}

export function markAllNotificationsRead(): void {
  const entries = current();
  if (!entries.some((entry) => entry.readAt === undefined)) return;
  const now = Date.now();
  save(entries.map((entry) => (entry.readAt === undefined ? { ...entry, readAt: now } : entry)));
}

export function removeNotification(id: string): void {
  const entries = current();
  const next = entries.filter((entry) => entry.id !== id);
  if (next.length !== entries.length) save(next);
}

export function clearNotifications(): void {
  if (current().length > 0) save([]);
}

// Tests start each case from a fresh page.
export function resetNotificationStoreForTests(): void {
  list = null;
  counter = 0;
  subscribers.clear();
}
