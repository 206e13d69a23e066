// The analytics page's model: ranges, rows, totals, the brief, chart buckets
// and the number formats (US English).
import type { AnalyticsPost, PublishedPost } from '../service/client';
import { formatMonthDay, formatMonthYear } from './format';

export type RangeId = '7d' | '30d' | '90d' | 'all';
export const RANGES: ReadonlyArray<{ id: RangeId; label: string; days: number | null }> = [
  { id: '7d', label: 'Last 7 days', days: 7 },
  { id: '30d', label: 'Last 30 days', days: 30 },
  { id: '90d', label: 'Last 3 months', days: 90 },
  { id: 'all', label: 'All time', days: null },
];

export function rangeStart(range: RangeId, now: Date): Date {
  const days = RANGES.find((r) => r.id === range)?.days ?? null;
  if (days === null) return new Date(0);
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - (days - 1));
}

export type Metrics = {
  viewCount?: number; impressionCount?: number; reachCount?: number; likeCount?: number; commentCount?: number;
  shareCount?: number; saveCount?: number; clickCount?: number; followCount?: number; watchTimeMs?: number;
  averageWatchTimeMs?: number; fetchedAt?: string;
};
export type AnalyticsRow = {
  id: string;
  platform: string;
  externalPostId: string;
  externalUrl?: string | null;
  accountDisplayName?: string | null;
  sourceProjectId?: string | null;
  sourceClipId?: string | null;
  title: string;
  status: string;
  publishedAt?: string | null;
  createdAt?: string | null;
  updatedAt?: string | null;
  lastMetricsSyncedAt?: string | null;
  metrics: Metrics | null;
};

const METRIC_MAP: Record<string, keyof Metrics> = {
  views: 'viewCount', impressions: 'impressionCount', reach: 'reachCount', likes: 'likeCount', comments: 'commentCount',
  shares: 'shareCount', saves: 'saveCount', clicks: 'clickCount', follows: 'followCount', watchTimeMs: 'watchTimeMs',
  averageWatchTimeMs: 'averageWatchTimeMs', capturedAt: 'fetchedAt',
};

export function rowFromAnalytics(post: AnalyticsPost): AnalyticsRow {
  let metrics: Metrics | null = null;
  if (post.metrics) {
    const m: Record<string, unknown> = {};
    for (const [from, to] of Object.entries(METRIC_MAP)) if (post.metrics[from] !== undefined) m[to] = post.metrics[from];
    metrics = m as Metrics;
  }
  return {
    id: post.targetId,
    platform: post.platform,
    externalPostId: post.externalPostId || post.targetId,
    externalUrl: post.externalUrl,
    accountDisplayName: post.accountDisplayName,
    sourceProjectId: post.sourceProjectId,
    sourceClipId: post.sourceClipId,
    title: post.title ?? '',
    status: 'published',
    publishedAt: post.publishedAt,
    createdAt: post.publishedAt,
    updatedAt: post.lastSyncedAt || post.publishedAt,
    lastMetricsSyncedAt: post.lastSyncedAt,
    metrics,
  };
}

// Analytics rows first, then listed posts that no analytics row already holds.
export function mergeRows(analytics: readonly AnalyticsPost[], posts: readonly PublishedPost[]): AnalyticsRow[] {
  const rows = analytics.map(rowFromAnalytics);
  const seen = new Set(rows.map((r) => `${r.platform}\n${r.externalPostId}`));
  for (const post of posts) {
    if (post.status !== 'published' || !post.publishedAt) continue;
    if (seen.has(`${post.platform}\n${post.externalPostId ?? ''}`)) continue;
    rows.push({ ...(post as unknown as AnalyticsRow), title: post.title ?? '', externalPostId: post.externalPostId ?? '' });
  }
  return rows;
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? Math.max(0, value) : 0;
}

export function counters(row: AnalyticsRow) {
  const views = count(row.metrics?.viewCount);
  const likes = count(row.metrics?.likeCount);
  const comments = count(row.metrics?.commentCount);
  const shares = count(row.metrics?.shareCount);
  return { views, likes, comments, shares, engagement: likes + comments + shares };
}

