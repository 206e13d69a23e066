// A completed project's page. The clip list, previews and render controls
// come with the task detail work; this shows the project and a way back.
import { ArrowLeft } from 'lucide-react';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import type { ArtifactBundle, ClipTask } from '../shared/records';
import { displayFileName } from '../shared/taskLabels';
import { bundleHighlights } from '../tasks/clipRules';

export default function TaskDetailPage(props: {
  task: ClipTask;
  artifacts: ArtifactBundle | null;
  onBack: () => void;
  onNavigate: (view: string) => void;
}) {
  const highlights = bundleHighlights(props.artifacts);
  return (
    <WorkspaceChrome activeView="clips" onNavigate={props.onNavigate} onOpenSettings={() => props.onNavigate('settings')} onBack={props.onBack}>
      <section className="page">
        <button className="btn btn-ghost" onClick={props.onBack}><ArrowLeft size={16} aria-hidden /> Projects</button>
        <h1>{displayFileName(props.task.sourceVideoPath)}</h1>
        <p className="muted">{props.task.message}</p>
        <p>{props.artifacts ? `${highlights.length} highlight clips found` : 'Loading analysis results…'}</p>
      </section>
    </WorkspaceChrome>
  );
}
