// One commit per frame for changes that come faster than frames: the host
// sends a progress event per step, and rendering the library for each one
// would let a burst of them queue up far behind the screen. The change is
// kept where the caller reads it at once; only the commit waits. A window
// that draws no frames (hidden, minimised) still commits on the timer.
export type FrameClock = {
  requestFrame: (run: () => void) => number;
  cancelFrame: (id: number) => void;
  setTimer: (run: () => void, ms: number) => ReturnType<typeof setTimeout>;
  clearTimer: (id: ReturnType<typeof setTimeout>) => void;
};

export const FALLBACK_COMMIT_MS = 100;

const browserClock: FrameClock = {
  requestFrame: (run) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : -1),
  cancelFrame: (id) => {
    if (id >= 0 && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(id);
  },
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (id) => clearTimeout(id),
};

export type FrameCommit = {
  // Asks for a commit at the next frame; requests before it share it.
  request: () => void;
  // Drops a pending commit (the change was committed another way).
  cancel: () => void;
};

export function createFrameCommit(commit: () => void, clock: FrameClock = browserClock): FrameCommit {
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (frame !== null) clock.cancelFrame(frame);
    if (timer !== null) clock.clearTimer(timer);
    frame = null;
    timer = null;
  };
  const run = () => {
    cancel();
    commit();
  };
  return {
    request: () => {
      if (timer !== null) return;
      frame = clock.requestFrame(run);
      timer = clock.setTimer(run, FALLBACK_COMMIT_MS);
    },
    cancel,
  };
}