function time(row: AnalyticsRow): number {
  return row.publishedAt ? new Date(row.publishedAt).getTime() : Number.NaN;
}

export function shownRows(rows: readonly AnalyticsRow[], platform: string, start: Date): AnalyticsRow[] {
  return rows.filter((r) => (platform === 'all' || r.platform === platform) && !Number.isNaN(time(r)) && time(r) >= start.getTime());
}

export type SortKey = 'views' | 'engagement' | 'latest';
export function sortRows(rows: readonly AnalyticsRow[], sort: SortKey): AnalyticsRow[] {
  const key = (r: AnalyticsRow) => (sort === 'latest' ? time(r) || 0 : counters(r)[sort]);
  return [...rows].sort((a, b) => key(b) - key(a));
}

export function medianViews(rows: readonly AnalyticsRow[]): number {
  const views = rows.map((r) => counters(r).views).sort((a, b) => a - b);
  if (!views.length) return 0;
  const mid = Math.floor(views.length / 2);
  return views.length % 2 ? views[mid] : Math.round((views[mid - 1] + views[mid]) / 2);
}

export function rhythm(rows: readonly AnalyticsRow[]): { activeDays: number; rate: number } {
  const days = new Set(rows.map((r) => new Date(time(r)).toDateString()));
  return { activeDays: days.size, rate: days.size ? rows.length / days.size : 0 };
}

export type Bucket = { start: Date; label: string; shorts: number; views: number; shares: number; engagement: number };

const DAY_MS = 86_400_000;

export function buildBuckets(rows: readonly AnalyticsRow[], range: RangeId, now: Date): Bucket[] {
  let start: Date;
  if (range === 'all') {
    const earliest = Math.min(now.getTime(), ...rows.map(time).filter((t) => !Number.isNaN(t)));
    start = new Date(earliest);
  } else {
    start = rangeStart(range, now);
  }
  if (start.getTime() > now.getTime()) start = now;
  const span = Math.max(1, Math.ceil((now.getTime() - start.getTime()) / DAY_MS) + 1);
  const bucketCount = range === '7d' ? 7 : range === '30d' ? 15 : range === '90d' ? 13 : Math.min(12, Math.max(1, Math.ceil(span / 30)));
  const width = Math.max(1, now.getTime() - start.getTime() + 1) / bucketCount;
  const format = span > 370 ? formatMonthYear : formatMonthDay;
  const buckets: Bucket[] = Array.from({ length: bucketCount }, (_, k) => {
    const at = new Date(start.getTime() + width * k);
    return { start: at, label: format(at), shorts: 0, views: 0, shares: 0, engagement: 0 };
  });
  for (const row of rows) {
    const t = time(row);
    if (Number.isNaN(t) || t < start.getTime() || t > now.getTime()) continue;
    const b = buckets[Math.min(bucketCount - 1, Math.floor((t - start.getTime()) / width))];
    const c = counters(row);
    b.shorts += 1;
    b.views += c.views;
    b.shares += c.shares;
    b.engagement += c.engagement;
  }
  return buckets;
}

export function rowPage(row: AnalyticsRow): string | null {
  if (row.externalUrl) return row.externalUrl;
  if (row.platform === 'youtube' && row.externalPostId) {
    return `https://www.youtube.com/watch?v=${encodeURIComponent(row.externalPostId)}`;
  }
  return null;
}

const FULL = new Intl.NumberFormat('en-US');
const COMPACT = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 });
export function fullNumber(value: number): string {
  return FULL.format(value);
}
export function compactNumber(value: number): string {
  return value >= 1000 ? COMPACT.format(value) : FULL.format(Math.round(value));
}
export function percent(fraction: number): string {
  const p = fraction * 100;
  return `${p >= 10 ? p.toFixed(0) : p.toFixed(1)}%`;
}


export function rhythmText(rate: number): string {
  const shown = Math.round(rate * 10) / 10;
  return `${shown} ${Math.abs(rate - 1) <= 0.05 ? 'Short' : 'Shorts'} per active day`;
}
