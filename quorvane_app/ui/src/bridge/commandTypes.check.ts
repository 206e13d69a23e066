// Type-check only (never imported): the typed command call refuses what the
// back end would skip or answer "not found", and still takes what it serves.
import { invoke } from './shell';

export async function typedCallsRefuseStrangers(): Promise<void> {
  // @ts-expect-error a misspelt command name
  await invoke('get_taskz');
  // @ts-expect-error a member the command's record does not have
  await invoke('open_external_url', { url: 'https://example.com', urll: 'x' });
  // @ts-expect-error a member the request record does not have
  await invoke('enqueue_clip_renders', { request: { localId: 'a', clipIds: [], authContext: null } });
  // @ts-expect-error a required member left out
  await invoke('set_close_to_tray', {});
  const tasks = await invoke('get_tasks');
  if (tasks) tasks.forEach((task) => task.localId);
  await invoke('plugin:app|version');
}
