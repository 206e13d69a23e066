// The back end's records as the pages read them (camelCase JSON).
import type { NotificationPreferences } from '../notifications/system';

export type ProductionPreferences = {
  version: string;
  sourceLanguage: string;
  clipLength: string;
  reframe: string;
  introTitle: boolean;
  captions: boolean;
  autoRender: boolean;
  autoRenderStrategy: string;
};

export type ClipTask = {
  localId: string;
  status: string;
  progress: number;
  message: string;
  error?: string | null;
  serverJobId?: string | null;
  sourceVideoPath: string;
  manifestPath?: string | null;
  createdAt: string;
  updatedAt: string;
  candidateStrategy?: string;
  llmMode?: string | null;
  userId?: string;
  serverUrl?: string;
  projectOrigin?: string | null;
  productionPreferences?: Partial<ProductionPreferences> | null;
};

export type TaskProgressEvent = {
  localId: string;
  status: string;
  progress: number;
  message: string;
  serverJobId: string | null;
  error: string | null;
};

export type ClipRenderState = {
  localId: string;
  clipId: string;
  status: string;
  progress: number;
  outputPath?: string | null;
  error?: string | null;
  updatedAt?: string | null;
};

export type ArtifactBundle = { manifest: unknown; highlightScript: unknown; editingScript: unknown };

export type AppConfig = {
  userId?: string;
  installId?: string;
  serverUrl?: string;
  serverEnvironment?: string;
  enableHardwareDecode?: boolean;
  candidateStrategy?: string;
  proxyMode?: string;
  clipStorageLocation?: string;
  whisperModel?: string;
  recognitionMode?: string;
  localRecognitionModel?: string;
  localCandidateMaxPerHour?: number;
  providerBaseUrl?: string;
  providerApiKey?: string;
  providerModel?: string;
  providerContextTokens?: number;
  cloudRecognitionModel?: string;
  localNotifications?: NotificationPreferences;
  emailNotifications?: NotificationPreferences;
  preventSystemSleep?: boolean;
  usageAnalytics?: boolean;
  [key: string]: unknown;
};

// Sent with task commands in Tarnel Cloud mode only.
export type TarnelCloudCredentials = {
  llmBaseUrl: string;
  llmApiKey: string;
  llmModel: string;
  llmContextTokens: number;
  llmTimeoutSeconds: number;
  llmRetryCount: number;
  asrBaseUrl: string;
  asrApiKey: string;
  asrModel: string;
  asrTimeoutSeconds: number;
  asrRetryCount: number;
  candidateMaxPerHour: number;
};
