// The back end's records as the pages read them (camelCase JSON).
import type { AppConfig as SettingsRecord, ProductionPreferences as ProductionPreferencesRecord } from '../bridge/commands';
import type { NotificationPreferences } from '../notifications/system';

// The production choices as the pages hold them: the record's, all set.
export type ProductionPreferences = Required<ProductionPreferencesRecord>;

// The back end's task and render state records, their types generated.
export type { ClipTask, ClipRenderState } from '../bridge/commands';

export type TaskProgressEvent = {
  localId: string;
  status: string;
  progress: number;
  message: string;
  serverJobId: string | null;
  error: string | null;
};

// A task's stored analysis documents (load_task_artifacts), the record's own type.
export type { TaskArtifacts as ArtifactBundle } from '../bridge/commands';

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

// The settings as the back end answers them (load_config, save_config): the
// record itself, before the page fills what it lacks.
export type StoredConfig = SettingsRecord;

// Sent with task commands in Tarnel Cloud mode only; the record's own type.
export type { TarnelCloudCredentials } from '../bridge/commands';
