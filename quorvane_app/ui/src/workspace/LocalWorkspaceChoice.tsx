import { BrandIcon } from '../components/RouteCard';

// Shown while the workspace has no configuration (first start whose save
// failed, or a failed start-up): the way into the local workspace.
export function LocalWorkspaceChoice({ error, onChooseLocal }: { error: string; onChooseLocal: () => void }) {
  return (
    <main className="local-choice">
      <BrandIcon size={56} />
      <h1>Welcome to Quorvane</h1>
      <p>Turn long gameplay recordings into short highlight clips on this PC.</p>
      {error ? <p className="message-line error" role="alert">{error}</p> : null}
      <button className="btn btn-primary" onClick={onChooseLocal}>Use local workspace</button>
    </main>
  );
}
