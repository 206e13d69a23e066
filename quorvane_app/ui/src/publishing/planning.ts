// The schedule dialog's model, free of any screen: destinations, provider
// defaults and visibility, the plan of publish times, validation and the
// idempotency keys that let a retried submission resume without duplicates.
import type { PublishingOptions, PublishingProvider, ProviderField, SocialAccount } from '../service/client';
import { formatMonthDay, formatTime } from './format';
import { platformName } from './platforms';
import type { PublishingState } from './state';

export type SchedulableClip = {
  id: string;
  title: string;
  description: string;
  thumbnailSrc: string;
  startSec: number;
  endSec: number;
};

export type Cadence = 'three_week' | 'five_week' | 'one_day' | 'two_day' | 'custom';

export const CADENCES: ReadonlyArray<{ value: Cadence; label: string; short: string }> = [
  { value: 'three_week', label: '3 shorts/week', short: '3/week' },
  { value: 'five_week', label: '5 shorts/week', short: '5/week' },
  { value: 'one_day', label: '1 short/day', short: '1/day' },
  { value: 'two_day', label: '2 shorts/day', short: '2/day' },
  { value: 'custom', label: 'Custom', short: 'custom' },
];

export type PublishingDestination = {
  accountId: string;
  channelId: string;
  title: string;
  thumbnailUrl: string;
  platform: string;
  enabled: boolean;
  cadence: Cadence | string;
  customPerWeek: number;
  privacyStatus: string;
  providerPayload: Record<string, unknown>;
};

export type PostContent = { title: string; description: string; tags: string[] };

export type PlannedPost = {
  id: string;
  clip: SchedulableClip;
  destination: PublishingDestination;
  scheduledAt: Date;
  scheduleMode: 'auto' | 'custom';
  title: string;
  description: string;
  tags: string[];
};

export const CLIENT_YOUTUBE_PREFIX = 'client-youtube-';
const CONTENT_FIELDS = new Set(['title', 'description', 'tags', 'visibility']);

export function cadenceLabel(destination: Pick<PublishingDestination, 'cadence' | 'customPerWeek'>): string {
  if (destination.cadence === 'custom') return `${destination.customPerWeek} shorts/week`;
  return CADENCES.find((c) => c.value === destination.cadence)?.label ?? '1 short/day';
}

export function cadenceShortLabel(cadence: string): string {
  return CADENCES.find((c) => c.value === cadence)?.short ?? '1/day';
}

// ---- provider fields and visibility ------------------------------------------

function providerOf(providers: readonly PublishingProvider[], platform: string): PublishingProvider | undefined {
  return providers.find((p) => p.id === platform);
}

function visibilityField(provider?: PublishingProvider): ProviderField | undefined {
  return provider?.fields?.find((f) => f.key === 'visibility');
}

function applyTikTokRule(platform: string, payload: Record<string, unknown>): Record<string, unknown> {
  if (platform === 'tiktok' && (payload.allowComment === undefined || payload.allowComment === false)) {
    return { ...payload, allowComment: true };
  }
  return payload;
}

export function providerDefaults(platform: string, provider?: PublishingProvider): Record<string, unknown> {
  const payload: Record<string, unknown> = {};
  for (const field of provider?.fields ?? []) {
    if (CONTENT_FIELDS.has(field.key)) continue;
    if (field.default === null || field.default === undefined) continue;
    payload[field.key] = field.default;
  }
  return applyTikTokRule(platform, payload);
}

function text(value: unknown): string {
  return value === null || value === undefined ? '' : String(value);
}

export function normaliseVisibility(platform: string, value: unknown, provider?: PublishingProvider): string {
  const current = text(value);
  if (platform === 'tiktok' && (current === '' || current === 'public')) return 'PUBLIC_TO_EVERYONE';
  if (current !== '') return current;
  const fallback = text(visibilityField(provider)?.default);
  return fallback !== '' ? fallback : 'public';
}

export type Choice = { value: string; label: string };

const TIKTOK_CHOICES: readonly Choice[] = [
  { value: 'SELF_ONLY', label: 'Only me' },
  { value: 'MUTUAL_FOLLOW_FRIENDS', label: 'Friends' },
  { value: 'FOLLOWER_OF_CREATOR', label: 'Followers' },
  { value: 'PUBLIC_TO_EVERYONE', label: 'Everyone' },
];

export function visibilityChoices(platform: string, field?: ProviderField, options?: PublishingOptions): readonly Choice[] {
  const fromAccount = options?.fieldOptions?.visibility;
  if (fromAccount?.length) return fromAccount;
  if (field?.options?.length) return field.options;
  if (platform === 'tiktok') return TIKTOK_CHOICES;
  return [{ value: 'public', label: 'Public' }];
}

