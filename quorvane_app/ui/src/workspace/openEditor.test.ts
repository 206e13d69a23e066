import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getOnboarding, resetOnboardingForTests } from '../onboarding/state';
import type { ClipTask } from '../shared/records';
import { stubPage } from '../test/memoryStorage';
import { openEditor, type OpenEditorDeps } from './openEditor';

beforeEach(() => resetOnboardingForTests());
afterEach(() => vi.unstubAllGlobals());

const task = { localId: 'L 1', sourceVideoPath: '/videos/match.mp4', projectOrigin: 'sample' } as unknown as ClipTask;

function deps(open: string[], fail?: string) {
  const calls: Array<[string, unknown]> = [];
  const tabs: string[] = [];
  const d: OpenEditorDeps = {
    inShell: true, windows: false, openTab: (url) => void tabs.push(url),
    invoke: async <T,>(cmd: string, args: Record<string, any> = {}) => {
      calls.push([cmd, args]);
      if (cmd === 'plugin:window|get_all_windows') return open as T;
      if (cmd === 'plugin:webview|create_webview_window' && fail) throw fail;
      return null as T;
    },
  };
  return { d, calls, tabs };
}

describe('opening an editor window', () => {
  it('creates a window labelled by project and clip, titled, sized and addressed by query', async () => {
    stubPage();
    const { d, calls } = deps(['main']);
    await openEditor(task, 'clip 7', null, d);
    expect(calls[1]).toEqual(['plugin:webview|create_webview_window', { options: {
      label: 'editor-L-1-clip-7', url: '/?editor-task=L+1&editor-title=match.mp4&editor-clip=clip+7', title: 'match.mp4 - Quorvane Editor',
      width: 1440, height: 900, minWidth: 1080, minHeight: 700, center: true, backgroundColor: '#f6f7f5', decorations: true } }]);
    expect(getOnboarding().sampleEditorOpened).toBe(true);
  });

  it('brings an open window to the front instead of making a second one', async () => {
    stubPage();
    const { d, calls } = deps(['main', 'editor-L-1']);
    await openEditor(task, null, ' Clip ', d);
    expect(calls.map(([c, a]) => `${c} ${JSON.stringify(a)}`)).toEqual([
      'plugin:window|get_all_windows {}', 'plugin:window|unminimize {"label":"editor-L-1"}',
      'plugin:window|show {"label":"editor-L-1"}', 'plugin:window|set_focus {"label":"editor-L-1"}']);
  });

  it('reports the shell’s refusal and opens a tab outside the shell', async () => {
    stubPage();
    await expect(openEditor({ ...task, projectOrigin: null }, 'c', 'T', deps([], 'no display').d)).rejects.toBe('no display');
    expect(getOnboarding().sampleEditorOpened).toBe(false);
    const tab = deps([]);
    await openEditor(task, 'c', 'T', { ...tab.d, inShell: false });
    expect([tab.tabs, tab.calls]).toEqual([['/?editor-task=L+1&editor-title=T&editor-clip=c'], []]);
  });
});
