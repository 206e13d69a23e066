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

export async function shellOperationsRefuseStrangers(): Promise<void> {
  // @ts-expect-error a misspelt shell operation
  await invoke('plugin:window|minimise');
  // @ts-expect-error an operation no row serves
  await invoke('plugin:event|emit_to', { target: 'main', event: 'x' });
  // @ts-expect-error a member the operation's record does not have
  await invoke('plugin:asset|playback_url', { paht: '/videos/a.mp4' });
  // @ts-expect-error a member of the options record misspelt
  await invoke('plugin:dialog|open', { options: { multipel: true } });
  // @ts-expect-error a required member left out
  await invoke('plugin:event|listen', { event: 'task-progress' });
  // @ts-expect-error the answer is a boolean, not text
  (await invoke('plugin:window|is_maximized'))?.trim();
  const labels = await invoke('plugin:window|get_all_windows');
  await invoke('plugin:window|show', { label: labels?.[0] ?? 'main' });
  // @ts-expect-error the dialog may answer a list of paths
  (await invoke('plugin:dialog|open'))?.trim();
  const picked = await invoke('plugin:dialog|open', { options: { directory: true, filters: [{ name: 'Video', extensions: ['mp4'] }] } });
  if (Array.isArray(picked)) picked.forEach((path) => path.trim());
}
