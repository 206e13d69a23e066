// The publishing calendar's model: the month grid, the time slots of a day,
// status groups, and the merge of cloud targets, tracked posts and local
// publishing tasks into entries that show each post once.
import type { PublishedPost, PublishingTarget, SocialAccount } from '../service/client';
import { countOf } from '../shared/taskLabels';
import type { PublishingTask, YoutubeChannel } from './state';

export type CalendarPost<T = unknown> = {
  id: string;
  task: T | null;
  title: string;
  scheduledAt: Date;
  status: string;
  platform: string;
  accountName: string;
  thumbnailPath: string | null;
  origin: 'target' | 'post' | 'local';
};

export const TIME_SLOTS = [
  { id: 'early', label: 'Early Morning', hour: 5, minute: 30 },
  { id: 'morning', label: 'Morning', hour: 9, minute: 0 },
  { id: 'midday', label: 'Midday', hour: 12, minute: 0 },
  { id: 'afternoon', label: 'Afternoon', hour: 15, minute: 0 },
  { id: 'evening', label: 'Evening', hour: 19, minute: 0 },
  { id: 'late', label: 'Late Night', hour: 22, minute: 30 },
] as const;
export type SlotId = (typeof TIME_SLOTS)[number]['id'];

export function slotOf(instant: Date): SlotId {
  const h = instant.getHours();
  if (h < 6) return 'early';
  if (h <= 10) return 'morning';
  if (h <= 13) return 'midday';
  if (h <= 16) return 'afternoon';
  if (h <= 21) return 'evening';
  return 'late';
}

const PUBLISHING = new Set(['queued', 'validating', 'uploading', 'processing', 'publishing']);
const ATTENTION = new Set(['retryable_failed', 'blocked', 'failed', 'interrupted']);

export function statusLabel(status: string): { label: string; tone: string } {
  if (status === 'published') return { label: 'Published', tone: 'published' };
  if (status === 'scheduled') return { label: 'Scheduled', tone: 'scheduled' };
  if (PUBLISHING.has(status)) return { label: 'Publishing', tone: 'publishing' };
  if (ATTENTION.has(status)) return { label: 'Needs attention', tone: 'failed' };
  if (status === 'cancelled') return { label: 'Cancelled', tone: 'cancelled' };
  return { label: 'Draft', tone: 'draft' };
}

export type StatusFilter = 'all' | 'scheduled' | 'published' | 'publishing' | 'attention';
export const STATUS_TABS: ReadonlyArray<{ id: StatusFilter; label: string }> = [
  { id: 'all', label: 'All' }, { id: 'scheduled', label: 'Scheduled' }, { id: 'published', label: 'Published' },
  { id: 'publishing', label: 'Publishing' }, { id: 'attention', label: 'Attention' },
];

export function matchesFilter(status: string, filter: StatusFilter): boolean {
  if (filter === 'all') return true;
  if (filter === 'publishing') return PUBLISHING.has(status);
  if (filter === 'attention') return ATTENTION.has(status);
  return status === filter;
}

// ---- the month grid ----------------------------------------------------------------

export function monthStart(instant: Date): Date {
  return new Date(instant.getFullYear(), instant.getMonth(), 1);
}

export function addMonths(first: Date, months: number): Date {
  return new Date(first.getFullYear(), first.getMonth() + months, 1);
}

// 6 weeks from the Monday on or before the first of the month, local midnights.
export function gridDays(first: Date): Date[] {
  const back = (first.getDay() + 6) % 7;
  return Array.from({ length: 42 }, (_, i) => new Date(first.getFullYear(), first.getMonth(), 1 - back + i));
}

export function gridRange(first: Date): { timeFrom: Date; timeTo: Date } {
  const days = gridDays(first);
  const last = days[41];
  return { timeFrom: days[0], timeTo: new Date(last.getFullYear(), last.getMonth(), last.getDate() + 1) };
}

export function dayKey(instant: Date): string {
  return `${instant.getFullYear()}-${instant.getMonth() + 1}-${instant.getDate()}`;
}

// ---- months kept beside the shown one ------------------------------------------------

