process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import { analyticsLevel, defaultChannel, latestConnection, localAccounts } from './accounts';
import { availabilityLabel, connectButtonNote, isConnectable, PLATFORMS } from './platforms';
import type { PublishingProvider, SocialAccount } from '../service/client';
import { EMPTY_STATE, type PublishingState, type YoutubeChannel } from './state';

// A channel as the store answers it; an empty connectedAt is a channel whose time is unknown.
const channel = (over: Partial<YoutubeChannel>): YoutubeChannel => ({ channelId: 'x', title: '', scopes: [], connectedAt: '', ...over });
const state: PublishingState = {
  ...EMPTY_STATE,
  youtubeAccounts: [channel({ channelId: 'UC1', title: 'One', connectedAt: '2026-10-24T10:00:00Z' }), channel({ channelId: 'UC2', title: 'Two' })],
};

describe('social accounts', () => {
  it('turns local channels into connected accounts; the first YouTube account is the default without a setting', () => {
    const accounts = localAccounts(state);
    expect(accounts.map((a) => [a.id, a.status, a.displayName])).toEqual([['client-youtube-UC1', 'connected', 'One'], ['client-youtube-UC2', 'connected', 'Two']]);
    expect(defaultChannel(state, accounts)).toBe('UC1');
    expect(defaultChannel({ ...state, settings: { ...state.settings, youtubeDefaultChannelId: 'UC2' } }, accounts)).toBe('UC2');
  });

  it.each([
    ['2026-10-25T22:00:00Z', 'Yesterday'], // 36 hours after, across the clock change
    ['2026-10-24T10:00:01Z', 'Today'],
    ['2026-10-28T10:00:00Z', '4 days ago'],
    ['2026-10-20T10:00:00Z', 'Today'], // a connection in the future never reads negative
  ])('latest connection seen at %s reads %s', (now, text) => {
    expect(latestConnection(localAccounts(state), new Date(now))).toBe(text);
  });

  it('reads the local store\'s Unix seconds; "Not connected" only without a connected account', () => {
    const seconds = String(Date.parse('2026-10-24T10:00:00Z') / 1000);
    expect(latestConnection(localAccounts({ ...state, youtubeAccounts: [channel({ connectedAt: seconds })] }),
      new Date('2026-10-26T11:00:00Z'))).toBe('2 days ago');
    expect(latestConnection(localAccounts({ ...state, youtubeAccounts: [channel({})] }), new Date())).toBe('Connected');
    expect(latestConnection([], new Date())).toBe('Not connected');
    expect(latestConnection([{ id: 't', platform: 'tiktok', status: 'expired', connectedAt: seconds }], new Date())).toBe('Not connected');
  });

  it('a TikTok account on an unconfigured provider cannot publish and has no analytics', () => {
    const tiktok: SocialAccount = { id: 't', platform: 'tiktok', status: 'connected' };
    const providers: PublishingProvider[] = [{ id: 'tiktok', configured: false }];
    expect(isConnectable('tiktok', providers)).toBe(false);
    expect(analyticsLevel(tiktok, providers)).toBe('No analytics');
    expect(analyticsLevel({ ...tiktok, platform: 'youtube' }, [])).toBe('Full analytics');
    expect(analyticsLevel(tiktok, [{ id: 'tiktok', configured: true, capabilities: { analytics: 'basic' } }])).toBe('Basic analytics');
  });

  it('labels the platforms by what the service says of them', () => {
    const [youtube, tiktok, instagram] = PLATFORMS;
    const review: PublishingProvider[] = [{ id: 'tiktok', configured: true, connection_status: 'review_required' }];
    expect([connectButtonNote(tiktok, review), availabilityLabel(tiktok, review), isConnectable('tiktok', review)]).toEqual(['Review required', 'Review required', true]);
    expect([connectButtonNote(youtube, []), connectButtonNote(tiktok, []), connectButtonNote(instagram, [])]).toEqual(['', 'In progress', '']);
    expect([isConnectable('youtube', []), isConnectable('tiktok', []), isConnectable('instagram', [])]).toEqual([true, false, false]);
    expect(availabilityLabel(instagram, [{ id: 'instagram', configured: false }])).toBe('Not configured');
  });
});
