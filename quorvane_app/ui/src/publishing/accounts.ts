// The social accounts page's model: local channels as accounts while signed
// out, the default channel, and the summary figures.
import type { PublishingProvider, SocialAccount } from '../service/client';
import type { PublishingState } from './state';

export function localAccounts(state: PublishingState): SocialAccount[] {
  return state.youtubeAccounts.map((c) => ({
    id: `client-youtube-${c.channelId}`,
    platform: 'youtube',
    externalAccountId: c.channelId,
    accountType: 'channel',
    displayName: c.title ?? '',
    avatarUrl: c.thumbnailUrl ?? null,
    status: 'connected',
    scopes: c.scopes ?? [],
    capabilities: { clientManaged: true },
    connectedAt: c.connectedAt ?? undefined,
  }));
}

export function defaultChannel(state: PublishingState | null, accounts: readonly SocialAccount[]): string {
  const connected = accounts.filter((a) => a.status === 'connected');
  return state?.settings.youtubeDefaultChannelId || connected.find((a) => a.platform === 'youtube')?.externalAccountId || '';
}

// The local store writes Unix seconds as decimal text; the service writes dates.
function connectionTimeMs(value: string | null | undefined): number {
  const text = (value ?? '').trim();
  if (!text) return Number.NaN;
  if (/^\d+(\.\d+)?$/.test(text)) {
    const n = Number(text);
    return n < 1e12 ? n * 1000 : n;
  }
  return Date.parse(text);
}

export function latestConnection(accounts: readonly SocialAccount[], now: Date): string {
  const connected = accounts.filter((a) => a.status === 'connected');
  const times = connected.map((a) => connectionTimeMs(a.connectedAt)).filter((t) => !Number.isNaN(t));
  if (!times.length) return connected.length ? 'Connected' : 'Not connected';
  const days = Math.max(0, Math.floor((now.getTime() - Math.max(...times)) / 86_400_000));
  return days === 0 ? 'Today' : days === 1 ? 'Yesterday' : `${days} days ago`;
}

export function analyticsLevel(account: SocialAccount, providers: readonly PublishingProvider[]): string {
  const level = providers.find((p) => p.id === account.platform)?.capabilities?.analytics;
  const value = level ?? (account.platform === 'youtube' ? 'full' : 'none');
  if (account.status !== 'connected' || value === 'none') return 'No analytics';
  return value === 'full' ? 'Full analytics' : 'Basic analytics';
}

export function plural(count: number, word: string): string {
  return `${word}${count === 1 ? '' : 's'}`;
}
