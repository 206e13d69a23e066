import { describe, expect, it } from 'vitest';
import { EMPTY_QUEUE, scheduleQueueReducer as reduce, type ScheduleQueue, type ScheduleQueueAction } from './scheduleQueue';
import type { PlannedPost, PublishingDestination, SchedulableClip } from './planning';

const clips: SchedulableClip[] = ['a', 'b', 'c', 'd'].map((id) => ({
  id, title: `Clip ${id}`, description: `About ${id}`, thumbnailSrc: '', startSec: 0, endSec: 30,
}));
const destination: PublishingDestination = {
  accountId: 'acc-1', channelId: 'UC1', title: 'Main', thumbnailUrl: '', platform: 'youtube', enabled: true,
  cadence: 'one_day', customPerWeek: 4, privacyStatus: 'public', providerPayload: {},
};
const post = (clip: SchedulableClip): PlannedPost => ({
  id: `p-${clip.id}`, clip, destination, scheduledAt: new Date(2026, 7, 3, 19, 0), scheduleMode: 'auto', title: clip.title, description: '', tags: [],
});

function run(...actions: ScheduleQueueAction[]): ScheduleQueue {
  return actions.reduce(reduce, EMPTY_QUEUE);
}
const ids = (state: ScheduleQueue) => state.queue.map((c) => c.id).join('');

describe('the schedule queue', () => {
  it('opens with the preselected clips, else all, the first one on show', () => {
    const some = run({ type: 'open', clips, preselectedIds: ['c', 'a'] });
    expect([ids(some), some.activeId, [...some.picked].join('')]).toEqual(['ac', 'a', 'ac']);
    expect(some.contents.d).toEqual({ title: 'Clip d', description: 'About d', tags: [] });
    expect(ids(run({ type: 'open', clips, preselectedIds: [] }))).toBe('abcd');
  });

  it.each([
    ['a move puts the clip at the target place', [{ type: 'move', fromId: 'a', toId: 'c' }], 'bcad', 'b'],
    ['a move to an unknown clip changes nothing', [{ type: 'move', fromId: 'a', toId: 'x' }], 'abcd', 'b'],
    ['removing another clip keeps the one on show', [{ type: 'remove', id: 'c' }], 'abd', 'b'],
    ['removing the clip on show shows the first', [{ type: 'remove', id: 'b' }], 'acd', 'a'],
    ['a selection keeps the order and appends new clips', [{ type: 'select', clips, ids: new Set(['d', 'b', 'a']) }], 'abd', 'b'],
    ['a selection without the clip on show shows the first', [{ type: 'select', clips, ids: new Set(['d', 'c']) }], 'cd', 'c'],
  ] as [string, ScheduleQueueAction[], string, string][])('%s', (_, actions, order, active) => {
    const state = run({ type: 'open', clips }, { type: 'activate', id: 'b' }, ...actions);
    expect([ids(state), state.activeId]).toEqual([order, active]);
  });

  it('edits one account\'s post over the clip\'s content, and custom times restore', () => {
    const p = post(clips[0]);
    const state = run({ type: 'open', clips }, { type: 'edit', post: p, patch: { title: 'New' } }, { type: 'edit', post: p, patch: { tags: ['x'] } });
    expect(Object.values(state.overrides)).toEqual([{ title: 'New', description: 'About a', tags: ['x'] }]);
    const timed = run({ type: 'open', clips }, { type: 'time', post: p, field: 'time', value: '08:30' }, { type: 'time', post: post(clips[1]), field: 'date', value: 'not a date' });
    expect(Object.values(timed.customTimes)).toEqual([new Date(2026, 7, 3, 8, 30).toISOString()]);
    expect(reduce(timed, { type: 'restore-time', post: p }).customTimes).toEqual({});
  });
});
