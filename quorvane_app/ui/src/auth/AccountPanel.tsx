// The settings page's account panel: the signed-in profile from the service,
// the display-name editor, and the way to sign in when there is none.
import { useCallback, useEffect, useState } from 'react';
import { errorMessage, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import { readProfile, updateProfile, type AccountProfile } from '../service/client';
import { currentAccessToken, getSession, openOutside } from './client';
import { isErrorMessage, maskEmail, profileInitials } from './rules';

export type AccountPanelProps = {
  serverUrl: string;
  websiteUrl: string;
  section?: string;
  authenticated: boolean;
  onSignIn: () => void;
  onError: (title: string, error: unknown) => void;
};

export function displayNameOf(profile: AccountProfile): string {
  return profile.displayName?.trim() || profile.email?.split('@')[0] || 'Vorederur creator';
}

export function AccountPanel({ serverUrl, websiteUrl, authenticated, onSignIn, onError }: AccountPanelProps) {
  const [profile, setProfile] = useState<AccountProfile | null>(null);
  const [loading, setLoading] = useState(false);
  const [message, setMessage] = useState('');
  const [name, setName] = useState('');
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    if (!authenticated) {
      setProfile(null);
      return;
    }
    setLoading(true);
    setMessage('');
    try {
      if (!(await getSession())) {
        log('info', 'auth', 'account profile refresh found no session');
        setProfile(null);
        return;
      }
      const read = await readProfile(serverUrl, currentAccessToken);
      setProfile(read);
      setName(read.displayName ?? '');
      log('info', 'auth', `account profile refresh completed email=${maskEmail(read.email)}`);
    } catch (error) {
      log('error', 'auth', 'account profile refresh failed', errorTextForLog(error));
      setMessage(errorMessage(error));
    } finally {
      setLoading(false);
    }
  }, [authenticated, serverUrl]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const save = async () => {
    setSaving(true);
    setMessage('');
    try {
      const answer = await updateProfile(serverUrl, currentAccessToken, name.trim() || null);
      setProfile((p) => ({ ...p, displayName: answer?.displayName ?? null }));
      setName(answer?.displayName ?? '');
      setMessage('Profile saved');
    } catch (error) {
      setMessage(errorMessage(error));
      onError('Failed to save profile', error);
    } finally {
      setSaving(false);
    }
  };

  const messageLine = message ? (
    <p className={`message-line${isErrorMessage(message) ? ' error' : ''}`} role={isErrorMessage(message) ? 'alert' : 'status'}>{message}</p>
  ) : null;

  if (loading) return <div className="account-panel" role="status">Loading your account...</div>;
  if (!authenticated || !profile) {
    return (
      <div className="account-panel">
        <h2>Sign in to your workspace</h2>
        <p className="muted">Sync your creator profile and account preferences across Quorvane clients.</p>
        {messageLine}
        <button className="btn btn-primary" disabled={busy} onClick={() => {
          setBusy(true);
          setMessage('');
          onSignIn();
        }}>{busy ? 'Opening browser...' : 'Continue with Google'}</button>
      </div>
    );
  }
  const shownName = displayNameOf(profile);
  return (
    <div className="account-panel">
      <div className="account-header">
        {profile.avatarUrl ? <img className="avatar" src={profile.avatarUrl} alt="" /> : <span className="avatar">{profileInitials(profile.displayName ?? '')}</span>}
        <div>
          <strong data-testid="account-name">{shownName}</strong>
          <p className="muted">{profile.email || 'No email connected'}</p>
        </div>
        <button className="btn btn-small" onClick={() => void refresh()}>Refresh account</button>
      </div>
      {messageLine}
      <section>
        <h3>Profile details</h3>
        <p className="muted">This name is shown in your Vorederur workspace.</p>
        <label className="field"><span>Display name</span>
          <input value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field"><span>Email</span>
          <input value={profile.email ?? ''} readOnly />
        </label>
        <button className="btn btn-primary" disabled={saving} onClick={() => void save()}>Save profile</button>
      </section>
      <section>
        <h3>Privacy &amp; account</h3>
        <p className="muted">Review how Quorvane handles your account and local media.</p>
        <button className="link-button" onClick={() => openOutside(`${websiteUrl}/privacy`)}> Privacy policy</button>
        <button className="link-button" onClick={() => openOutside(`${websiteUrl}/terms`)}> Terms of service</button>
      </section>
    </div>
  );
}
