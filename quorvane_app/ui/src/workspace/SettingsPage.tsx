// The settings page. Its sections come with the settings work; the page keeps
// the workspace frame so navigation works from here.
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';

export default function SettingsPage({ activeView, onNavigate }: { activeView: 'settings' | 'account'; onNavigate: (view: string) => void }) {
  return (
    <WorkspaceChrome activeView={activeView} onNavigate={onNavigate} onOpenSettings={() => onNavigate('settings')}>
      <section className="page">
        <h1>{activeView === 'account' ? 'Account' : 'Settings'}</h1>
        <p className="muted">Settings are not available in this version yet.</p>
      </section>
    </WorkspaceChrome>
  );
}