// A month's grid as it was drawn: the entries and filter it was rendered with.
export type MonthView<E> = { month: Date; entries: E; filter: StatusFilter };

const monthIndex = (first: Date) => first.getFullYear() * 12 + first.getMonth();

// The next change, made in idle time, to the hidden grids kept beside the
// shown month (null when there is none): drop one farther than a month
// away, bring one drawn with older entries or filter up to the shown view,
// else add the next month, then the previous one. One change a step, as each
// can be a render and layout of a whole month.
export function keptMonthStep<E>(shown: MonthView<E>, kept: readonly MonthView<E>[]): MonthView<E>[] | null {
  const at = monthIndex(shown.month);
  const far = kept.find((k) => Math.abs(monthIndex(k.month) - at) !== 1);
  if (far) return kept.filter((k) => k !== far);
  const stale = kept.find((k) => k.entries !== shown.entries || k.filter !== shown.filter);
  if (stale) return kept.map((k) => (k === stale ? { ...k, entries: shown.entries, filter: shown.filter } : k));
  for (const step of [1, -1]) {
    if (!kept.some((k) => monthIndex(k.month) === at + step)) {
      return [...kept, { month: addMonths(shown.month, step), entries: shown.entries, filter: shown.filter }];
    }
  }
  return null;
}

export type MonthViews<E> = { shown: MonthView<E>; kept: readonly MonthView<E>[] };

// The views after the page asks to show `next`: a month left is kept, and a
// kept grid of the month now shown is taken over with its own month object,
// so that it renders nothing again when its entries and filter are the same.
export function showView<E>(views: MonthViews<E>, next: MonthView<E>): MonthViews<E> {
  const { shown, kept } = views;
  const time = next.month.getTime();
  if (shown.month.getTime() === time) {
    return shown.entries === next.entries && shown.filter === next.filter ? views : { shown: { ...next, month: shown.month }, kept };
  }
  const taken = kept.find((k) => k.month.getTime() === time);
  return { shown: { ...next, month: taken?.month ?? next.month }, kept: [...kept.filter((k) => k !== taken), shown] };
}

// How many of a slot's `total` entries to draw, `drawn` being drawn already,
// so that they reach past `bottom` when the next one starts at `top` (both
// from the top of the screen). -Infinity for `top` draws them all.
export function entriesToDraw(at: { drawn: number; total: number; top: number; bottom: number; height: number }): number {
  if (at.top === Number.NEGATIVE_INFINITY) return at.total;
  return Math.min(at.total, at.drawn + Math.max(1, Math.ceil((at.bottom - at.top) / at.height)));
}

