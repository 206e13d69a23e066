process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import { buildBuckets, compactNumber, medianViews, mergeRows, percent, rangeStart, rhythm, rhythmText, rowPage, sortRows, type AnalyticsRow } from './analytics';

const row = (id: string, publishedAt: string, views: number, extra: Partial<AnalyticsRow> = {}): AnalyticsRow => ({
  id, platform: 'youtube', externalPostId: id, title: id, status: 'published', publishedAt,
  metrics: { viewCount: views, likeCount: 1, commentCount: 2, shareCount: 3 }, ...extra,
});

describe('analytics buckets and brief', () => {
  // Three days after the clocks went back in Berlin.
  const now = new Date(2026, 9, 28, 15, 0);

  it('starts a limited range at local midnight, across the clock change', () => {
    const start = rangeStart('7d', now);
    expect([start.getDate(), start.getHours()]).toEqual([22, 0]);
    expect(rangeStart('all', now).getTime()).toBe(0);
  });

  it('"30d" with posts on 10 days gives 15 buckets and a post at now lands in the last', () => {
    const rows = Array.from({ length: 10 }, (_, i) => row(`r${i}`, new Date(2026, 9, 1 + i * 3, 10).toISOString(), 10));
    rows.push(row('now', now.toISOString(), 5));
    const buckets = buildBuckets(rows, '30d', now);
    expect(buckets).toHaveLength(15);
    expect(buckets[14].views).toBeGreaterThanOrEqual(5);
    expect(buckets.reduce((n, b) => n + b.shorts, 0)).toBe(11);
    expect(buckets[0].label).toBe('Sep 29');
    expect(buildBuckets([], '7d', now)).toHaveLength(7);
    expect(buildBuckets([], '90d', now)).toHaveLength(13);
  });

  it('"all" over two years: at most 12 buckets with month and year labels', () => {
    const buckets = buildBuckets([row('old', new Date(2024, 9, 1).toISOString(), 1)], 'all', now);
    expect(buckets).toHaveLength(12);
    expect(buckets[0].label).toBe('Oct 24');
    expect(buckets[0].shorts).toBe(1);
  });

  it('medians, rhythm and formats', () => {
    expect(medianViews([])).toBe(0);
    expect(medianViews([row('a', '', 5), row('b', '', 1), row('c', '', 9)])).toBe(5);
    expect(medianViews([row('a', '', 1), row('b', '', 2)])).toBe(2);
    const r = rhythm([row('a', new Date(2026, 9, 25, 1).toISOString(), 1), row('b', new Date(2026, 9, 25, 23).toISOString(), 1), row('c', new Date(2026, 9, 26).toISOString(), 1)]);
    expect(r).toEqual({ activeDays: 2, rate: 1.5 });
    expect(rhythmText(1.5)).toBe('1.5 Shorts per active day');
    expect(rhythmText(1.04)).toBe('1 Short per active day');
    expect([compactNumber(999), compactNumber(1234), compactNumber(1_250_000)]).toEqual(['999', '1.2K', '1.3M']);
    expect([percent(0.5), percent(0.0123)]).toEqual(['50%', '1.2%']);
  });

  it('counts a video listed both ways once and sorts', () => {
    const rows = mergeRows(
      [{ targetId: 't1', platform: 'youtube', externalPostId: 'v1', publishedAt: now.toISOString(), metrics: { views: 7 } }],
      [
        { id: 'p1', platform: 'youtube', status: 'published', externalPostId: 'v1', publishedAt: now.toISOString(), metrics: null },
        { id: 'p2', platform: 'youtube', status: 'published', externalPostId: 'v 2', publishedAt: now.toISOString(), metrics: { viewCount: 9 } },
        { id: 'p3', platform: 'youtube', status: 'scheduled', externalPostId: 'v3', publishedAt: now.toISOString(), metrics: null },
      ],
    );
    expect(rows.map((r) => r.id)).toEqual(['t1', 'p2']);
    expect(rows[0].metrics?.viewCount).toBe(7);
    expect(sortRows(rows, 'views').map((r) => r.id)).toEqual(['p2', 't1']);
    expect(rowPage(rows[1])).toBe('https://www.youtube.com/watch?v=v%202');
  });
});
