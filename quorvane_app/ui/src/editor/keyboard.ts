// Which window-wide shortcut a key press is. Saving works everywhere, also in
// text fields; undo, redo and play/pause belong to a focused control when one
// has the key (a text field's own undo, a button's Space).

export type Shortcut = 'save' | 'undo' | 'redo' | 'toggle-play' | null;

export type KeyPress = {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
};

export type TargetInfo = { tagName: string; isContentEditable: boolean; role: string | null } | null;

const INTERACTIVE_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON', 'A']);
const INTERACTIVE_ROLES = new Set(['button', 'combobox', 'menu', 'listbox', 'slider', 'switch']);

export function isInteractive(target: TargetInfo): boolean {
  if (!target) return false;
  return INTERACTIVE_TAGS.has(target.tagName.toUpperCase()) || target.isContentEditable
    || (target.role !== null && INTERACTIVE_ROLES.has(target.role));
}

export function targetInfo(target: EventTarget | null): TargetInfo {
  if (!target || typeof (target as Element).tagName !== 'string') return null;
  const element = target as HTMLElement;
  return { tagName: element.tagName, isContentEditable: !!element.isContentEditable, role: element.getAttribute('role') };
}

export function shortcutOf(press: KeyPress, target: TargetInfo): Shortcut {
  const command = press.ctrlKey || press.metaKey;
  const key = press.key.toLowerCase();
  if (command && key === 's') return 'save';
  if (isInteractive(target)) return null;
  if (command && key === 'z') return press.shiftKey ? 'redo' : 'undo';
  if (!command && (press.key === ' ' || press.code === 'Space')) return 'toggle-play';
  return null;
}
