// Run in Berlin time, where 25 Oct 2026 turns the clocks back.
process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import {
  bucketEntries, countByTab, dayKey, entriesOnScreen, entriesToDraw, gridDays, gridRange, keptMonthStep, matchesFilter, mergeEntries, monthStart, postsInViewText, reuseEntries, showView,
  slotOf, STATUS_TABS, statusLabel, type CalendarPost, type MonthView, type MonthViews,
} from './calendar';
import { formatMonthTitle, formatTime } from './format';
import type { PublishingTask } from './state';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min);

describe('calendar grid and slots', () => {
  it.each([[0, '0 posts in view · UTC'], [1, '1 post in view · UTC'], [2, '2 posts in view · UTC']])(
    'the header counts %i posts in the right number', (n, text) => expect(postsInViewText(n, 'UTC')).toBe(text));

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
    expect(formatTime(at(2026, 10, 26, 7, 5))).toBe('7:05 AM');
  });

  it.each([
    ['published', 'Published'], ['scheduled', 'Scheduled'], ['uploading', 'Publishing'], ['retryable_failed', 'Needs attention'],
    ['cancelled', 'Cancelled'], ['whatever', 'Draft'],
  ])('status %s reads %s', (status, label) => {
    expect(statusLabel(status).label).toBe(label);
  });
});