function parse(value: string | null | undefined): Date | null {
  if (!value) return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// ---- merging -----------------------------------------------------------------------

export type MergeInput<T> = {
  targets: readonly PublishingTarget[];
  posts: readonly PublishedPost[];
  accounts: readonly SocialAccount[];
  tasks: readonly PublishingTask[];
  channels: readonly YoutubeChannel[];
  itemOf: (id: string) => T | null;
};

function taskKey(platform: string, project?: string | null, clip?: string | null): string {
  return `${platform}:${project ?? ''}:${clip ?? ''}`;
}

export function mergeEntries<T>(input: MergeInput<T>): CalendarPost<T>[] {
  const channels = new Map(input.channels.map((c) => [c.channelId, c]));
  const accounts = new Map(input.accounts.map((a) => [a.id, a]));
  const byVideo = new Map<string, PublishingTask>();
  const byKey = new Map<string, PublishingTask>();
  // Only cloud items look local tasks up (signed out there are none).
  if (input.targets.length || input.posts.length) {
    for (const task of input.tasks) {
      if (task.youtubeVideoId) byVideo.set(task.youtubeVideoId, task);
      const key = taskKey(task.platform, task.sourceProjectId, task.sourceClipId);
      if (!byKey.has(key)) byKey.set(key, task);
    }
  }
  const targetPostIds = new Set(input.targets.map((t) => t.externalPostId).filter((id): id is string => Boolean(id)));
  const claimed = new Set<PublishingTask>();
  const channelName = (channelId: string | null | undefined, platform: string) => {
    if (channelId) return channels.get(channelId)?.title || channelId;
    return platform === 'tiktok' ? 'TikTok' : 'YouTube';
  };
  const entries: CalendarPost<T>[] = [];

  for (const target of input.targets) {
    if (target.status === 'draft' || target.status === 'cancelled') continue;
    const match = byKey.get(taskKey(target.platform, target.sourceProjectId, target.sourceClipId));
    if (match && target.platform === 'youtube') claimed.add(match);
    const at = parse(target.publishedAt) ?? parse(target.scheduledAt) ?? parse(target.updatedAt);
    if (!at) continue;
    const account = target.socialAccountId ? accounts.get(target.socialAccountId) : undefined;
    entries.push({
      id: target.id,
      task: (target.sourceProjectId ? input.itemOf(target.sourceProjectId) : null)
        ?? (match?.sourceProjectId ? input.itemOf(match.sourceProjectId) : null),
      title: target.title ?? '',
      scheduledAt: at,
      status: target.status,
      platform: target.platform,
      accountName: account?.displayName || account?.username || target.platform,
      thumbnailPath: match?.thumbnailPath ?? null,
      origin: 'target',
    });
  }

  for (const post of input.posts) {
    if (post.externalPostId && targetPostIds.has(post.externalPostId)) continue;
    const match = (post.externalPostId ? byVideo.get(post.externalPostId) : undefined)
      ?? byKey.get(taskKey(post.platform, post.sourceProjectId, post.sourceClipId));
    if (match) claimed.add(match);
    const at = parse(post.publishedAt) ?? parse(match?.scheduledAt) ?? parse(post.updatedAt);
    if (!at) continue;
    entries.push({
      id: post.id,
      task: (post.sourceProjectId ? input.itemOf(post.sourceProjectId) : null)
        ?? (match?.sourceProjectId ? input.itemOf(match.sourceProjectId) : null),
      title: post.title ?? match?.title ?? '',
      scheduledAt: at,
      status: post.status,
      platform: post.platform,
      accountName: channelName(post.platformChannelId || match?.selectedChannelId, post.platform),
      thumbnailPath: match?.thumbnailPath ?? null,
      origin: 'post',
    });
  }

  for (const task of input.tasks) {
    if (claimed.has(task) || task.status === 'cancelled') continue;
    const at = parse(task.scheduledAt) ?? parse(task.publishedAt) ?? parse(task.updatedAt);
    if (!at) continue;
    entries.push({
      id: task.localPublishId,
      task: task.sourceProjectId ? input.itemOf(task.sourceProjectId) : null,
      title: task.title ?? '',
      scheduledAt: at,
      status: task.status,
      platform: task.platform,
      accountName: channelName(task.selectedChannelId, task.platform),
      thumbnailPath: task.thumbnailPath ?? null,
      origin: 'local',
    });
  }
  // A stable sort keeps targets, posts, local tasks for equal instants.
  return entries.sort((a, b) => a.scheduledAt.getTime() - b.scheduledAt.getTime());
}

// The entries of a new merge, with each entry that reads the same as in the
// previous merge taken from it, and the previous list itself when nothing
// changed: a reload of the same posts then renders nothing again.
export function reuseEntries<T>(previous: readonly CalendarPost<T>[], next: CalendarPost<T>[]): readonly CalendarPost<T>[] {
  if (!previous.length) return next.length ? next : previous;
  const before = new Map(previous.map((e) => [e.id, e]));
  let same = previous.length === next.length;
  const merged = next.map((entry, i) => {
    const old = before.get(entry.id);
    const kept = old && old.task === entry.task && old.title === entry.title && old.scheduledAt.getTime() === entry.scheduledAt.getTime()
      && old.status === entry.status && old.platform === entry.platform && old.accountName === entry.accountName
      && old.thumbnailPath === entry.thumbnailPath && old.origin === entry.origin ? old : entry;
    if (kept !== previous[i]) same = false;
    return kept;
  });
  return same ? previous : merged;
}

export type DayBuckets<T> = Map<string, Map<SlotId, CalendarPost<T>[]>>;

// Entries of the filter grouped by local day and slot, in entry order.
export function bucketEntries<T>(entries: readonly CalendarPost<T>[], range: { timeFrom: Date; timeTo: Date }, filter: StatusFilter): DayBuckets<T> {
  const from = range.timeFrom.getTime();
  const to = range.timeTo.getTime();
  const days: DayBuckets<T> = new Map();
  for (const entry of entries) {
    const t = entry.scheduledAt.getTime();
    if (t < from || t >= to || !matchesFilter(entry.status, filter)) continue;
    const key = dayKey(entry.scheduledAt);
    let slots = days.get(key);
    if (!slots) days.set(key, (slots = new Map()));
    const slot = slotOf(entry.scheduledAt);
    const list = slots.get(slot);
    if (list) list.push(entry);
    else slots.set(slot, [entry]);
  }
  return days;
}

// Where a month's grid lays its boxes out, in screen pixels: the top of the
// first week, the least height of a day, a day's padding and head, the gap
// between a day's slots and between weeks, a slot's head and one entry.
export type GridGeometry = {
  top: number; screenBottom: number; minDay: number; dayPad: number; dayHead: number; gap: number; rowGap: number;
  slotHead: number; entry: number;
};

// How many entries of each of a day's slots reach onto the screen from the
// top of the slot, when the first slot starts at `top`; and where the last
// one ends.
export function slotsOnScreen<T>(slots: ReadonlyMap<SlotId, readonly CalendarPost<T>[]>, top: number,
  at: Pick<GridGeometry, 'screenBottom' | 'gap' | 'slotHead' | 'entry'>): { counts: Map<SlotId, number>; end: number } {
  const counts = new Map<SlotId, number>();
  let y = top - at.gap;
  for (const slot of TIME_SLOTS) {
    const list = slots.get(slot.id);
    if (!list) continue;
    y += at.gap;
    const height = at.slotHead + list.length * at.entry;
    if (y < at.screenBottom && y + height > 0) {
      counts.set(slot.id, Math.min(list.length, Math.max(1, Math.ceil((at.screenBottom - y - at.slotHead) / at.entry))));
    }
    y += height;
  }
  return { counts, end: y };
}

// The same for every day of the grid (by day key), reckoned from the grid's
// geometry: the page draws them in its first pass instead of a second one
// after layout.
export function entriesOnScreen<T>(days: readonly Date[], buckets: DayBuckets<T>, at: GridGeometry): Map<string, Map<SlotId, number>> {
  const plan = new Map<string, Map<SlotId, number>>();
  let rowTop = at.top;
  for (let row = 0; row < days.length && rowTop < at.screenBottom; row += 7) {
    let rowHeight = at.minDay;
    for (const day of days.slice(row, row + 7)) {
      const slots = buckets.get(dayKey(day));
      if (!slots) continue;
      const { counts, end } = slotsOnScreen(slots, rowTop + at.dayPad + at.dayHead + at.gap, at);
      if (counts.size) plan.set(dayKey(day), counts);
      rowHeight = Math.max(rowHeight, end + at.dayPad - rowTop);
    }
    rowTop += rowHeight + at.rowGap;
  }
  return plan;
}

// The tab besides "All" that counts a status: the groups do not overlap.
function tabOf(status: string): Exclude<StatusFilter, 'all'> | null {
  if (status === 'scheduled' || status === 'published') return status;
  if (PUBLISHING.has(status)) return 'publishing';
  if (ATTENTION.has(status)) return 'attention';
  return null;
}

export function countByTab<T>(entries: readonly CalendarPost<T>[], range: { timeFrom: Date; timeTo: Date }): Record<StatusFilter, number> {
  const counts: Record<StatusFilter, number> = { all: 0, scheduled: 0, published: 0, publishing: 0, attention: 0 };
  const from = range.timeFrom.getTime();
  const to = range.timeTo.getTime();
  for (const entry of entries) {
    const t = entry.scheduledAt.getTime();
    if (t < from || t >= to) continue;
    counts.all += 1;
    const tab = tabOf(entry.status);
    if (tab) counts[tab] += 1;
  }
  return counts;
}

// The header line under the month: "1 post in view · Europe/Berlin".
export function postsInViewText(count: number, zone: string): string {
  return `${countOf(count, 'post')} in view · ${zone}`;
}
