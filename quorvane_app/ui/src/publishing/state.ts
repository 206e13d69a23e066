// The local publishing store as `load_publishing_state` answers it.
import type { PublishingSettingsView, PublishingState, YoutubeChannelView } from '../bridge/commands';

export type { PublishingState, PublishingTask } from '../bridge/commands';
export type PublishingSettings = PublishingSettingsView;
export type YoutubeChannel = YoutubeChannelView;

const EMPTY_SETTINGS: PublishingSettings = { hasClientSecret: false, schedulePresets: [] };
export const EMPTY_STATE: PublishingState = { settings: EMPTY_SETTINGS, tasks: [], youtubeAccounts: [] };

// A defensive read: any missing list counts as empty.
export function asPublishingState(raw: unknown): PublishingState {
  const value = (raw && typeof raw === 'object' ? raw : {}) as Partial<PublishingState>;
  return {
    settings: value.settings && typeof value.settings === 'object' ? value.settings : EMPTY_SETTINGS,
    tasks: Array.isArray(value.tasks) ? value.tasks : [],
    youtubeAccounts: Array.isArray(value.youtubeAccounts) ? value.youtubeAccounts : [],
  };
}
