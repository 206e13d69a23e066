// Root composition: error boundary, feedback, tooltips, then the page the
// query asks for (the clip editor or the main workspace), loaded on demand.
import * as Tooltip from '@radix-ui/react-tooltip';
import { lazy, StrictMode, Suspense } from 'react';
import { ErrorBoundary, RouteCard } from './components/RouteCard';
import { FeedbackProvider } from './feedback/FeedbackProvider';

const Workspace = lazy(() => import('./workspace/Workspace'));
const EditorPage = lazy(() => import('./editor/EditorPage'));

export function isEditorQuery(search: string): boolean {
  const query = new URLSearchParams(search);
  return query.has('editor-task') || query.get('editor-demo') === '1';
}

export function App() {
  const editor = typeof window !== 'undefined' && isEditorQuery(window.location.search);
  return (
    <StrictMode>
      <ErrorBoundary>
        <FeedbackProvider>
          <Tooltip.Provider delayDuration={220}>
            {editor ? (
              <Suspense fallback={<RouteCard title="Opening editor" description="Loading editing tools and preview" />}>
                <EditorPage />
              </Suspense>
            ) : (
              <Suspense fallback={<RouteCard title="Opening Quorvane" />}>
                <Workspace />
              </Suspense>
            )}
          </Tooltip.Provider>
        </FeedbackProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
