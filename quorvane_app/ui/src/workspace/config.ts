// The one normalised configuration the workspace keeps, and the default of a
// new workspace. The service address is a build setting and always wins.
import type { AppConfig } from '../shared/records';

export const SERVICE_BASE_URL: string = import.meta.env.VITE_QUORVANE_SERVICE_URL ?? 'https://api.quorvane.app';
export const HELP_CENTER_URL: string = import.meta.env.VITE_QUORVANE_HELP_URL ?? 'https://quorvane.app/help';
export const WEBSITE_URL: string = import.meta.env.VITE_QUORVANE_WEBSITE_URL ?? 'https://quorvane.app';
export const COMMUNITY_URL: string = import.meta.env.VITE_QUORVANE_COMMUNITY_URL ?? 'https://discord.gg/quorvane';
export const CONTACT_EMAIL: string = import.meta.env.VITE_QUORVANE_CONTACT_EMAIL ?? 'hello@quorvane.app';

const NO_NOTIFICATIONS = { shortsReady: false, exportReady: false, productUpdates: false };

export function defaultConfig(): AppConfig {
  return {
    serverUrl: SERVICE_BASE_URL,
    serverEnvironment: 'production',
    enableHardwareDecode: true,
    candidateStrategy: 'sliding_window',
    proxyMode: 'none',
    whisperModel: 'base',
    recognitionMode: 'local',
    localRecognitionModel: 'medium',
    localCandidateMaxPerHour: 15,
    cloudRecognitionModel: 'balanced',
    localNotifications: { ...NO_NOTIFICATIONS },
    emailNotifications: { ...NO_NOTIFICATIONS },
    preventSystemSleep: true,
    usageAnalytics: true,
  };
}

export function normalizeConfig(config: AppConfig | null | undefined): AppConfig | null {
  if (!config) return null;
  const strategy = config.candidateStrategy;
  return {
    ...config,
    serverEnvironment: 'production',
    serverUrl: SERVICE_BASE_URL,
    enableHardwareDecode: config.enableHardwareDecode ?? true,
    candidateStrategy:
      strategy === 'auto' || strategy === 'rolling_window' || strategy === 'emotion_anchor' ? strategy : 'auto',
    proxyMode: config.proxyMode === 'system' ? 'system' : 'none',
    clipStorageLocation: config.clipStorageLocation ?? '',
    whisperModel: 'base',
    recognitionMode: config.recognitionMode === 'tarnelcloud' || config.recognitionMode === 'cloud' ? 'tarnelcloud' : 'local',
    localRecognitionModel: config.localRecognitionModel ?? 'medium',
    localCandidateMaxPerHour: config.localCandidateMaxPerHour ?? 15,
    providerBaseUrl: config.providerBaseUrl ?? '',
    providerApiKey: config.providerApiKey ?? '',
    providerModel: config.providerModel ?? '',
    providerContextTokens: config.providerContextTokens ?? 32768,
    cloudRecognitionModel: config.cloudRecognitionModel ?? 'balanced',
    localNotifications: { ...NO_NOTIFICATIONS, ...config.localNotifications },
    emailNotifications: { ...NO_NOTIFICATIONS, ...config.emailNotifications },
    preventSystemSleep: config.preventSystemSleep ?? true,
    usageAnalytics: config.usageAnalytics ?? true,
  };
}

// save_config's arguments in the back end's order.
export function saveConfigArgs(source: AppConfig, userId: string): Record<string, unknown> {
  return {
    userId,
    serverUrl: source.serverUrl ?? SERVICE_BASE_URL,
    enableHardwareDecode: source.enableHardwareDecode ?? true,
    candidateStrategy: source.candidateStrategy ?? 'auto',
    proxyMode: source.proxyMode ?? 'none',
    clipStorageLocation: source.clipStorageLocation ?? null,
    whisperModel: source.whisperModel ?? 'base',
    recognitionMode: source.recognitionMode ?? 'local',
    localRecognitionModel: source.localRecognitionModel ?? null,
    localCandidateMaxPerHour: source.localCandidateMaxPerHour ?? null,
    providerBaseUrl: source.providerBaseUrl ?? null,
    providerApiKey: source.providerApiKey ?? null,
    providerModel: source.providerModel ?? null,
    providerContextTokens: source.providerContextTokens ?? null,
    cloudRecognitionModel: source.cloudRecognitionModel ?? null,
    localNotifications: source.localNotifications ?? null,
    emailNotifications: source.emailNotifications ?? null,
    preventSystemSleep: source.preventSystemSleep ?? null,
    usageAnalytics: source.usageAnalytics ?? null,
  };
}
