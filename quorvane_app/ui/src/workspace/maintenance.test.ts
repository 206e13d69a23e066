import { describe, expect, it, vi } from 'vitest';
import { runMaintenance, type MaintenanceDeps } from './maintenance';

function deps(answers: Record<string, unknown>, token: string) {
  const calls: Array<[string, unknown]> = [];
  const d: MaintenanceDeps = {
    invoke: (async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (answer instanceof Error) throw answer;
      return answer;
    }) as MaintenanceDeps['invoke'],
    log: vi.fn(),
    logFailure: vi.fn(),
    accessToken: async () => token,
  };
  return { d, calls };
}

describe('background maintenance', () => {
  it('sends the pending logs with the session access token', async () => {
    const { d, calls } = deps({ cleanup_old_client_logs: 2 }, 'tok-1');
    await runMaintenance(d, true);
    expect(calls).toEqual([['cleanup_old_client_logs', undefined],
      ['upload_pending_client_logs', { request: { accessToken: 'tok-1' } }]]);
    expect(d.log).toHaveBeenCalledWith('info', 'frontend', 'cleanup old client logs finished deleted=2');
  });
  it('sends nothing with analytics off, and a failed upload goes to network-aware logging', async () => {
    const off = deps({}, 'tok');
    await runMaintenance(off.d, false);
    expect(off.calls.map(([c]) => c)).toEqual(['cleanup_old_client_logs']);
    const failing = deps({ upload_pending_client_logs: new Error('offline') }, '');
    await runMaintenance(failing.d, true);
    expect(failing.d.logFailure).toHaveBeenCalledWith('frontend', 'client log upload', expect.any(Error));
  });
});
