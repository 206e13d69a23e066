import { describe, expect, it } from 'vitest';
import { interpolate, spring } from './animation';
import { FrameClock, type ClockTimer } from './clock';
import { loadFonts } from './fonts';
import { driftAction, mediaTime } from './media';
import { fitScale } from './Player';
import { slotVisibility } from './Sequence';
import { presentationFor, presentations, presentationProgress } from './transitions';

// A display whose refreshes the test runs by hand.
function manualTimer() {
  let now = 0;
  let queued: (() => void) | null = null;
  const timer: ClockTimer = {
    now: () => now,
    request: (cb) => {
      queued = cb;
      return 1;
    },
    cancel: () => {
      queued = null;
    },
  };
  return {
    timer,
    advance(ms: number) {
      now += ms;
      const cb = queued;
      queued = null;
      cb?.();
    },
  };
}

describe('interpolate', () => {
  // The preview once extended lines past the end points, showing values
  // outside the keyframes' range that the render (which holds them) never does.
  it.each([
    { name: 'inside', input: 5, want: 50 },
    { name: 'held at the first value before the points', input: -5, want: 0 },
    { name: 'held at the last value after them', input: 15, want: 100 },
    { name: 'not a number', input: NaN, want: 0 },
  ])('$name', ({ input, want }) => {
    expect(interpolate(input, [0, 10], [0, 100])).toBeCloseTo(want, 9);
  });

  it('walks several pieces (overlay opacity 0, 1, 0.9, 0)', () => {
    const range = [0, 0.18, 0.72, 1];
    const out = [0, 1, 0.9, 0];
    expect([0, 0.09, 0.18, 0.45, 0.72, 0.86, 1].map((p) => interpolate(p, range, out))).toEqual(
      [0, 0.5, 1, expect.closeTo(0.95, 9), expect.closeTo(0.9, 9), expect.closeTo(0.45, 9), 0]);
  });

  it('drops points that crowd together on a short item instead of failing the preview', () => {
    // A 20-frame scene's caption fade: 0, 12, 0 (d - 20), 20.
    expect([0, 6, 12, 16, 20].map((f) => interpolate(f, [0, 12, 0, 20], [0, 1, 1, 0]))).toEqual([0, 0.5, 1, expect.closeTo(0.5, 9), 0]);
  });
});

describe('spring', () => {
  const config = { mass: 0.5, damping: 14, stiffness: 170 };
  it('starts at rest, overshoots once and settles on the target', () => {
    const values = Array.from({ length: 61 }, (_, frame) => spring({ frame, fps: 30, config }));
    expect(values[0]).toBe(0);
    expect(Math.max(...values)).toBeGreaterThan(1);
    expect(Math.max(...values)).toBeLessThan(1.1);
    expect(values[60]).toBeCloseTo(1, 4);
  });
  it('maps onto from/to and clamps the overshoot when asked', () => {
    expect(spring({ frame: 30, fps: 30, config, from: 20, to: 0 })).toBeCloseTo(0, 1);
    const clamped = Array.from({ length: 30 }, (_, frame) => spring({ frame, fps: 30, config: { ...config, overshootClamping: true } }));
    expect(Math.max(...clamped)).toBe(1);
  });
  it.each([{ damping: 2 * Math.sqrt(100) }, { damping: 40 }])('critically and over-damped springs never overshoot ($damping)', ({ damping }) => {
    const values = Array.from({ length: 90 }, (_, frame) => spring({ frame, fps: 30, config: { mass: 1, stiffness: 100, damping } }));
    expect(values.every((v, i) => v <= 1 && (i === 0 || v >= values[i - 1]))).toBe(true);
  });
});

describe('frame clock', () => {
  it('follows the wall clock, counts frames it had to skip and ends on the last frame', () => {
    const t = manualTimer();
    const clock = new FrameClock({ fps: 30, durationFrames: 10, timer: t.timer });
    const seen: string[] = [];
    for (const ev of ['play', 'pause', 'ended', 'frame'] as const) clock.on(ev, ({ frame }) => seen.push(`${ev}:${frame}`));
    clock.play();
    t.advance(34); // one frame
    t.advance(100); // three more: two were never shown
    expect(clock.currentFrame).toBe(4);
    expect(clock.droppedFrames).toBe(2);
    t.advance(1000);
    expect(clock.isPlaying).toBe(false);
    expect(seen).toEqual(['play:0', 'frame:1', 'frame:4', 'frame:9', 'pause:9', 'ended:9']);
    // Playing again from the end starts over.
    clock.play();
    expect(clock.currentFrame).toBe(0);
  });

  it('stands still while held and resumes from the same frame', () => {
    const t = manualTimer();
    const clock = new FrameClock({ fps: 30, durationFrames: 100, timer: t.timer });
    clock.play();
    t.advance(100);
    expect(clock.currentFrame).toBe(3);
    const release = clock.hold();
    t.advance(500);
    expect(clock.currentFrame).toBe(3);
    let ready = false;
    void clock.whenReady().then(() => (ready = true));
    release();
    release(); // a second release changes nothing
    expect(clock.isHeld).toBe(false);
    t.advance(0);
    t.advance(34);
    expect(clock.currentFrame).toBe(4);
    return Promise.resolve().then(() => expect(ready).toBe(true));
  });

  it('seeks to whole frames inside the timeline, loops when asked and keeps the frame over a new timeline', () => {
    const t = manualTimer();
    const clock = new FrameClock({ fps: 30, durationFrames: 30, timer: t.timer });
    expect([-5, 12.4, 99, NaN].map((f) => (clock.seek(f), clock.currentFrame))).toEqual([0, 12, 29, 0]);
    clock.configure({ fps: 30, durationFrames: 30, loop: true });
    clock.seek(25);
    clock.play();
    t.advance(200); // 6 frames: 31 -> wraps to 1
    expect(clock.currentFrame).toBe(1);
    expect(clock.isPlaying).toBe(true);
    clock.pause();
    clock.seek(20);
    clock.configure({ fps: 30, durationFrames: 10 });
    expect(clock.currentFrame).toBe(9);
  });

  it('an error stops playback and reaches the listeners', () => {
    const t = manualTimer();
    const clock = new FrameClock({ fps: 30, durationFrames: 30, timer: t.timer });
    const errors: unknown[] = [];
    clock.on('error', ({ error }) => errors.push(error));
    clock.play();
    clock.fail(new Error('boom'));
    expect(clock.isPlaying).toBe(false);
    expect(errors).toEqual([new Error('boom')]);
  });
});

