// The workspace's first reads of the back end (the stored configuration and
// the task list with the previous run's unfinished tasks marked) and, for a
// signed-out workspace that already has a configuration, the start-up update
// check: sent as soon as the page's entry runs, while the workspace's code is
// still loading.
import { sessionStored } from '../auth/client';
import { invoke, isDesktopShell, log } from '../bridge/shell';
import type { ClipTask, StoredConfig } from '../shared/records';
import { clientFacts, runStartupCheck, type Invoke, type StartupOutcome } from '../update/updateFlow';
import { SERVICE_BASE_URL } from './serviceUrls';

export type StartupReads = {
  config: Promise<StoredConfig | null | undefined>;
  tasks: Promise<ClipTask[] | undefined>;
};

// All three answers, once they are all in.
export type SettledStartup = { stored: StoredConfig; tasks: ClipTask[]; update: StartupOutcome };

let sent: StartupReads | null = null;
// The check as the workspace would run it for the stored configuration: the
// service address is the build's and no user is signed in. Null when there
// was no configuration to check: the workspace checks once it has saved one.
let update: Promise<StartupOutcome | null> | null = null;
let settled: SettledStartup | null = null;
let answered: Promise<void> = Promise.resolve();

export function sendStartupReads(): void {
  if (sent || !isDesktopShell()) return;
  const reads: StartupReads = { config: invoke('load_config'), tasks: invoke('mark_interrupted_tasks') };
  sent = reads;
  // A stored session names its user to the check, and reading it loads the
  // sign-in library: the workspace checks for itself then.
  update = sessionStored() ? null : reads.config.then((stored) => {
    if (!stored) return null;
    const call = invoke as Invoke;
    return clientFacts(call, { ...stored, serverUrl: SERVICE_BASE_URL, serverEnvironment: 'production' }, null)
      .then((facts) => runStartupCheck(call, facts, log));
  });
  // Set before anyone waiting on the same answers goes on.
  answered = Promise.all([reads.config, reads.tasks, update]).then(([stored, tasks, outcome]) => {
    if (stored && Array.isArray(tasks) && outcome && sent === reads) settled = { stored, tasks, update: outcome };
  }, () => {});
  // Their failures belong to whoever takes them.
  reads.config.catch(() => {});
  reads.tasks.catch(() => {});
  update?.catch(() => {});
}

// The reads sent, handed over once: a later start-up reads afresh.
export function takeStartupReads(): StartupReads | null {
  const reads = sent;
  sent = null;
  return reads;
}

// The start-up update check begun with the reads, handed over once.
export function takeStartupUpdate(): Promise<StartupOutcome | null> | null {
  const check = update;
  update = null;
  return check;
}

// Resolves once all three have answered or one has failed.
export function startupAnswered(): Promise<void> {
  return answered;
}

// The answers if all three are in, without taking them.
export function settledStartup(): SettledStartup | null {
  return settled;
}

// The answers, taken with the reads and the check that gave them.
export function takeSettledStartup(): SettledStartup | null {
  const answers = settled;
  if (answers) {
    settled = null;
    sent = null;
    update = null;
  }
  return answers;
}
