import * as Dialog from '@radix-ui/react-dialog';
import { Download, X } from 'lucide-react';

export type AppDialogRequest = {
  title?: string;
  message: string;
  confirmLabel?: string;
  cancelLabel?: string;
  tone?: string;
  variant?: 'model-download';
  onConfirm?: () => void;
};

// The workspace's one message dialog; only its confirm button runs onConfirm.
export function AppDialog({ request, onClose }: { request: AppDialogRequest | null; onClose: () => void }) {
  const download = request?.variant === 'model-download';
  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => { if (!open) onClose(); }}>
      <Dialog.Portal>
        {/* No dimming backdrop: the notice often stands over a page that could not load, which stays readable. */}
        <Dialog.Content className={`dialog app-dialog tone-${download ? 'info' : request?.tone ?? 'danger'}`}>
          <Dialog.Title className="dialog-title">{request?.title ?? 'Error'}</Dialog.Title>
          <Dialog.Description className="dialog-description">{request?.message}</Dialog.Description>
          {download ? (
            <Dialog.Close className="icon-button dialog-close" aria-label="Close"><X size={16} aria-hidden /></Dialog.Close>
          ) : null}
          <div className="dialog-actions">
            {request?.cancelLabel ? <button className="btn btn-ghost" onClick={onClose}>{request.cancelLabel}</button> : null}
            <button
              className="btn btn-primary"
              onClick={() => {
                const run = request?.onConfirm;
                onClose();
                run?.();
              }}
            >
              {download ? <Download size={16} aria-hidden /> : null}
              {request?.confirmLabel ?? 'OK'}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