export function repairVisibility(
  destination: PublishingDestination, providers: readonly PublishingProvider[], options?: PublishingOptions,
): string {
  const provider = providerOf(providers, destination.platform);
  const value = normaliseVisibility(destination.platform, destination.privacyStatus, provider);
  const field = visibilityField(provider);
  if (!field) return value;
  const choices = visibilityChoices(destination.platform, field, options);
  if (choices.some((c) => c.value === value)) return value;
  if (destination.platform === 'tiktok') {
    const everyone = choices.find((c) => c.value === 'PUBLIC_TO_EVERYONE')
      ?? choices.find((c) => /public|everyone/i.test(`${c.value} ${c.label}`));
    if (everyone) return everyone.value;
  }
  return choices[0]?.value ?? value;
}

export function repairAllVisibility(
  destinations: readonly PublishingDestination[], providers: readonly PublishingProvider[],
  options: Record<string, PublishingOptions>,
): PublishingDestination[] {
  return destinations.map((d) => {
    const privacyStatus = repairVisibility(d, providers, options[d.accountId]);
    return privacyStatus === d.privacyStatus ? d : { ...d, privacyStatus };
  });
}

// ---- destinations ----------------------------------------------------------------

function localChannelDestination(
  channel: PublishingState['youtubeAccounts'][number], enabled: boolean, providers: readonly PublishingProvider[],
): PublishingDestination {
  return {
    accountId: `${CLIENT_YOUTUBE_PREFIX}${channel.channelId}`,
    channelId: channel.channelId,
    title: channel.title ?? '',
    thumbnailUrl: channel.thumbnailUrl ?? '',
    platform: 'youtube',
    enabled,
    cadence: 'one_day',
    customPerWeek: 4,
    privacyStatus: 'public',
    providerPayload: providerDefaults('youtube', providerOf(providers, 'youtube')),
  };
}

export function buildDestinations(
  state: PublishingState, accounts: readonly SocialAccount[], providers: readonly PublishingProvider[],
): PublishingDestination[] {
  const defaultChannel = state.settings.youtubeDefaultChannelId ?? '';
  const connected = accounts.filter((a) => a.status === 'connected');
  if (!connected.length) {
    return state.youtubeAccounts.map((channel, index) =>
      localChannelDestination(channel, defaultChannel ? channel.channelId === defaultChannel : index === 0, providers));
  }
  return connected.map((account, index) => {
    const provider = providerOf(providers, account.platform);
    const local = account.platform === 'youtube'
      ? state.youtubeAccounts.find((c) => c.channelId === account.externalAccountId) : undefined;
    const channelId = account.externalAccountId ?? '';
    const enabled = account.platform === 'youtube' && (defaultChannel ? channelId === defaultChannel : index === 0);
    return {
      accountId: account.id,
      channelId,
      title: account.displayName || local?.title || platformName(account.platform),
      thumbnailUrl: account.avatarUrl || local?.thumbnailUrl || '',
      platform: account.platform,
      enabled,
      cadence: 'one_day',
      customPerWeek: 4,
      privacyStatus: normaliseVisibility(account.platform, visibilityField(provider)?.default, provider),
      providerPayload: providerDefaults(account.platform, provider),
    };
  });
}

// After a local YouTube connection: the new state's channels first, then the
// other platforms' destinations as they were.
export function mergeLocalChannels(
  current: readonly PublishingDestination[], state: PublishingState, selectIds: readonly string[],
  providers: readonly PublishingProvider[],
): PublishingDestination[] {
  const youtube = state.youtubeAccounts.map((channel, index) => {
    const existing = current.find((d) => d.platform === 'youtube' && d.channelId === channel.channelId);
    if (existing) {
      return { ...existing, title: channel.title ?? existing.title, thumbnailUrl: channel.thumbnailUrl ?? existing.thumbnailUrl };
    }
    const enabled = selectIds.includes(channel.channelId) || (current.length === 0 && index === 0);
    return localChannelDestination(channel, enabled, providers);
  });
  return [...youtube, ...current.filter((d) => d.platform !== 'youtube')];
}

// A rebuild that keeps what the user set on the destinations already shown.
export function carryOver(
  earlier: readonly PublishingDestination[], fresh: readonly PublishingDestination[], selectIds: readonly string[],
  providers: readonly PublishingProvider[],
): PublishingDestination[] {
  return fresh.map((d, index) => {
    const selected = selectIds.includes(d.accountId) || selectIds.includes(d.channelId);
    const before = earlier.find((e) => e.accountId === d.accountId)
      ?? earlier.find((e) => e.platform === d.platform && e.channelId === d.channelId);
    if (!before) return { ...d, enabled: selected || (earlier.length === 0 && index === 0) };
    const provider = providerOf(providers, d.platform);
    return {
      ...d,
      enabled: before.enabled || selected,
      cadence: before.cadence,
      customPerWeek: before.customPerWeek,
      privacyStatus: normaliseVisibility(d.platform, before.privacyStatus, provider),
      providerPayload: applyTikTokRule(d.platform, { ...d.providerPayload, ...before.providerPayload }),
    };
  });
}

