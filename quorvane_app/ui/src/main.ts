import '@fontsource-variable/inter';
import './styles.css';
import { isDesktopShell } from './bridge/shell';
import { isEditorQuery } from './editorQuery';
import { paintFirstScreen } from './workspace/firstScreen';
import { sendStartupReads, settledStartup, startupAnswered } from './workspace/startupReads';

// Marks read by styles and the window controls before the first render.
const root = document.documentElement;
if (isDesktopShell()) root.classList.add('desktop-runtime');
if (/Windows/.test(navigator.userAgent)) root.classList.add('windows-runtime');

const container = document.getElementById('root');
if (container) {
  // index.html's loading card stays until React's first render. The
  // workspace's first reads go out at once, and the library is drawn from
  // them if they are in first; React and the page's code load meanwhile.
  const editor = isEditorQuery(window.location.search);
  let claimed = false;
  if (!editor) {
    sendStartupReads();
    void startupAnswered().then(() => {
      if (!claimed) paintFirstScreen(container, settledStartup());
    });
  }
  void import('./boot').then(({ start }) => start(container, editor, () => { claimed = true; }));
}
