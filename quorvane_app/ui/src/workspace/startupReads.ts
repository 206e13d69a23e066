// The workspace's first two reads of the back end (the stored configuration
// and the task list with the previous run's unfinished tasks marked), sent as
// soon as the page's entry runs, while the workspace's code is still loading.
import { invoke, isDesktopShell } from '../bridge/shell';
import type { AppConfig, ClipTask } from '../shared/records';

export type StartupReads = {
  config: Promise<AppConfig | null | undefined>;
  tasks: Promise<ClipTask[] | undefined>;
};

let sent: StartupReads | null = null;

export function sendStartupReads(): void {
  if (sent || !isDesktopShell()) return;
  sent = { config: invoke<AppConfig | null>('load_config'), tasks: invoke<ClipTask[]>('mark_interrupted_tasks') };
  // Their failures belong to whoever takes them.
  sent.config.catch(() => {});
  sent.tasks.catch(() => {});
}

// The reads sent, handed over once: a later start-up reads afresh.
export function takeStartupReads(): StartupReads | null {
  const reads = sent;
  sent = null;
  return reads;
}
