// Root composition: error boundary, feedback, tooltips, then the page the
// query asks for (the clip editor or the main workspace).
import * as Tooltip from '@radix-ui/react-tooltip';
import { lazy, StrictMode, Suspense, type ComponentType } from 'react';
import { ErrorBoundary, RouteCard } from './components/RouteCard';
import { isEditorQuery } from './editorQuery';
import { FeedbackProvider } from './feedback/FeedbackProvider';

const EditorPage = lazy(() => import('./editor/EditorPage'));

// The workspace module, loaded before the first render: a page that suspends
// on its first render has its content held back by React for a while after
// the fallback shows, and the workspace's module is preloaded with the entry
// anyway. A failed load renders as the error boundary's card.
export function loadWorkspace(): Promise<ComponentType> {
  return import('./workspace/Workspace').then(
    (module) => module.default,
    (error: unknown) => function WorkspaceLoadFailed() {
      throw error;
    },
  );
}

export function App({ workspace: Workspace }: { workspace?: ComponentType }) {
  const editor = typeof window !== 'undefined' && isEditorQuery(window.location.search);
  return (
    <StrictMode>
      <ErrorBoundary>
        <FeedbackProvider>
          <Tooltip.Provider delayDuration={220}>
            {editor || !Workspace ? (
              <Suspense fallback={<RouteCard title="Opening editor" description="Loading editing tools and preview" />}>
                <EditorPage />
              </Suspense>
            ) : (
              <Workspace />
            )}
          </Tooltip.Provider>
        </FeedbackProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
