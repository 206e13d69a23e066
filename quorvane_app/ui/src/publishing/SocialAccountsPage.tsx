// The social accounts page: connected accounts with what each can do, the
// default YouTube channel, reconnect and disconnect, and the platforms to add.
import './publishing.css';
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { MoreHorizontal } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { currentAccessToken } from '../auth/client';
import { WorkspaceChrome } from '../chrome/WorkspaceChrome';
import { useFeedback } from '../feedback/FeedbackProvider';
import { errorMessage } from '../lib/errors';
import { disconnectAccount, listProviders, listSocialAccounts, publishingCommands, type PublishingProvider, type SocialAccount } from '../service/client';
import { analyticsLevel, defaultChannel, latestConnection, localAccounts, plural } from './accounts';
import { ConnectDialog } from './ConnectDialog';
import { formatShortDate } from './format';
import { PlatformGlyph } from './PlatformGlyph';
import { availabilityLabel, isConnectable, PLATFORMS, platformName } from './platforms';
import { asPublishingState, type PublishingState } from './state';

export const YOUTUBE_CONNECTED_EVENT = 'quorvane-youtube-connected';

export default function SocialAccountsPage(props: { serverUrl: string; onNavigate: (view: string) => void; onOpenSettings: () => void }) {
  const feedback = useFeedback();
  const [state, setState] = useState<PublishingState | null>(null);
  const [accounts, setAccounts] = useState<SocialAccount[]>([]);
  const [providers, setProviders] = useState<PublishingProvider[]>([]);
  const [connectOpen, setConnectOpen] = useState(false);
  const [connectPlatform, setConnectPlatform] = useState<string | null>(null);
  const feedbackRef = useRef(feedback);
  feedbackRef.current = feedback;

  const load = useCallback(async (report: boolean) => {
    try {
      const loaded = asPublishingState(await publishingCommands.loadState());
      setState(loaded);
      const token = await currentAccessToken();
      if (!token) {
        setAccounts(localAccounts(loaded));
        setProviders([]);
        return;
      }
      const endpoint = { baseUrl: props.serverUrl, token };
      const [p, a] = await Promise.all([listProviders(endpoint), listSocialAccounts(endpoint)]);
      setProviders(p?.providers ?? []);
      setAccounts(a?.accounts ?? []);
    } catch (error) {
      if (report) feedbackRef.current.notify({ tone: 'error', persistent: true, title: 'Could not load social accounts', description: errorMessage(error) });
    }
  }, [props.serverUrl]);

  useEffect(() => { void load(true); }, [load]);
  useEffect(() => {
    const onConnected = () => void load(false);
    window.addEventListener(YOUTUBE_CONNECTED_EVENT, onConnected);
    return () => window.removeEventListener(YOUTUBE_CONNECTED_EVENT, onConnected);
  }, [load]);

  const connected = accounts.filter((a) => a.status === 'connected');
  const fallbackDefault = defaultChannel(state, accounts);
  const platformsInUse = new Set(connected.map((a) => a.platform)).size;

  const makeDefault = async (channelId: string) => {
    if (!state || channelId === fallbackDefault) return;
    try {
      const next = asPublishingState(await publishingCommands.saveSettings({ ...state.settings, youtubeDefaultChannelId: channelId, lastPlatform: 'youtube' }));
      setState(next);
      feedback.notify({ tone: 'success', title: 'Default publishing account updated' });
    } catch (error) {
      feedback.notify({ tone: 'error', persistent: true, title: 'Could not update default account', description: errorMessage(error) });
    }
  };

  const disconnect = async (account: SocialAccount) => {
    const name = account.displayName || platformName(account.platform);
    const yes = await feedback.confirm({
      title: `Disconnect ${platformName(account.platform)} account?`,
      description: `${name} will no longer be available for scheduled publishing or analytics. Existing posts are not deleted.`,
      confirmLabel: 'Disconnect',
      tone: 'danger',
    });
    if (!yes) return;
    try {
      const token = await currentAccessToken();
      if (!token) throw new Error('Sign in before disconnecting a social account.');
      if (account.platform === 'youtube') setState(asPublishingState(await publishingCommands.disconnectYoutube(account.externalAccountId ?? '')));
      await disconnectAccount({ baseUrl: props.serverUrl, token }, account.id);
      setAccounts((list) => list.filter((a) => a.id !== account.id));
      feedback.notify({ tone: 'success', title: 'Account disconnected', description: name });
    } catch (error) {
      feedback.notify({ tone: 'error', persistent: true, title: 'Could not disconnect account', description: errorMessage(error) });
    }
  };

  const openConnect = (platform: string | null) => { setConnectPlatform(platform); setConnectOpen(true); };
  const cell = (label: string, value: string | number, note: string) => (
    <div className="summary-cell"><span className="muted">{label}</span><strong>{value}</strong><span className="muted">{note}</span></div>
  );

  return (
    <WorkspaceChrome activeView="social" onNavigate={props.onNavigate} onOpenSettings={props.onOpenSettings}>
      <div className="social-page">
        <header className="page-header">
          <div><h1>Social accounts</h1><p className="muted">Manage the accounts used for scheduled publishing and performance reporting.</p></div>
          <button className="btn btn-primary" onClick={() => openConnect(null)}>Add account</button>
        </header>
        <section className="social-summary" aria-label="Connection summary">
          {cell('Accounts', connected.length, plural(connected.length, 'Connected destination'))}
          {cell('Platforms', platformsInUse, plural(platformsInUse, 'Active network'))}
          {cell('Latest connection', latestConnection(accounts, new Date()), 'Most recent authorization')}
          <div className="summary-cell"><strong>Workspace ready</strong><span>Publishing <span className="muted">Schedule clips</span></span><span>Analytics <span className="muted">Sync performance</span></span></div>
        </section>
        <section aria-label="Connected accounts">
          <h2>Connected accounts</h2>
          <p className="muted">Each platform can have multiple accounts in the same Quorvane workspace.</p>
          {!connected.length ? (
            <div className="empty-state"><PlatformGlyph platform="youtube" size={28} /><strong>No social accounts connected</strong>
              <p className="muted">Connect a publishing destination to schedule clips and collect post performance.</p>
              <button className="btn btn-primary btn-small" onClick={() => openConnect(null)}>Add account</button></div>
          ) : (
            <div className="account-cards">
              {connected.map((account) => {
                const name = account.displayName || '';
                const isDefault = account.platform === 'youtube' && account.externalAccountId === fallbackDefault;
                const publishing = account.status === 'connected' && isConnectable(account.platform, providers);
                const analytics = analyticsLevel(account, providers);
                const when = account.connectedAt && !Number.isNaN(new Date(account.connectedAt).getTime()) ? formatShortDate(new Date(account.connectedAt)) : 'recently';
                return (
                  <article key={account.id} className="account-card" data-account-id={account.id}>
                    <header>
                      {account.avatarUrl ? <img className="avatar-image" src={account.avatarUrl} alt="" /> : name ? <span className="avatar">{name[0].toUpperCase()}</span> : <PlatformGlyph platform={account.platform} />}
                      <span><strong>{name}</strong><small className="muted"><PlatformGlyph platform={account.platform} size={12} /> {platformName(account.platform)}</small></span>
                      <DropdownMenu.Root>
                        <DropdownMenu.Trigger className="icon-button" aria-label={`Actions for ${name}`}><MoreHorizontal size={16} aria-hidden /></DropdownMenu.Trigger>
                        <DropdownMenu.Portal>
                          <DropdownMenu.Content className="menu" align="end">
                            <div className="menu-header"><strong>{name}</strong></div>
                            {account.platform === 'youtube' && !isDefault ? <DropdownMenu.Item className="menu-item" onSelect={() => void makeDefault(account.externalAccountId ?? '')}> Make default</DropdownMenu.Item> : null}
                            <DropdownMenu.Item className="menu-item" onSelect={() => openConnect(account.platform)}> Reconnect</DropdownMenu.Item>
                            <DropdownMenu.Separator className="menu-separator" />
                            <DropdownMenu.Item className="menu-item danger" onSelect={() => void disconnect(account)}> Disconnect</DropdownMenu.Item>
                          </DropdownMenu.Content>
                        </DropdownMenu.Portal>
                      </DropdownMenu.Root>
                    </header>
                    <div className="account-capabilities">
                      <span className={publishing ? '' : 'unavailable'}>{publishing ? 'Publishing' : 'Reconnect to publish'}</span>
                      <span className={analytics === 'No analytics' ? 'unavailable' : ''}>{analytics}</span>
                    </div>
                    <footer>
                      <span className="muted">{account.status === 'connected' ? 'Connected' : account.status} {when}</span>
                      {account.platform === 'youtube' ? (
                        <button className={`btn btn-small${isDefault ? ' active' : ''}`} disabled={isDefault}
                          onClick={() => void makeDefault(account.externalAccountId ?? '')}>{isDefault ? 'Default' : 'Make default'}</button>
                      ) : null}
                    </footer>
                  </article>
                );
              })}
            </div>
          )}
        </section>
        <section aria-label="Available platforms">
          <h2>Available platforms</h2>
          <p className="muted">Add destinations here, then choose one or more accounts when scheduling a post.</p>
          <div className="platform-cards">
            {PLATFORMS.map((platform) => {
              const count = connected.filter((a) => a.platform === platform.id).length;
              const ok = isConnectable(platform.id, providers);
              const label = availabilityLabel(platform, providers);
              return (
                <article key={platform.id} className="platform-card">
                  <PlatformGlyph platform={platform.id} size={24} />
                  <div><strong>{platform.name}</strong><p className="muted">{platform.description}</p></div>
                  <span className="chip">{count ? `${count} connected` : label}</span>
                  <button className="btn btn-small" disabled={!ok} onClick={() => openConnect(platform.id)}>{!ok ? label : count ? 'Add another' : 'Connect'}</button>
                </article>
              );
            })}
          </div>
        </section>
        <p className="muted">Account access is scoped to the permissions approved during each platform authorization.</p>
      </div>
      <ConnectDialog
        open={connectOpen}
        state={state}
        initialPlatform={connectPlatform}
        serverUrl={props.serverUrl}
        onOpenChange={(open) => { setConnectOpen(open); if (!open) setConnectPlatform(null); }}
        onConnected={(next) => setState(next)}
        onSocialConnected={() => {
          void load(false);
          feedback.notify({ tone: 'success', title: 'Account connected', description: 'This destination is ready for publishing and analytics.' });
        }}
      />
    </WorkspaceChrome>
  );
}
