import * as Dialog from '@radix-ui/react-dialog';

// Asked before a publishing action while signed out.
export function SignInPrompt({ open, onClose, onSignIn }: { open: boolean; onClose: () => void; onSignIn: () => void }) {
  return (
    <Dialog.Root open={open} onOpenChange={(next) => { if (!next) onClose(); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog sign-in-prompt">
          <Dialog.Title className="dialog-title">Sign in to publish</Dialog.Title>
          <Dialog.Description className="dialog-description">
            Sign in to connect social accounts, schedule posts, and publish clips from Quorvane.
          </Dialog.Description>
          <div className="dialog-actions">
            <button className="btn btn-ghost" onClick={onClose}>Not now</button>
            <button className="btn btn-primary" onClick={onSignIn}>Sign in</button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
