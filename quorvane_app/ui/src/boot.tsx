// React's start on the page's root: the clip editor, or the workspace once its
// module is in (`claim` is told just before React takes the root).
import { createRoot } from 'react-dom/client';
import { App, loadWorkspace } from './App';

export function start(container: HTMLElement, editor: boolean, claim: () => void): void {
  if (editor) {
    claim();
    createRoot(container).render(<App />);
    return;
  }
  void loadWorkspace().then((workspace) => {
    claim();
    createRoot(container).render(<App workspace={workspace} />);
  });
}
