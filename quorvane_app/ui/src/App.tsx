import { useEffect, useState } from 'react';
import { appIdentity, isDesktopShell } from './bridge/shell';

type Identity = { name: string; version: string };

// Until the workspace pages land the page shows only who answered: the
// application's name and version as the back end reports them.
export function App() {
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [error, setError] = useState<string | null>(null);
  const inShell = isDesktopShell();

  useEffect(() => {
    if (!inShell) return;
    let gone = false;
    appIdentity()
      .then((found) => {
        if (!gone) setIdentity(found);
      })
      .catch((reason: unknown) => {
        if (!gone) setError(String(reason));
      });
    return () => {
      gone = true;
    };
  }, [inShell]);

  return (
    <main style={{ display: 'grid', placeItems: 'center', height: '100%' }}>
      <div style={{ textAlign: 'center' }}>
        <h1 id="app-name" style={{ fontSize: 48, margin: 0 }}>
          {identity?.name ?? 'Quorvane'}
        </h1>
        <p id="app-version" style={{ fontSize: 20, color: '#5f5c52' }}>
          {inShell ? (identity ? `Version ${identity.version}` : (error ?? '')) : 'Browser preview'}
        </p>
      </div>
    </main>
  );
}
