// The page's side of the desktop behaviour commands (close to tray, tray count).
import type { DesktopBehaviorAnswer } from '../bridge/commands';
import { invoke, isDesktopShell } from '../bridge/shell';

// trayAvailable: false when no panel shows a tray (closing the window quits).
export type DesktopBehavior = DesktopBehaviorAnswer;

export async function getDesktopBehavior(): Promise<DesktopBehavior | undefined> {
  if (!isDesktopShell()) return undefined;
  return invoke('get_desktop_behavior');
}

export async function setCloseToTray(enabled: boolean): Promise<void> {
  if (!isDesktopShell()) return;
  await invoke('set_close_to_tray', { enabled });
}

export async function setTrayUnreadCount(count: number): Promise<void> {
  if (!isDesktopShell()) return;
  const whole = Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
  await invoke('set_tray_unread_count', { count: whole });
}
