// Opening a clip editor window from the workspace: one window per project or
// clip (an open one is brought to the front), or a browser tab in preview mode.
import { invoke, isDesktopShell } from '../bridge/shell';
import { editorQuery, editorWindowLabel } from '../editor/windowRules';
import { projectItem } from '../library/model';
import { updateOnboarding } from '../onboarding/state';
import type { ClipTask } from '../shared/records';

export type OpenEditorDeps = {
  invoke: typeof invoke;
  inShell: boolean;
  openTab: (url: string) => void;
  windows: boolean;
};

export const defaultOpenEditorDeps = (): OpenEditorDeps => ({
  invoke,
  inShell: isDesktopShell(),
  openTab: (url) => { window.open(url, '_blank', 'noopener'); },
  windows: /Windows/.test(navigator.userAgent),
});

// Resolves when the window is there; rejects with the shell's error.
export async function openEditor(task: ClipTask, clipId: string | null, title: string | null, deps: OpenEditorDeps): Promise<void> {
  const windowTitle = title?.trim() || projectItem(task).title;
  const query = editorQuery(task.localId, windowTitle, clipId);
  if (!deps.inShell) {
    deps.openTab(`/?${query}`);
  } else {
    const label = editorWindowLabel(task.localId, clipId?.trim() || null);
    const open = (await deps.invoke('plugin:window|get_all_windows')) ?? [];
    if (open.includes(label)) {
      await deps.invoke('plugin:window|unminimize', { label });
      await deps.invoke('plugin:window|show', { label });
      await deps.invoke('plugin:window|set_focus', { label });
    } else {
      await deps.invoke('plugin:webview|create_webview_window', {
        options: {
          label, url: `/?${query}`, title: `${windowTitle} - Quorvane Editor`, width: 1440, height: 900, minWidth: 1080, minHeight: 700,
          center: true, backgroundColor: '#f6f7f5', decorations: !deps.windows,
        },
      });
    }
  }
  if (task.projectOrigin === 'sample') updateOnboarding({ sampleEditorOpened: true });
}
