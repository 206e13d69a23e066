// WebKitGTK hands a click to the page ahead of key presses it still has
// queued, so keys typed into a text box just before a click elsewhere arrive
// after the box has lost the focus and would be lost (or start playback, for
// a space). Their time stamps are the display server's, so the order they
// were typed in is known: every key pressed before the click that took the
// focus away still belongs to the box, up to the first key pressed after it.

export type Draft = { text: string; caret: number };

/** The box's text after one late key, or null when the key is not typing. */
export function withLateKey(draft: Draft, key: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): Draft | null {
  if (key.ctrlKey || key.metaKey || key.altKey) return null;
  const caret = Math.min(Math.max(0, draft.caret), draft.text.length);
  if (key.key === 'Backspace') {
    return caret === 0 ? draft : { text: draft.text.slice(0, caret - 1) + draft.text.slice(caret), caret: caret - 1 };
  }
  if ([...key.key].length !== 1) return null;
  return { text: draft.text.slice(0, caret) + key.key + draft.text.slice(caret), caret: caret + key.key.length };
}

// Late keys wait behind the page's own work; after this long none are left.
const LATE_KEYS_MS = 5000;

let lastPointerDown = -Infinity;
if (typeof window !== 'undefined') {
  window.addEventListener('pointerdown', (e) => { lastPointerDown = e.timeStamp; }, true);
}

/**
 * Called when a text box loses the focus: keys pressed before the pointer
 * press that took it (or before the blur itself) go to `take` until the
 * first later key. Answers the function that stops listening.
 */
export function catchLateKeys(blur: { timeStamp: number }, draft: Draft, take: (draft: Draft) => void): () => void {
  // A pointer press that took the focus came just before the blur.
  const cut = blur.timeStamp - lastPointerDown < 1000 ? lastPointerDown : blur.timeStamp;
  let current = draft;
  const stop = () => {
    window.removeEventListener('keydown', onKey, true);
    clearTimeout(timer);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.timeStamp >= cut) return stop();
    const next = withLateKey(current, e);
    if (!next) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    current = next;
    take(next);
  };
  const timer = setTimeout(stop, LATE_KEYS_MS);
  window.addEventListener('keydown', onKey, true);
  return stop;
}
