// One run of the workspace's background maintenance: old session logs
// removed, then, with usage analytics on, the pending diagnostics sent with
// the session's access token (empty without a session).
import { errorTextForLog } from '../lib/errors';
import type { Invoke } from '../bridge/shell';

export type MaintenanceDeps = {
  invoke: Invoke;
  log: (level: 'info' | 'warn' | 'error', source: string, message: string, detail?: string) => void;
  logFailure: (source: string, operation: string, error: unknown) => void;
  accessToken: () => Promise<string>;
};

export async function runMaintenance(deps: MaintenanceDeps, usageAnalytics: boolean | undefined): Promise<void> {
  try {
    const deleted = await deps.invoke('cleanup_old_client_logs');
    deps.log('info', 'frontend', `cleanup old client logs finished deleted=${deleted ?? 0}`);
  } catch (error) {
    deps.log('warn', 'frontend', 'cleanup old client logs failed', errorTextForLog(error));
  }
  if (!usageAnalytics) return;
  try {
    await deps.invoke('upload_pending_client_logs', { request: { accessToken: await deps.accessToken() } });
  } catch (error) {
    deps.logFailure('frontend', 'client log upload', error);
  }
}
