// Toasts and the single confirmation dialog, offered to every page below it.
import * as Dialog from '@radix-ui/react-dialog';
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { displayErrorText, errorMessage, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import { appendToast, buildToast, type Toast, type ToastOptions } from './toasts';

export type ConfirmRequest = {
  title: string;
  description?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  tone?: 'danger' | 'warning' | string;
  confirmAppearance?: string;
  cancelAppearance?: string;
};

export type Feedback = {
  notify: (options: ToastOptions) => string;
  dismiss: (id: string) => void;
  confirm: (request: ConfirmRequest) => Promise<boolean>;
  notifyError: (title: string, error: unknown) => string;
};

const FeedbackContext = createContext<Feedback | null>(null);

export function useFeedback(): Feedback {
  const feedback = useContext(FeedbackContext);
  if (!feedback) throw new Error('useFeedback must be used inside FeedbackProvider');
  return feedback;
}

const TONE_ICON = { success: CheckCircle2, warning: AlertTriangle, error: XCircle, info: Info };

function ToastItem({ toast, onDismiss }: { toast: Toast; onDismiss: (id: string) => void }) {
  useEffect(() => {
    if (toast.durationMs <= 0) return;
    const timer = setTimeout(() => onDismiss(toast.id), toast.durationMs);
    return () => clearTimeout(timer);
  }, [toast.id, toast.durationMs, onDismiss]);
  const Icon = TONE_ICON[toast.tone];
  const run = (action?: { onClick: () => void }) => {
    action?.onClick();
    onDismiss(toast.id);
  };
  return (
    <div
      className={`toast toast-${toast.tone}`}
      role={toast.tone === 'error' ? 'alert' : 'status'}
      aria-live={toast.tone === 'error' ? 'assertive' : 'polite'}
      data-toast-id={toast.id}
    >
      <Icon className="toast-icon" size={18} aria-hidden />
      <div className="toast-body">
        <div className="toast-title">{toast.title}</div>
        {toast.description ? <div className="toast-description">{toast.description}</div> : null}
        {toast.action || toast.secondaryAction ? (
          <div className="toast-actions">
            {toast.action ? <button className="btn btn-small" onClick={() => run(toast.action)}>{toast.action.label}</button> : null}
            {toast.secondaryAction ? (
              <button className="btn btn-small btn-ghost" onClick={() => run(toast.secondaryAction)}>{toast.secondaryAction.label}</button>
            ) : null}
          </div>
        ) : null}
      </div>
      <button className="icon-button" aria-label="Dismiss notification" onClick={() => onDismiss(toast.id)}>
        <X size={16} aria-hidden />
      </button>
      {toast.durationMs > 0 ? <div className="toast-timer" style={{ animationDuration: `${toast.durationMs}ms` }} /> : null}
    </div>
  );
}

type OpenConfirm = ConfirmRequest & { resolve: (answer: boolean) => void };

export function FeedbackProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const [pending, setPending] = useState<OpenConfirm | null>(null);
  const pendingRef = useRef<OpenConfirm | null>(null);

  const dismiss = useCallback((id: string) => setToasts((list) => list.filter((t) => t.id !== id)), []);
  const notify = useCallback((options: ToastOptions) => {
    const toast = buildToast(options);
    setToasts((list) => appendToast(list, toast));
    return toast.id;
  }, []);
  const settle = useCallback((answer: boolean) => {
    const open = pendingRef.current;
    pendingRef.current = null;
    setPending(null);
    open?.resolve(answer);
  }, []);
  const confirm = useCallback((request: ConfirmRequest) => {
    pendingRef.current?.resolve(false);
    return new Promise<boolean>((resolve) => {
      const open = { ...request, resolve };
      pendingRef.current = open;
      setPending(open);
    });
  }, []);
  useEffect(() => () => pendingRef.current?.resolve(false), []);

  const value = useMemo<Feedback>(
    () => ({
      notify,
      dismiss,
      confirm,
      notifyError: (title, error) => {
        const description = displayErrorText(error);
        // A failure told in other words keeps its own text in the session log.
        if (description !== errorMessage(error)) log('warn', 'frontend', `${title}: ${description}`, errorTextForLog(error));
        return notify({ tone: 'error', persistent: true, title, description });
      },
    }),
    [notify, dismiss, confirm],
  );

  const buttonClass = (appearance?: string, base = 'btn') => (appearance === 'brand-outline' ? 'btn btn-small btn-outline' : base);
  return (
    <FeedbackContext.Provider value={value}>
      {children}
      <section className="toast-list" aria-label="Notifications">
        {toasts.map((toast) => <ToastItem key={toast.id} toast={toast} onDismiss={dismiss} />)}
      </section>
      <Dialog.Root open={pending !== null} onOpenChange={(open) => { if (!open) settle(false); }}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-overlay" />
          <Dialog.Content className={`dialog confirm-dialog tone-${pending?.tone ?? 'neutral'}`}>
            <Dialog.Title className="dialog-title">{pending?.title}</Dialog.Title>
            <Dialog.Description className="dialog-description">{pending?.description}</Dialog.Description>
            <div className="dialog-actions">
              <button className={buttonClass(pending?.cancelAppearance, 'btn btn-ghost')} onClick={() => settle(false)}>
                {pending?.cancelLabel ?? 'Cancel'}
              </button>
              <button
                className={buttonClass(pending?.confirmAppearance, pending?.tone === 'danger' ? 'btn btn-danger' : 'btn btn-primary')}
                onClick={() => settle(true)}
              >
                {pending?.confirmLabel ?? 'Confirm'}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </FeedbackContext.Provider>
  );
}