// A provider field change on one destination.
export function changeProviderField(destination: PublishingDestination, key: string, value: unknown): PublishingDestination {
  if (key === 'visibility') return { ...destination, privacyStatus: text(value) };
  if (key === 'commercialContentDisclosure' && value !== true) {
    return {
      ...destination,
      providerPayload: { ...destination.providerPayload, commercialContentDisclosure: false, brandOrganicToggle: false, brandContentToggle: false },
    };
  }
  if (key === 'brandContentToggle' && value === true && destination.privacyStatus === 'SELF_ONLY') {
    return { ...destination, privacyStatus: '', providerPayload: { ...destination.providerPayload, brandContentToggle: true } };
  }
  return { ...destination, providerPayload: { ...destination.providerPayload, [key]: value } };
}

const SWITCH_CONSTRAINTS: Record<string, 'commentsDisabled' | 'duetDisabled' | 'stitchDisabled'> = {
  allowComment: 'commentsDisabled', allowDuet: 'duetDisabled', allowStitch: 'stitchDisabled',
};

export type ShownField = { field: ProviderField; value: unknown; locked: boolean; options?: readonly Choice[] };

export function shownFields(destination: PublishingDestination, provider?: PublishingProvider, options?: PublishingOptions): ShownField[] {
  const payload = destination.providerPayload;
  return (provider?.fields ?? [])
    .filter((f) => !CONTENT_FIELDS.has(f.key))
    .filter((f) => !(destination.platform === 'youtube' && f.key === 'categoryId'))
    .filter((f) => !(destination.platform === 'tiktok' && (f.key === 'brandOrganicToggle' || f.key === 'brandContentToggle')
      && payload.commercialContentDisclosure !== true))
    .map((field) => {
      const constraint = SWITCH_CONSTRAINTS[field.key];
      const locked = field.type === 'switch' && constraint !== undefined && options?.constraints?.[constraint] === true;
      const accountOptions = options?.fieldOptions?.[field.key];
      const value = payload[field.key] !== undefined ? payload[field.key] : field.default;
      return {
        field,
        value: locked ? false : value,
        locked,
        options: field.type === 'select' ? (accountOptions?.length ? accountOptions : field.options ?? []) : undefined,
      };
    });
}

// ---- planning ----------------------------------------------------------------------

export function overrideKey(accountId: string, clipId: string): string {
  return `${accountId}\n${clipId}`;
}

export function customTimeKey(channelId: string, clipId: string): string {
  return `${channelId}\n${clipId}`;
}

// Local date ("YYYY-MM-DD") and time ("HH:MM") as an instant; null when
// either does not read.
export function localInstant(date: string, time: string): Date | null {
  const d = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(date.trim());
  const t = /^(\d{1,2}):(\d{2})/.exec(time.trim());
  if (!d || !t) return null;
  const month = Number(d[2]);
  const instant = new Date(Number(d[1]), Math.max(month, 1) - 1, Number(d[3]), Number(t[1]), Number(t[2]), 0, 0);
  return Number.isNaN(instant.getTime()) ? null : instant;
}

export function dateField(instant: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${instant.getFullYear()}-${pad(instant.getMonth() + 1)}-${pad(instant.getDate())}`;
}

export function timeField(instant: Date): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${pad(instant.getHours())}:${pad(instant.getMinutes())}`;
}

function dayOffsets(destination: Pick<PublishingDestination, 'cadence' | 'customPerWeek'>): number[] | null {
  if (destination.cadence === 'three_week') return [0, 2, 4];
  if (destination.cadence === 'five_week') return [0, 1, 2, 3, 4];
  if (destination.cadence === 'custom') {
    const k = Math.min(7, Math.max(1, Math.round(destination.customPerWeek)));
    return Array.from({ length: k }, (_, j) => Math.min(6, Math.round((j * 6) / Math.max(1, k - 1))));
  }
  return null;
}

// The automatic time of the clip at queue position `index`: days are added on
// the local calendar, so a daylight-saving change keeps the clock time.
export function autoTime(first: Date, destination: Pick<PublishingDestination, 'cadence' | 'customPerWeek'>, index: number): Date {
  const at = new Date(first.getTime());
  if (destination.cadence === 'two_day') {
    at.setDate(at.getDate() + Math.floor(index / 2));
    at.setHours(at.getHours() + (index % 2) * 4);
    return at;
  }
  const offsets = dayOffsets(destination);
  if (offsets) {
    const k = offsets.length;
    at.setDate(at.getDate() + Math.floor(index / k) * 7 + offsets[index % k]);
    return at;
  }
  at.setDate(at.getDate() + index);
  return at;
}

