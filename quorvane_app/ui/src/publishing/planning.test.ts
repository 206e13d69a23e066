// Run in Berlin time, where 29 Mar and 25 Oct 2026 move the clocks.
process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import {
  buildDestinations, carryOver, changeProviderField, durationText, fnv1a, mediaKey, planPosts, postKey,
  repairVisibility, rulesSummary, destinationsSummary, uploadFileName, validatePlan,
  type PublishingDestination, type SchedulableClip,
} from './planning';
import { pendingWork, submitPlan, type SubmitDeps } from './submit';
import type { PublishingProvider, PublishingTarget } from '../service/client';
import { EMPTY_STATE, type PublishingState } from './state';

const clips: SchedulableClip[] = ['a', 'b', 'c', 'd'].map((id) => ({
  id, title: `Clip ${id}`, description: '', thumbnailSrc: '', startSec: 0, endSec: 30,
}));

function dest(overrides: Partial<PublishingDestination> = {}): PublishingDestination {
  return {
    accountId: 'acc-1', channelId: 'UC1', title: 'Main', thumbnailUrl: '', platform: 'youtube', enabled: true,
    cadence: 'one_day', customPerWeek: 4, privacyStatus: 'public', providerPayload: {}, ...overrides,
  };
}

function local(d: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function plan(destinations: PublishingDestination[], firstDate: string, firstTime = '19:00', queue = clips, customTimes = {}) {
  return planPosts({ queue, destinations, contents: {}, overrides: {}, customTimes, firstDate, firstTime });
}

describe('cadence planning on the local calendar', () => {
  it('runs in Berlin time', () => {
    expect(new Date(2026, 2, 28, 12).getTimezoneOffset()).toBe(-60);
    expect(new Date(2026, 2, 30, 12).getTimezoneOffset()).toBe(-120);
  });

  it.each([
    ['one_day', '2026-08-03', ['2026-08-03 19:00', '2026-08-04 19:00', '2026-08-05 19:00', '2026-08-06 19:00']],
    ['two_day', '2026-08-03', ['2026-08-03 19:00', '2026-08-03 23:00', '2026-08-04 19:00', '2026-08-04 23:00']],
    ['three_week', '2026-08-03', ['2026-08-03 19:00', '2026-08-05 19:00', '2026-08-07 19:00', '2026-08-10 19:00']],
    ['five_week', '2026-08-03', ['2026-08-03 19:00', '2026-08-04 19:00', '2026-08-05 19:00', '2026-08-06 19:00']],
    ['custom', '2026-08-03', ['2026-08-03 19:00', '2026-08-05 19:00', '2026-08-07 19:00', '2026-08-09 19:00']],
    // Spring forward on 29 Mar, fall back on 25 Oct: the clock time holds.
    ['one_day', '2026-03-28', ['2026-03-28 19:00', '2026-03-29 19:00', '2026-03-30 19:00', '2026-03-31 19:00']],
    ['two_day', '2026-10-24', ['2026-10-24 19:00', '2026-10-24 23:00', '2026-10-25 19:00', '2026-10-25 23:00']],
    ['three_week', '2026-10-21', ['2026-10-21 19:00', '2026-10-23 19:00', '2026-10-25 19:00', '2026-10-28 19:00']],
  ])('%s from %s', (cadence, date, expected) => {
    expect(plan([dest({ cadence })], date).map((p) => local(p.scheduledAt))).toEqual(expected);
  });

  it('keeps the clock across the change while the UTC gap is 23 or 25 hours', () => {
    const [a, b] = plan([dest()], '2026-03-28', '09:30');
    expect((b.scheduledAt.getTime() - a.scheduledAt.getTime()) / 3_600_000).toBe(23);
    const [c, d] = plan([dest()], '2026-10-24', '09:30');
    expect((d.scheduledAt.getTime() - c.scheduledAt.getTime()) / 3_600_000).toBe(25);
  });

  it('plans every clip for every enabled destination; a custom time moves only its own post', () => {
    const second = dest({ accountId: 'acc-2', channelId: 'UC2', title: 'Second' });
    const off = dest({ accountId: 'acc-3', channelId: 'UC3', enabled: false });
    const custom = { 'UC2\nb': new Date(2026, 7, 20, 8, 15).toISOString() };
    const posts = plan([dest(), off, second], '2026-08-03', '19:00', clips.slice(0, 3), custom);
    expect(posts.map((p) => `${p.id} ${p.scheduleMode} ${local(p.scheduledAt)}`)).toEqual([
      'UC1-a auto 2026-08-03 19:00', 'UC1-b auto 2026-08-04 19:00', 'UC1-c auto 2026-08-05 19:00',
      'UC2-a auto 2026-08-03 19:00', 'UC2-b custom 2026-08-20 08:15', 'UC2-c auto 2026-08-05 19:00',
    ]);
  });

  it('reads a month of 0 as January and refuses an unreadable start', () => {
    expect(local(plan([dest()], '2026-00-05')[0].scheduledAt)).toBe('2026-01-05 19:00');
    expect(plan([dest()], '', '19:00')).toEqual([]);
    expect(rulesSummary('2026-08-03', '19:00')).toBe('Starts Aug 3 · 7:00 PM');
    expect(rulesSummary('2026-08-03', '')).toBe('Choose start time');
  });
});

describe('idempotency keys', () => {
  it('hashes UTF-16 code units with FNV-1a, eight zero-padded hex digits', () => {
    expect(fnv1a('')).toBe('811c9dc5');
    expect(fnv1a('a')).toBe('e40c292c');
    expect(fnv1a('foobar')).toBe('bf9cf968');
    // A surrogate pair counts as two code units, not one code point.
    expect(fnv1a('😀')).toBe(fnv1a('\ud83d\ude00'));
    const padded = Array.from({ length: 5000 }, (_, i) => fnv1a(`k${i}`)).find((h) => h.startsWith('0'));
    expect(padded).toMatch(/^0[0-9a-f]{7}$/);
  });

  it('changes the post key with the start time, and the media key covers the sorted post keys', () => {
    const [p1] = plan([dest()], '2026-08-03');
    const [p2] = plan([dest()], '2026-08-03', '19:30');
    expect(postKey('proj', p1)).toMatch(/^quorvane-[0-9a-f]{8}$/);
    expect(postKey('proj', p1)).not.toBe(postKey('proj', p2));
    expect(mediaKey('proj', 'a', ['k2', 'k1'])).toBe(mediaKey('proj', 'a', ['k1', 'k2']));
    expect(mediaKey('proj', 'a', ['k1'])).not.toBe(mediaKey('proj', 'a', ['k1', 'k2']));
  });
});

describe('submission resumes without duplicates', () => {
  function fakeService() {
    const targets: PublishingTarget[] = [];
    const calls = { prepare: [] as string[], media: [] as string[], uploads: 0, targets: 0 };
    const deps: SubmitDeps = {
      token: async () => 'tok',
      listTargets: async () => targets,
      loadState: async () => ({ settings: {}, tasks: [{ localPublishId: 'l1', platform: 'youtube', status: 'scheduled', sourceProjectId: 'proj' }], youtubeAccounts: [] }),
      prepareClip: async (_l, clipId) => { calls.prepare.push(clipId); return { sourceVideoPath: `C:\\renders\\${clipId}.mp4`, sizeBytes: 10 }; },
      sha256: async () => 'ab',
      createMediaUpload: async (body) => { calls.media.push(body.idempotencyKey); return { uploadRequired: calls.media.length === 1, objectKey: `obj-${body.idempotencyKey}`, url: 'http://x', method: 'PUT', headers: {} }; },
      uploadToSignedUrl: async () => { calls.uploads += 1; },
      createTarget: async (body) => {
        calls.targets += 1;
        if (calls.targets === 3 && !targets.some((t) => t.idempotencyKey === 'fail-once')) {
          targets.push({ id: 'x', platform: 'youtube', status: 'draft', idempotencyKey: 'fail-once' });
          throw new Error('HTTP 503: busy');
        }
        targets.push({ id: `t${calls.targets}`, platform: 'youtube', status: 'scheduled', idempotencyKey: body.idempotencyKey });
      },
      progress: () => {},
    };
    return { deps, calls, targets };
  }

  it('a failed submission retried with the same plan sends only what is missing; a second success sends nothing', async () => {
    const { deps, calls, targets } = fakeService();
    const posts = plan([dest()], '2026-08-03', '19:00', clips.slice(0, 3));
    const input = { projectId: 'proj', localId: 'L1', queue: clips.slice(0, 3), posts, options: {} };
    await expect(submitPlan(input, deps)).rejects.toThrow('HTTP 503: busy');
    expect(calls.targets).toBe(3);
    expect(targets.filter((t) => t.status === 'scheduled')).toHaveLength(2);
    const afterFailure = calls.media.length;
    const tasks = await submitPlan(input, deps);
    expect(tasks.map((t) => t.localPublishId)).toEqual(['l1']);
    // Only clip c is prepared and uploaded again.
    expect(calls.prepare).toEqual(['a', 'b', 'c', 'c']);
    expect(calls.media.length).toBe(afterFailure + 1);
    expect(targets.filter((t) => t.status === 'scheduled')).toHaveLength(3);
    const before = { ...calls, prepare: [...calls.prepare], media: [...calls.media] };
    await submitPlan(input, deps);
    expect(calls.prepare).toEqual(before.prepare);
    expect(calls.media).toEqual(before.media);
    expect(calls.targets).toBe(before.targets);
    expect(calls.uploads).toBe(1);
  });

  it('adding a second account for a scheduled clip asks for a new media object', () => {
    const one = plan([dest()], '2026-08-03', '19:00', clips.slice(0, 1));
    const held = new Set([postKey('proj', one[0])]);
    const two = plan([dest(), dest({ accountId: 'acc-2', channelId: 'UC2' })], '2026-08-03', '19:00', clips.slice(0, 1));
    const work = pendingWork('proj', two, held);
    expect(work.pending.map((p) => p.post.id)).toEqual(['UC2-a']);
    expect(work.clips[0].mediaKey).not.toBe(pendingWork('proj', one, new Set()).clips[0].mediaKey);
  });

  it('refuses a locally connected channel and a missing session', async () => {
    const { deps } = fakeService();
    const posts = plan([dest({ accountId: 'client-youtube-UC9', title: 'Local only' })], '2026-08-03', '19:00', clips.slice(0, 1));
    const input = { projectId: 'proj', localId: 'L1', queue: clips.slice(0, 1), posts, options: {} };
    await expect(submitPlan(input, deps)).rejects.toThrow('Local only must be reconnected before publishing.');
    await expect(submitPlan(input, { ...deps, token: async () => '' })).rejects.toThrow('Sign in before scheduling posts.');
  });

  it('names the upload file after the last path segment', () => {
    expect(uploadFileName('C:\\a\\b\\clip-1.mp4')).toBe('clip-1.mp4');
    expect(uploadFileName('/x/y/')).toBe('y');
    expect(uploadFileName('')).toBe('clip.mp4');
  });
});

describe('destinations, visibility and validation', () => {
  const tiktokProvider: PublishingProvider = {
    id: 'tiktok', configured: true,
    fields: [{ key: 'visibility', label: 'Visibility', type: 'select' }, { key: 'allowComment', label: 'Comments', type: 'switch', default: false }],
  };

  it('builds local channels with the default enabled, and cloud accounts with only YouTube enabled', () => {
    const channel = (channelId: string, title: string) => ({ channelId, title, scopes: [], connectedAt: '' });
    const state: PublishingState = {
      settings: { ...EMPTY_STATE.settings, youtubeDefaultChannelId: 'UC2' }, tasks: [],
      youtubeAccounts: [channel('UC1', 'One'), channel('UC2', 'Two')],
    };
    expect(buildDestinations(state, [], []).map((d) => [d.accountId, d.enabled])).toEqual([
      ['client-youtube-UC1', false], ['client-youtube-UC2', true],
    ]);
    const accounts = [
      { id: 't1', platform: 'tiktok', status: 'connected', externalAccountId: 'tt' },
      { id: 'y1', platform: 'youtube', status: 'connected', externalAccountId: 'UC1' },
    ];
    const built = buildDestinations({ ...state, settings: EMPTY_STATE.settings }, accounts, [tiktokProvider]);
    expect(built.map((d) => [d.accountId, d.title, d.enabled, d.privacyStatus, d.providerPayload.allowComment])).toEqual([
      ['t1', 'TikTok', false, 'PUBLIC_TO_EVERYONE', true], ['y1', 'One', false, 'public', undefined],
    ]);
    const kept = carryOver([{ ...built[1], enabled: true, cadence: 'two_day' }], built, [], [tiktokProvider]);
    expect(kept.map((d) => [d.accountId, d.enabled, d.cadence])).toEqual([['t1', false, 'one_day'], ['y1', true, 'two_day']]);
  });

  it('repairs TikTok visibility to "Everyone" and validates in order', () => {
    const tiktok = dest({ platform: 'tiktok', accountId: 't1', title: 'TT', privacyStatus: 'odd' });
    expect(repairVisibility(tiktok, [tiktokProvider])).toBe('PUBLIC_TO_EVERYONE');
    const branded = changeProviderField(changeProviderField({ ...tiktok, privacyStatus: 'SELF_ONLY' }, 'commercialContentDisclosure', true), 'brandContentToggle', true);
    expect(branded.privacyStatus).toBe('');
    const post = plan([branded], '2026-08-03', '19:00', clips.slice(0, 1));
    expect(validatePlan(post, {})).toBe('Choose who can watch Clip a on TT.');
    const off = changeProviderField(branded, 'commercialContentDisclosure', false);
    expect(off.providerPayload).toMatchObject({ brandOrganicToggle: false, brandContentToggle: false });
    const long = plan([{ ...off, privacyStatus: 'PUBLIC_TO_EVERYONE' }], '2026-08-03', '19:00', [{ ...clips[0], endSec: 90.2 }]);
    expect(validatePlan(long, { t1: { constraints: { maxVideoDurationSeconds: 60 } } })).toBe('Clip a is 1m 31s; TT accepts up to 1 minutes.');
  });

  it.each([[59.2, '1 minutes'], [59, '59 seconds'], [12, '12 seconds'], [60, '1 minutes'], [125, '2m 5s'], [600, '10 minutes']])('duration %s', (s, t) => {
    expect(durationText(s)).toBe(t);
  });

  it('summarises the destinations', () => {
    expect(destinationsSummary([dest({ enabled: false })])).toBe('No accounts');
    expect(destinationsSummary([dest({ cadence: 'three_week' }), dest()])).toBe('2 accounts 3/week');
  });
});
