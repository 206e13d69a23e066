// Run in Berlin time, where 25 Oct 2026 turns the clocks back.
process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import { bucketEntries, countByTab, dayKey, gridDays, gridRange, mergeEntries, monthStart, slotOf, statusLabel } from './calendar';
import { formatMonthTitle, formatTime } from './format';
import type { PublishingTask } from './state';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);

describe('calendar grid and slots', () => {
  it.each([
    [at(2026, 10, 25, 5, 59), 'early'], [at(2026, 10, 25, 6, 0), 'morning'], [at(2026, 10, 25, 10, 59), 'morning'],
    [at(2026, 10, 25, 11), 'midday'], [at(2026, 10, 25, 13, 59), 'midday'], [at(2026, 10, 25, 14), 'afternoon'],
    [at(2026, 10, 25, 17), 'evening'], [at(2026, 10, 25, 21, 59), 'evening'], [at(2026, 10, 25, 22), 'late'],
    [at(2026, 10, 25, 2, 30), 'early'],
  ])('%s sits in %s', (instant, slot) => {
    expect(slotOf(instant)).toBe(slot);
  });

  it('lays 42 local midnights from the Monday on or before the first, across the clock change', () => {
    const days = gridDays(monthStart(at(2026, 10, 14)));
    expect(days).toHaveLength(42);
    expect(dayKey(days[0])).toBe('2026-9-28');
    expect(days.every((d) => d.getHours() === 0 && (d.getDay() + 6) % 7 === days.indexOf(d) % 7)).toBe(true);
    const range = gridRange(monthStart(at(2026, 10, 14)));
    expect(dayKey(range.timeTo)).toBe('2026-11-9');
    // A month starting on a Monday starts the grid on that day.
    expect(dayKey(gridDays(monthStart(at(2026, 6, 9)))[0])).toBe('2026-6-1');
    expect(formatMonthTitle(at(2026, 10, 1))).toBe('October 2026');
    expect(formatTime(at(2026, 10, 25, 19, 5))).toBe('7:05 PM');
  });

  it.each([
    ['published', 'Published'], ['scheduled', 'Scheduled'], ['uploading', 'Publishing'], ['retryable_failed', 'Needs attention'],
    ['cancelled', 'Cancelled'], ['whatever', 'Draft'],
  ])('status %s reads %s', (status, label) => {
    expect(statusLabel(status).label).toBe(label);
  });
});

describe('merging posts into entries', () => {
  const task = (over: Partial<PublishingTask>): PublishingTask => ({
    localPublishId: 'l', platform: 'youtube', status: 'scheduled', sourceProjectId: 'p1', sourceClipId: 'c1',
    thumbnailPath: '/t/c1.jpg', title: 'Local title', scheduledAt: at(2026, 10, 25, 19).toISOString(), selectedChannelId: 'UC1', ...over,
  });
  const channels = [{ channelId: 'UC1', title: 'My channel' }];

  it('shows a post held as target, tracked post and local task once, as the target', () => {
    const entries = mergeEntries({
      targets: [{ id: 't1', platform: 'youtube', status: 'scheduled', title: 'Target', sourceProjectId: 'p1', sourceClipId: 'c1',
        externalPostId: 'vid1', scheduledAt: at(2026, 10, 25, 19).toISOString(), socialAccountId: 'a1' }],
      posts: [{ id: 'post1', platform: 'youtube', status: 'scheduled', externalPostId: 'vid1', metrics: null }],
      accounts: [{ id: 'a1', platform: 'youtube', status: 'connected', displayName: 'Cloud name' }],
      tasks: [task({ localPublishId: 'l1', youtubeVideoId: 'vid1' })],
      channels,
      itemOf: (id) => (id === 'p1' ? { id } : null),
    });
    expect(entries.map((e) => [e.id, e.origin, e.accountName, e.thumbnailPath, e.task])).toEqual([
      ['t1', 'target', 'Cloud name', '/t/c1.jpg', { id: 'p1' }],
    ]);
  });

  it('a tracked post matched by video id takes the local thumbnail and channel title; cancelled and draft never show', () => {
    const entries = mergeEntries({
      targets: [{ id: 'draft', platform: 'youtube', status: 'draft', scheduledAt: at(2026, 10, 2).toISOString() }],
      posts: [{ id: 'post1', platform: 'youtube', status: 'published', externalPostId: 'vid2', publishedAt: at(2026, 10, 3, 5, 59).toISOString(), metrics: null }],
      accounts: [],
      tasks: [
        task({ localPublishId: 'l2', youtubeVideoId: 'vid2', sourceClipId: 'c2', thumbnailPath: '/t/c2.jpg' }),
        task({ localPublishId: 'l3', status: 'cancelled', sourceClipId: 'c3' }),
        task({ localPublishId: 'l4', sourceClipId: 'c4', scheduledAt: at(2026, 10, 1, 9).toISOString() }),
        task({ localPublishId: 'bad', sourceClipId: 'c5', scheduledAt: 'not a date', updatedAt: null }),
      ],
      channels,
      itemOf: () => null,
    });
    expect(entries.map((e) => [e.id, e.accountName, e.thumbnailPath])).toEqual([
      ['l4', 'My channel', '/t/c1.jpg'], ['post1', 'My channel', '/t/c2.jpg'],
    ]);
    const range = gridRange(monthStart(at(2026, 10, 1)));
    const days = bucketEntries(entries, range, 'all');
    expect([...days.get('2026-10-3')!.keys()]).toEqual(['early']);
    expect(countByTab(entries, range)).toEqual({ all: 2, scheduled: 1, published: 1, publishing: 0, attention: 0 });
    expect(bucketEntries(entries, range, 'published').size).toBe(1);
  });

  it('keeps targets, posts, local tasks for equal instants', () => {
    const when = at(2026, 10, 25, 19).toISOString();
    const entries = mergeEntries({
      targets: [{ id: 't', platform: 'tiktok', status: 'scheduled', scheduledAt: when }],
      posts: [{ id: 'p', platform: 'tiktok', status: 'scheduled', updatedAt: when, metrics: null }],
      accounts: [],
      tasks: [task({ localPublishId: 'l', platform: 'instagram', scheduledAt: when })],
      channels: [],
      itemOf: () => null,
    });
    expect(entries.map((e) => `${e.id}:${e.accountName}`)).toEqual(['t:tiktok', 'p:TikTok', 'l:UC1']);
  });
});
