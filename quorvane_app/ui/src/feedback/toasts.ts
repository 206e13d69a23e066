// Toast records and the rules of the visible list: durations by tone and
// which toast leaves when more than five are listed.

export type ToastTone = 'info' | 'success' | 'warning' | 'error';
export type ToastAction = { label: string; onClick: () => void };
export type Toast = {
  id: string;
  tone: ToastTone;
  title: string;
  description?: string;
  durationMs: number;
  action?: ToastAction;
  secondaryAction?: ToastAction;
};
export type ToastOptions = Omit<Toast, 'id' | 'tone' | 'durationMs'> & {
  tone?: ToastTone;
  durationMs?: number;
  persistent?: boolean;
};

export const MAX_TOASTS = 5;
const DEFAULT_DURATION: Record<ToastTone, number> = { success: 3200, info: 4200, warning: 6500, error: 0 };

export function toastDuration(options: ToastOptions): number {
  if (options.persistent) return 0;
  return options.durationMs ?? DEFAULT_DURATION[options.tone ?? 'info'];
}

let counter = 0;
export function buildToast(options: ToastOptions, now = Date.now()): Toast {
  counter += 1;
  const { persistent: _persistent, ...rest } = options;
  return { ...rest, id: `feedback-${now}-${counter}`, tone: options.tone ?? 'info', durationMs: toastDuration(options) };
}

export function appendToast(list: readonly Toast[], toast: Toast): Toast[] {
  const next = [...list, toast];
  while (next.length > MAX_TOASTS) {
    const evictable = next.findIndex((t, i) => t.durationMs > 0 && i < next.length - 1);
    if (evictable >= 0) {
      next.splice(evictable, 1);
    } else if (toast.durationMs > 0) {
      next.pop();
      break;
    } else {
      next.shift();
    }
  }
  return next;
}
