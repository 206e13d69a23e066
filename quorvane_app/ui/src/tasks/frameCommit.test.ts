import { describe, expect, it } from 'vitest';
import { createFrameCommit, FALLBACK_COMMIT_MS, type FrameClock } from './frameCommit';

// Frames and timers that run only when the test says so.
function manualClock() {
  let id = 0;
  const frames = new Map<number, () => void>();
  const timers = new Map<number, { run: () => void; ms: number }>();
  const clock: FrameClock = {
    requestFrame: (run) => { frames.set(++id, run); return id; },
    cancelFrame: (frame) => { frames.delete(frame); },
    setTimer: (run, ms) => { timers.set(++id, { run, ms }); return id as unknown as ReturnType<typeof setTimeout>; },
    clearTimer: (timer) => { timers.delete(timer as unknown as number); },
  };
  const runAll = (map: Map<number, unknown>, pick: (v: never) => () => void) => {
    for (const [key, value] of [...map]) {
      map.delete(key);
      pick(value as never)();
    }
  };
  return {
    clock,
    frame: () => runAll(frames, (run: () => void) => run),
    timeout: () => runAll(timers, (t: { run: () => void }) => t.run),
    pending: () => ({ frames: frames.size, timers: [...timers.values()].map((t) => t.ms) }),
  };
}

function counted() {
  const clock = manualClock();
  let commits = 0;
  const commit = createFrameCommit(() => { commits += 1; }, clock.clock);
  return { ...clock, commit, commits: () => commits };
}

describe('frame commit', () => {
  it('commits a burst of requests once, at the next frame, and nothing after', () => {
    const c = counted();
    for (let i = 0; i < 1000; i += 1) c.commit.request();
    expect(c.pending()).toEqual({ frames: 1, timers: [FALLBACK_COMMIT_MS] });
    c.frame();
    expect(c.commits()).toBe(1);
    expect(c.pending()).toEqual({ frames: 0, timers: [] });
    c.commit.request();
    c.frame();
    expect(c.commits()).toBe(2);
  });

  it('commits on the timer when no frame comes, once', () => {
    const c = counted();
    c.commit.request();
    c.timeout();
    c.frame();
    expect(c.commits()).toBe(1);
  });

  it('a cancelled request commits neither at the frame nor on the timer', () => {
    const c = counted();
    c.commit.request();
    c.commit.cancel();
    c.frame();
    c.timeout();
    expect(c.commits()).toBe(0);
    c.commit.request();
    c.frame();
    expect(c.commits()).toBe(1);
  });
});
