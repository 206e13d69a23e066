import '@fontsource-variable/inter';
import './styles.css';
import { createRoot } from 'react-dom/client';
import { App, isEditorQuery, loadWorkspace } from './App';
import { isDesktopShell } from './bridge/shell';
import { sendStartupReads } from './workspace/startupReads';

// Marks read by styles and the window controls before the first render.
const root = document.documentElement;
if (isDesktopShell()) root.classList.add('desktop-runtime');
if (/Windows/.test(navigator.userAgent)) root.classList.add('windows-runtime');

const container = document.getElementById('root');
if (container) {
  // index.html's loading card stays until the workspace's module is here;
  // its first reads of the back end go out meanwhile.
  if (isEditorQuery(window.location.search)) createRoot(container).render(<App />);
  else {
    sendStartupReads();
    void loadWorkspace().then((workspace) => createRoot(container).render(<App workspace={workspace} />));
  }
}
