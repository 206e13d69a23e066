// The frame around every workspace page: window toolbar, collapsible
// sidebar with navigation and the account row, and the About dialog.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { memo, useCallback, useEffect, useState, type ReactNode } from 'react';
import { getSession, onAuthStateChange } from '../auth/client';
import { invoke, isDesktopShell } from '../bridge/shell';
import { Glyph } from '../components/Glyph';
import { useFeedback } from '../feedback/FeedbackProvider';
import { errorMessage } from '../lib/errors';
import { readStored, writeStored } from '../lib/storage';
import { SIDEBAR_KEY } from '../lib/storedKeys';
import { COMMUNITY_URL, HELP_CENTER_URL } from '../workspace/config';
import { AboutDialog } from './AboutDialog';
import { BrandLogo } from './BrandLogo';
import { NotificationCentre } from './NotificationCentre';
import { profileOf, SIGNED_OUT_PROFILE, type Profile } from './relativeTime';
import { Tip, WindowControls } from './WindowControls';

type FrameProps = {
  activeView: string;
  onNavigate: (view: string) => void;
  onOpenSettings: () => void;
  onBack?: () => void;
  onForward?: () => void;
  collapsed: boolean;
  onToggle: () => void;
  onAbout: () => void;
};

// The signed-in user, kept in step with sign-in and sign-out anywhere.
function useSessionProfile(): Profile {
  const [profile, setProfile] = useState<Profile>(SIGNED_OUT_PROFILE);
  useEffect(() => {
    let gone = false;
    const apply = (user: Parameters<typeof profileOf>[0] | null | undefined) => {
      if (!gone) setProfile(user ? profileOf(user) : SIGNED_OUT_PROFILE);
    };
    getSession().then((session) => apply(session?.user), () => apply(null));
    const stop = onAuthStateChange((session) => apply(session?.user));
    return () => { gone = true; stop(); };
  }, []);
  return profile;
}

