// The back end's records as the pages read them (camelCase JSON).
import type { AppConfig as SettingsRecord } from '../bridge/commands';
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

// The settings as the pages hold them: the back end's record (generated from
// its field table) with every member optional, since a page's copy may lack
// any; the notification switches as the pages read them (all three set); the
// build's service environment; and members the back end adds pass through.
export type AppConfig = Partial<Omit<SettingsRecord, 'localNotifications' | 'emailNotifications'>> & {
  localNotifications?: NotificationPreferences;
  emailNotifications?: NotificationPreferences;
  serverEnvironment?: string;
  [key: string]: unknown;
};

// Sent with task commands in Tarnel Cloud mode only; the record's own type.
export type { TarnelCloudCredentials } from '../bridge/commands';
