// The clip editor window's page. Its editing tools arrive with the editor's
// own work; until then the window says what it was opened for.
import { RouteCard } from '../components/RouteCard';

export default function EditorPage() {
  const query = new URLSearchParams(window.location.search);
  const title = query.get('editor-title') || 'Clip editor';
  return <RouteCard error title={title} description="The clip editor is not available in this version yet." />;
}