// Toolbar and sidebar: memoised, so page updates (progress events, search)
// do not redraw them.
const ChromeFrame = memo(function ChromeFrame(props: FrameProps) {
  const feedback = useFeedback();
  const { activeView, collapsed } = props;
  const profile = useSessionProfile();
  const signedIn = profile !== SIGNED_OUT_PROFILE;

  const openExternal = async (url: string, failureTitle = 'Could not open link') => {
    try {
      if (isDesktopShell()) await invoke('open_external_url', { url });
      else window.location.href = url;
    } catch (error) {
      feedback.notify({ tone: 'error', title: failureTitle, description: errorMessage(error) });
    }
  };

  const entry = (label: string, icon: ReactNode, onClick: () => void, opts: { active?: boolean; external?: boolean } = {}) => {
    const button = (
      <button className={`nav-entry${opts.active ? ' active' : ''}`} aria-current={opts.active ? 'page' : undefined} onClick={onClick}>
        {icon}
        <span className="nav-label">{label}</span>
        {opts.external ? <Glyph name="external-link" size={12} className="external-mark" /> : null}
      </button>
    );
    return collapsed ? <Tip side="right" label={opts.external ? `${label} (opens in browser)` : label}>{button}</Tip> : button;
  };

  return (
    <>
      <header className="window-toolbar" data-window-drag-region>
        <div className="toolbar-left" data-window-drag-region>
          <Tip label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'}>
            <button className="icon-button" aria-label={collapsed ? 'Expand sidebar' : 'Collapse sidebar'} onClick={props.onToggle}>
              {collapsed ? <Glyph name="panel-left-open" size={18} /> : <Glyph name="panel-left-close" size={18} />}
            </button>
          </Tip>
          <Tip label="Back">
            <button className="icon-button" aria-label="Go back" disabled={!props.onBack} onClick={props.onBack}><Glyph name="chevron-left" size={18} /></button>
          </Tip>
          <Tip label="Forward">
            <button className="icon-button" aria-label="Go forward" disabled={!props.onForward} onClick={props.onForward}><Glyph name="chevron-right" size={18} /></button>
          </Tip>
        </div>
        <div className="toolbar-right">
          <NotificationCentre onNavigate={props.onNavigate} />
          <WindowControls frameless />
        </div>
      </header>
      <nav className="sidebar" aria-label="Workspace">
        <BrandLogo compact={collapsed} />
        <div className="nav-group">
          <div className="nav-group-label">Library</div>
          {entry('Projects', <Glyph name="folder-open" size={18} />, () => props.onNavigate('clips'), { active: activeView === 'clips' })}
        </div>
        <div className="nav-group">
          <div className="nav-group-label">Publishing</div>
          {entry('Calendar', <Glyph name="calendar-days" size={18} />, () => props.onNavigate('calendar'), { active: activeView === 'calendar' })}
          {entry('Social accounts', <Glyph name="link-2" size={18} />, () => props.onNavigate('social'), { active: activeView === 'social' })}
          {entry('Analytics', <Glyph name="chart-column" size={18} />, () => props.onNavigate('analytics'), { active: activeView === 'analytics' })}
        </div>
        <div className="nav-group nav-secondary">
          {entry('Settings', <Glyph name="settings" size={18} />, () => props.onNavigate('settings'), { active: activeView === 'settings' })}
          {entry('Help Center', <Glyph name="circle-help" size={18} />, () => void openExternal(HELP_CENTER_URL, 'Could not open Help Center'), { external: true })}
          {entry('About', <Glyph name="info" size={18} />, props.onAbout)}
          {entry('Discord', <Glyph name="messages-square" size={18} />, () => void openExternal(COMMUNITY_URL), { external: true })}
        </div>
        <div className="account-row">
          <Tip side="right" label={signedIn ? 'Open account' : 'Sign in to Quorvane'}>
            <button
              className={`account-button${activeView === 'account' ? ' active' : ''}`}
              aria-label={signedIn ? 'Open account' : 'Sign in to Quorvane'}
              aria-current={activeView === 'account' ? 'page' : undefined}
              onClick={() => props.onNavigate('account')}
            >
              {profile.avatarUrl ? <img className="avatar" src={profile.avatarUrl} alt="" /> : <span className="avatar" aria-hidden>{profile.initials}</span>}
              <span className="nav-label account-text">
                <span className="account-name">{profile.displayName}</span>
                <span className="muted">{profile.identity}</span>
              </span>
            </button>
          </Tip>
          {collapsed ? null : (
            <DropdownMenu.Root>
              <DropdownMenu.Trigger className="icon-button" aria-label="Open account menu"><Glyph name="more-horizontal" size={16} /></DropdownMenu.Trigger>
              <DropdownMenu.Portal>
                <DropdownMenu.Content className="menu" side="right" align="end" sideOffset={8}>
                  <div className="menu-header"><strong>{profile.displayName}</strong><div className="muted">{profile.identity}</div></div>
                  <DropdownMenu.Item className="menu-item" onSelect={() => props.onNavigate('account')}>Profile</DropdownMenu.Item>
                  <DropdownMenu.Item className="menu-item" onSelect={props.onOpenSettings}>Settings</DropdownMenu.Item>
                </DropdownMenu.Content>
              </DropdownMenu.Portal>
            </DropdownMenu.Root>
          )}
        </div>
      </nav>
    </>
  );
});

export function WorkspaceChrome(props: {
  activeView?: string;
  onNavigate: (view: string) => void;
  onOpenSettings: () => void;
  onBack?: () => void;
  onForward?: () => void;
  children: ReactNode;
}) {
  const [collapsed, setCollapsed] = useState(() => readStored(SIDEBAR_KEY) === '1');
  const [aboutOpen, setAboutOpen] = useState(false);
  const toggle = useCallback(() => {
    setCollapsed((was) => {
      writeStored(SIDEBAR_KEY, was ? '0' : '1');
      return !was;
    });
  }, []);
  const openAbout = useCallback(() => setAboutOpen(true), []);
  const feedback = useFeedback();
  const openLink = useCallback(async (url: string) => {
    try {
      if (isDesktopShell()) await invoke('open_external_url', { url });
      else window.location.href = url;
    } catch (error) {
      feedback.notify({ tone: 'error', title: 'Could not open link', description: errorMessage(error) });
    }
  }, [feedback]);

  return (
    <div className={`workspace${collapsed ? ' sidebar-collapsed' : ''}`}>
      <ChromeFrame
        activeView={props.activeView ?? 'clips'}
        onNavigate={props.onNavigate}
        onOpenSettings={props.onOpenSettings}
        onBack={props.onBack}
        onForward={props.onForward}
        collapsed={collapsed}
        onToggle={toggle}
        onAbout={openAbout}
      />
      <main className="workspace-content">{props.children}</main>
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} openLink={(url) => void openLink(url)} />
    </div>
  );
}
