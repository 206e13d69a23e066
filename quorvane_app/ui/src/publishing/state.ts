// The local publishing store as `load_publishing_state` answers it.
export type PublishingSettings = { lastPlatform?: string | null; youtubeDefaultChannelId?: string | null };
export type PublishingTask = {
  localPublishId: string;
  platform: string;
  sourceProjectId?: string | null;
  sourceClipId?: string | null;
  thumbnailPath?: string | null;
  title?: string | null;
  status: string;
  scheduledAt?: string | null;
  publishedAt?: string | null;
  updatedAt?: string | null;
  selectedChannelId?: string | null;
  youtubeVideoId?: string | null;
};
export type YoutubeChannel = {
  channelId: string;
  title?: string | null;
  thumbnailUrl?: string | null;
  scopes?: string[];
  connectedAt?: string | null;
};
export type PublishingState = { settings: PublishingSettings; tasks: PublishingTask[]; youtubeAccounts: YoutubeChannel[] };

export const EMPTY_STATE: PublishingState = { settings: {}, tasks: [], youtubeAccounts: [] };

// A defensive read: any missing list counts as empty.
export function asPublishingState(raw: unknown): PublishingState {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Partial<PublishingState>;
  return {
    settings: value.settings && typeof value.settings === 'object' ? value.settings : {},
    tasks: Array.isArray(value.tasks) ? value.tasks : [],
    youtubeAccounts: Array.isArray(value.youtubeAccounts) ? value.youtubeAccounts : [],
  };
}