describe('time slots and media timing', () => {
  it.each([
    { frame: 59, want: 'hidden' },
    { frame: 60, want: 'premounted' },
    { frame: 89, want: 'premounted' },
    { frame: 90, want: 'visible' },
    { frame: 209, want: 'visible' },
    { frame: 210, want: 'hidden' },
  ])('a slot from 90 for 120 frames at frame $frame is $want', ({ frame, want }) => {
    expect(slotVisibility(frame, 90, 120)).toBe(want);
  });

  it('maps slot frames to source time at the playback rate, never before the cut or past its end', () => {
    const timing = { startFrame: 300, playbackRate: 2, endFrame: 330 };
    expect([-10, 0, 6, 15, 40].map((f) => mediaTime(f, 30, timing))).toEqual([10, 10, 10.4, 11, 11]);
    expect(mediaTime(3, 30, { startFrame: 0, playbackRate: 0 })).toBeCloseTo(0.1, 9);
  });

  it('puts a playing element back only when it drifts past the limit', () => {
    expect([driftAction(10.1, 10), driftAction(9.75, 10), driftAction(10.05, 10, 1 / 30)]).toEqual(['keep', 'seek', 'seek']);
  });

  it('fits the composition into its box, centred', () => {
    expect(fitScale(540, 1000, 1080, 1920)).toEqual({ scale: 0.5, left: 0, top: 20 });
    expect(fitScale(0, 0, 1080, 1920).scale).toBe(0);
  });
});

describe('transition presentations', () => {
  it.each([
    ['game_slide_cut', 'slide'], ['hud_wipe_cut', 'wipe'], ['impact_flash_fade', 'fade'], ['scope_iris_reveal', 'iris'],
    ['zoom_blur_snap', 'zoom-blur'], ['zoom_in_out_pulse', 'zoom-in-out'], ['radar_clock_wipe', 'clock-wipe'],
    ['loadout_flip_card', 'flip'], ['anime_slash_cut', 'none'], ['shockwave_ripple_cut', 'none'], ['something_new', 'slide'],
  ])('%s presents as %s', (variant, id) => {
    expect(presentationFor(variant).id).toBe(id);
  });

  it('runs linearly over the transition', () => {
    expect([89, 90, 95, 104, 105].map((f) => presentationProgress(f, 90, 15))).toEqual([null, 0, 1 / 3, 14 / 15, null]);
  });

  it('draws each side as the variant says', () => {
    const size = { width: 1080, height: 1920 };
    expect(presentations.slide.style(0.25, 'entering', size).transform).toBe('translateX(75.000%)');
    expect(presentations.fade.style(0.25, 'exiting', size)).toEqual({ opacity: 0.75 });
    expect(presentations.fade.exitingOnTop).toBe(true);
    expect(presentations.wipe.style(0.5, 'entering', size).clipPath).toBe('inset(0 50.000% 0 0)');
    expect(presentations.iris.style(1, 'entering', size).clipPath).toBe(`circle(${(Math.hypot(1080, 1920) / 2).toFixed(2)}px at 50% 50%)`);
    expect(presentations.none.style(0, 'exiting', size)).toEqual({ visibility: 'hidden' });
    const zoom = presentations['zoom-blur'];
    expect(zoom.style(0, 'entering', size)).toEqual({ opacity: 0, transform: 'scale(0.72) rotate(7deg)', filter: 'blur(8px) saturate(1) contrast(1)' });
    expect(zoom.style(1, 'exiting', size)).toEqual({ opacity: 0, transform: 'scale(1.22) rotate(-7deg)', filter: 'saturate(1.22) contrast(1.16)' });
    expect(presentations['zoom-in-out'].style(0.5, 'entering', size).transform).toBe('scale(1.16) rotate(0deg)');
  });
});

describe('font gate', () => {
  it('opens when the families load, and after the wait when one never does', async () => {
    const loaded: string[] = [];
    const fonts = { load: async (f: string) => (loaded.push(f), [{}]) };
    expect(await loadFonts(['Inter Variable', 'Impact'], fonts)).toBe(true);
    expect(loaded).toEqual(['16px "Inter Variable"', '16px "Impact"']);
    expect(await loadFonts(['Missing'], { load: async () => [] })).toBe(false);
    expect(await loadFonts(['Slow'], { load: () => new Promise(() => undefined) }, 20)).toBe(false);
    expect(await loadFonts(['Broken'], { load: () => Promise.reject(new Error('bad')) })).toBe(false);
    expect(await loadFonts([], undefined)).toBe(true);
  });
});