export type PlanInput = {
  queue: readonly SchedulableClip[];
  destinations: readonly PublishingDestination[];
  contents: ReadonlyMap<string, PostContent> | Record<string, PostContent>;
  overrides: Record<string, PostContent>;
  customTimes: Record<string, string>;
  firstDate: string;
  firstTime: string;
};

export function planPosts(input: PlanInput): PlannedPost[] {
  const first = localInstant(input.firstDate, input.firstTime);
  if (!first) return [];
  const contentOf = (clipId: string): PostContent | undefined =>
    input.contents instanceof Map ? input.contents.get(clipId) : (input.contents as Record<string, PostContent>)[clipId];
  const posts: PlannedPost[] = [];
  for (const destination of input.destinations) {
    if (!destination.enabled) continue;
    input.queue.forEach((clip, index) => {
      const content = input.overrides[overrideKey(destination.accountId, clip.id)] ?? contentOf(clip.id)
        ?? { title: clip.title, description: clip.description, tags: [] };
      const custom = input.customTimes[customTimeKey(destination.channelId, clip.id)];
      const customAt = custom ? new Date(custom) : null;
      const useCustom = customAt !== null && !Number.isNaN(customAt.getTime());
      posts.push({
        id: `${destination.channelId}-${clip.id}`,
        clip,
        destination,
        scheduledAt: useCustom ? customAt : autoTime(first, destination, index),
        scheduleMode: useCustom ? 'custom' : 'auto',
        title: content.title,
        description: content.description,
        tags: content.tags,
      });
    });
  }
  return posts;
}

// ---- validation ------------------------------------------------------------------

export function durationText(seconds: number): string {
  const whole = Math.max(0, Math.ceil(seconds));
  if (whole < 60) return `${whole} seconds`;
  const m = Math.floor(whole / 60);
  const s = whole % 60;
  return s === 0 ? `${m} minutes` : `${m}m ${s}s`;
}

export function validatePlan(posts: readonly PlannedPost[], options: Record<string, PublishingOptions>): string | null {
  for (const post of posts) {
    const d = post.destination;
    if (d.platform !== 'tiktok') continue;
    if (!d.privacyStatus) return `Choose who can watch ${post.title} on ${d.title}.`;
    const limit = options[d.accountId]?.constraints?.maxVideoDurationSeconds;
    const length = Math.max(0, post.clip.endSec - post.clip.startSec);
    if (typeof limit === 'number' && length > limit) {
      return `${post.title} is ${durationText(length)}; ${d.title} accepts up to ${durationText(limit)}.`;
    }
    const p = d.providerPayload;
    if (p.commercialContentDisclosure === true && p.brandOrganicToggle !== true && p.brandContentToggle !== true) {
      return `Choose Your brand, Branded content, or both for ${d.title}.`;
    }
    if (p.brandContentToggle === true && d.privacyStatus === 'SELF_ONLY') {
      return 'Branded TikTok content cannot use Only me visibility.';
    }
  }
  return null;
}

// ---- idempotency keys --------------------------------------------------------------

// FNV-1a (32 bits) over UTF-16 code units, as 8 lowercase hex digits.
export function fnv1a(textValue: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < textValue.length; i += 1) {
    hash ^= textValue.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export function postKey(projectId: string, post: Pick<PlannedPost, 'clip' | 'destination' | 'scheduledAt'>): string {
  return `quorvane-${fnv1a([projectId, post.clip.id, post.destination.accountId, post.destination.platform,
    post.scheduledAt.toISOString()].join('\n'))}`;
}

export function mediaKey(projectId: string, clipId: string, postKeys: readonly string[]): string {
  return `quorvane-media-${fnv1a([projectId, clipId, ...[...postKeys].sort()].join('\n'))}`;
}

export function uploadFileName(path: string): string {
  const parts = path.split(/[/\\]/).filter((s) => s !== '');
  return parts[parts.length - 1] ?? 'clip.mp4';
}

// ---- summaries ---------------------------------------------------------------------

export function destinationsSummary(destinations: readonly PublishingDestination[]): string {
  const enabled = destinations.filter((d) => d.enabled);
  if (!enabled.length) return 'No accounts';
  return `${enabled.length} ${enabled.length === 1 ? 'account' : 'accounts'} ${cadenceShortLabel(String(enabled[0].cadence))}`;
}


export function rulesSummary(firstDate: string, firstTime: string): string {
  const at = localInstant(firstDate, firstTime);
  if (!at) return 'Choose start time';
  return `Starts ${formatMonthDay(at)} · ${formatTime(at)}`;
}

export function tagsFromText(value: string): string[] {
  return value.split(',').map((t) => t.trim()).filter((t) => t !== '');
}
