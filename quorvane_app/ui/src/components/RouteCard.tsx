import { Component, type ErrorInfo, type ReactNode } from 'react';

export function BrandIcon({ size = 40 }: { size?: number }) {
  return <img src="/brand/quorvane-icon.svg" width={size} height={size} alt="" aria-hidden className="brand-icon" />;
}

// Shown while a page's code loads, and by the error boundary.
export function RouteCard(props: { title: string; description?: string; error?: boolean; action?: { label: string; onClick: () => void }; small?: boolean }) {
  const error = props.error === true;
  return (
    <div className={`route-card${props.small ? ' route-card-small' : ''}`} role={error ? 'alert' : 'status'} aria-live={error ? 'assertive' : 'polite'}>
      <BrandIcon />
      {error ? null : <div className="spinner" aria-hidden />}
      <h2>{props.title}</h2>
      <p>{props.description ?? 'Preparing your workspace'}</p>
      {props.action ? <button className="btn btn-primary" onClick={props.action.onClick}>{props.action.label}</button> : null}
    </div>
  );
}

// Full-screen wait with the brand mark.
export function BrandLoader({ label = 'Preparing Quorvane' }: { label?: string }) {
  return (
    <div className="brand-loader" role="status" aria-live="polite">
      <BrandIcon size={56} />
      <p>{label}</p>
    </div>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Unable to load Quorvane workspace', error, info.componentStack);
  }
  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <RouteCard
        error
        title="Unable to open Quorvane"
        description="The workspace could not be loaded. Your project data was not changed."
        action={{ label: 'Reload workspace', onClick: () => window.location.reload() }}
      />
    );
  }
}
