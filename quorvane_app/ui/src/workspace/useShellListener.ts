import { useCallback, useEffect, useRef } from 'react';
import { isDesktopShell, listen, type EventMessage, type UnlistenFn } from '../bridge/shell';
import { errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';

// Registers a shell event listener while `enabled`; a registration that
// resolves after the page left is unlistened at once. With `retry`, a failed
// registration is logged and tried again every 250 ms.
export function useShellListener<T>(
  event: string,
  handler: (payload: T) => void,
  options: { enabled?: boolean; retry?: boolean; failureMessage?: string; source?: string; deps?: unknown[] } = {},
): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const enabled = options.enabled ?? true;
  useEffect(() => {
    if (!enabled || !isDesktopShell()) return;
    let gone = false;
    let unlisten: UnlistenFn | null = null;
    let retryTimer: ReturnType<typeof setTimeout> | undefined;
    const register = () => {
      listen<T>(event, (message: EventMessage<T>) => {
        if (!gone) handlerRef.current(message.payload);
      }).then(
        (stop) => {
          if (gone) stop();
          else unlisten = stop;
        },
        (error: unknown) => {
          if (gone) return;
          log('warn', options.source ?? 'frontend', options.failureMessage ?? `${event} listener not ready`, errorTextForLog(error));
          if (options.retry) retryTimer = setTimeout(register, 250);
        },
      );
    };
    register();
    return () => {
      gone = true;
      if (retryTimer !== undefined) clearTimeout(retryTimer);
      unlisten?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [event, enabled, ...(options.deps ?? [])]);
}

// A function whose identity never changes but which always runs the latest
// body: lets memoised children keep their props across parent renders.
export function useStableCallback<A extends unknown[], R>(body: (...args: A) => R): (...args: A) => R {
  const ref = useRef(body);
  ref.current = body;
  return useCallback((...args: A) => ref.current(...args), []);
}