describe('merging posts into entries', () => {
  // Empty times are no date, as the calendar reads them.
  const task = (over: Partial<PublishingTask>): PublishingTask => ({
    localPublishId: 'l', platform: 'youtube', sourceVideoPath: '/v/c1.mp4', status: 'scheduled', sourceProjectId: 'p1',
    sourceClipId: 'c1', thumbnailPath: '/t/c1.jpg', title: 'Local title', description: '', categoryId: '20',
    privacyStatus: 'private', uploadProgress: 0, createdAt: '', updatedAt: '',
    scheduledAt: at(2026, 10, 25, 19).toISOString(), selectedChannelId: 'UC1', ...over,
  });
  const channels = [{ channelId: 'UC1', title: 'My channel', scopes: [], connectedAt: '' }];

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
        task({ localPublishId: 'bad', sourceClipId: 'c5', scheduledAt: 'not a date', updatedAt: '' }),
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

  it('counts every status under the tab whose filter keeps it', () => {
    const statuses = ['scheduled', 'published', 'queued', 'validating', 'uploading', 'processing', 'publishing',
      'retryable_failed', 'blocked', 'failed', 'interrupted', 'cancelled', 'draft', 'something new'];
    const range = gridRange(monthStart(at(2026, 10, 1)));
    const entries = statuses.map((status, i) => ({ id: `e${i}`, task: null, title: status, scheduledAt: at(2026, 10, 1 + i), status,
      platform: 'youtube', accountName: 'A', thumbnailPath: null, origin: 'local' as const }));
    const outside = { ...entries[0], id: 'late', scheduledAt: range.timeTo };
    const counts = countByTab([...entries, outside], range);
    for (const tab of STATUS_TABS) {
      expect(counts[tab.id], tab.id).toBe(statuses.filter((s) => matchesFilter(s, tab.id)).length);
    }
    expect(counts).toEqual({ all: 14, scheduled: 1, published: 1, publishing: 5, attention: 4 });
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

describe('drawing only what reaches the screen', () => {
  const post = (id: string, when: Date, over: Partial<CalendarPost> = {}): CalendarPost => ({
    id, task: null, title: id, scheduledAt: when, status: 'scheduled', platform: 'youtube', accountName: 'A', thumbnailPath: null, origin: 'local', ...over,
  });

  it('a reload of the same posts keeps the previous list, and the unchanged entries of a changed one', () => {
    const before = [post('a', at(2026, 10, 1)), post('b', at(2026, 10, 2))];
    const same = before.map((e) => ({ ...e, scheduledAt: new Date(e.scheduledAt) }));
    expect(reuseEntries(before, same)).toBe(before);
    const changed = reuseEntries(before, [same[0], { ...same[1], status: 'published' }]);
    expect(changed).not.toBe(before);
    expect(changed[0]).toBe(before[0]);
    expect(changed[1].status).toBe('published');
    expect(reuseEntries(before, same.slice(0, 1))).toEqual([before[0]]);
  });

  // A 1 Oct 2026 grid (starting Mon 28 Sep) whose first week starts 100 px
  // down a 400 px screen; days are at least 300 px, so only that week shows.
  const geometry = { top: 100, screenBottom: 400, minDay: 300, dayPad: 6, dayHead: 30, gap: 6, rowGap: 1, slotHead: 30, entry: 52 };
  it('reckons the entries of each slot that reach onto the screen', () => {
    const month = monthStart(at(2026, 10, 1));
    const entries = [
      ...Array.from({ length: 8 }, (_, i) => post(`e${i}`, at(2026, 10, 1, 5, i))),
      post('m0', at(2026, 10, 1, 9)), post('late', at(2026, 10, 3, 23)), post('week2', at(2026, 10, 6, 9)),
    ];
    const plan = entriesOnScreen(gridDays(month), bucketEntries(entries, gridRange(month), 'all'), geometry);
    // Early morning starts at 142 with entries from 172: five of its eight
    // reach 400; morning starts at 142 + 30 + 8 * 52 + 6, off the screen.
    expect([...plan.get('2026-10-1')!]).toEqual([['early', 5]]);
    expect([...plan.get('2026-10-3')!]).toEqual([['late', 1]]);
    expect(plan.has('2026-10-6')).toBe(false);
    expect(entriesOnScreen(gridDays(month), bucketEntries(entries, gridRange(month), 'all'), { ...geometry, top: 500 }).size).toBe(0);
  });

  it.each([
    [{ drawn: 0, total: 10, top: 100, bottom: 400 }, 6],
    [{ drawn: 0, total: 3, top: 100, bottom: 400 }, 3],
    [{ drawn: 4, total: 10, top: 390, bottom: 400 }, 5],
    // A box found on screen draws one entry more at least.
    [{ drawn: 4, total: 10, top: 500, bottom: 400 }, 5],
    [{ drawn: 0, total: 10, top: Number.NEGATIVE_INFINITY, bottom: 0 }, 10],
  ])('from %o draws %i', (at, count) => {
    expect(entriesToDraw({ ...at, height: 52 })).toBe(count);
  });
});

describe('months kept laid out beside the shown one', () => {
  type View = MonthView<string[]>;
  const view = (y: number, m: number, entries: string[], filter: View['filter'] = 'all'): View => ({ month: at(y, m, 1, 0), entries, filter });
  const read = (views: readonly View[]) => [...views].sort((a, b) => a.month.getTime() - b.month.getTime())
    .map((v) => `${v.month.getFullYear()}-${v.month.getMonth() + 1}:${v.entries.join('')}:${v.filter}`);
  const steps = (shown: View, kept: View[]) => {
    const seen: string[][] = [];
    for (let next = keptMonthStep(shown, kept); next; next = keptMonthStep(shown, next)) seen.push(read(next));
    return seen;
  };

  it('drops months farther than one away, then brings stale ones up to date, then adds the next and previous months, one a step', () => {
    const a = ['a'];
    const shown = view(2026, 10, a);
    const stale = view(2026, 9, ['old']);
    expect(steps(shown, [view(2026, 8, a), stale, view(2026, 12, a), view(2026, 10, a)])).toEqual([
      ['2026-9:old:all', '2026-10:a:all', '2026-12:a:all'],
      ['2026-9:old:all', '2026-10:a:all'],
      ['2026-9:old:all'],
      ['2026-9:a:all'],
      ['2026-9:a:all', '2026-11:a:all'],
    ]);
    // A filter change is stale too; months count across the turn of the year.
    expect(steps(view(2027, 1, a, 'published'), [view(2026, 12, a)])).toEqual([
      ['2026-12:a:published'], ['2026-12:a:published', '2027-2:a:published'],
    ]);
    // The stale month keeps its own month object, so its grid keeps its days.
    const [refreshed] = keptMonthStep(shown, [stale])!;
    expect(refreshed.month).toBe(stale.month);
  });

  it('keeps the month left and takes over the kept grid of the month shown', () => {
    const a = ['a'];
    const sep = view(2026, 9, a);
    const nov = view(2026, 11, a);
    const views: MonthViews<string[]> = { shown: view(2026, 10, a), kept: [sep, nov] };
    // Nothing changes: the same views, so the page renders nothing again.
    expect(showView(views, view(2026, 10, a))).toBe(views);
    const next = showView(views, view(2026, 11, a));
    expect(next.shown.month).toBe(nov.month);
    expect(read(next.kept)).toEqual(['2026-9:a:all', '2026-10:a:all']);
    // New entries for the shown month keep its month object.
    const reloaded = showView(next, view(2026, 11, ['b']));
    expect(reloaded.shown.month).toBe(nov.month);
    expect(reloaded.shown.entries).toEqual(['b']);
    expect(reloaded.kept).toBe(next.kept);
    // A jump far off keeps the month left until an idle step drops it.
    const far = showView(reloaded, view(2027, 6, ['b']));
    expect(read(far.kept)).toEqual(['2026-9:a:all', '2026-10:a:all', '2026-11:b:all']);
    expect(read(far.kept.filter((k) => !keptMonthStep(far.shown, far.kept)!.includes(k)))).toEqual(['2026-9:a:all']);
  });
});
