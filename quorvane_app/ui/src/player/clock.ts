// The preview's frame clock: which frame is shown, whether it advances, and
// the events the embedding page listens to. It owns no drawing; the player
// renders whatever frame the clock names.
//
// While playing, the frame follows the wall clock (frames that could not be
// shown in time are skipped and counted, never queued). While something holds
// the clock (a font still loading, a video still seeking), time stands still
// and playback resumes from the same frame once it is released.

export type ClockEvent = 'frame' | 'play' | 'pause' | 'seeked' | 'ended' | 'error' | 'ready';

export type ClockEventDetail = { frame: number; error?: unknown };

export type ClockTimer = {
  now(): number;
  request(callback: () => void): number;
  cancel(handle: number): void;
};

const browserTimer: ClockTimer = {
  now: () => performance.now(),
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export type ClockOptions = { fps: number; durationFrames: number; loop?: boolean; timer?: ClockTimer };

export class FrameClock {
  private fps: number;
  private duration: number;
  private loop: boolean;
  private readonly timer: ClockTimer;
  private frame = 0;
  private playing = false;
  private holds = 0;
  private anchorTime = 0;
  private anchorFrame = 0;
  private pending: number | null = null;
  private dropped = 0;
  private readonly listeners = new Map<ClockEvent, Set<(detail: ClockEventDetail) => void>>();

  constructor(options: ClockOptions) {
    this.fps = options.fps;
    this.duration = Math.max(1, Math.floor(options.durationFrames));
    this.loop = options.loop ?? false;
    this.timer = options.timer ?? browserTimer;
  }

  get currentFrame(): number {
    return this.frame;
  }
  get isPlaying(): boolean {
    return this.playing;
  }
  get durationFrames(): number {
    return this.duration;
  }
  /** Frames the clock passed over without showing them since the last play. */
  get droppedFrames(): number {
    return this.dropped;
  }

  on(event: ClockEvent, listener: (detail: ClockEventDetail) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  }

  /** A new timeline: keeps the frame when it still exists. */
  configure(options: { fps: number; durationFrames: number; loop?: boolean }) {
    this.fps = options.fps;
    this.duration = Math.max(1, Math.floor(options.durationFrames));
    this.loop = options.loop ?? this.loop;
    if (this.frame >= this.duration) this.seek(this.duration - 1);
    this.reanchor();
  }

  play() {
    if (this.playing) return;
    if (this.frame >= this.duration - 1) this.setFrame(0);
    this.playing = true;
    this.dropped = 0;
    this.reanchor();
    this.emit('play');
    this.schedule();
  }

  pause() {
    if (!this.playing) return;
    this.playing = false;
    this.unschedule();
    this.emit('pause');
  }

  toggle() {
    if (this.playing) this.pause();
    else this.play();
  }

  seek(frame: number) {
    const target = Math.min(this.duration - 1, Math.max(0, Math.round(Number.isFinite(frame) ? frame : 0)));
    this.setFrame(target);
    this.reanchor();
    this.emit('seeked');
  }

  /** Stops time until the returned release is called (once). */
  hold(): () => void {
    this.holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holds--;
      if (this.holds === 0) {
        this.reanchor();
        this.emit('ready');
      }
    };
  }
  get isHeld(): boolean {
    return this.holds > 0;
  }
  /** Resolves once nothing holds the clock: the shown frame is complete. */
  whenReady(): Promise<void> {
    if (this.holds === 0) return Promise.resolve();
    return new Promise((resolve) => {
      const off = this.on('ready', () => {
        off();
        resolve();
      });
    });
  }

  fail(error: unknown) {
    this.pause();
    this.emit('error', error);
  }

  dispose() {
    this.unschedule();
    this.listeners.clear();
  }

  /** Advances to the frame the wall clock names; called once per display refresh. */
  tick() {
    this.pending = null;
    if (!this.playing) return;
    if (this.holds > 0) {
      this.reanchor();
      this.schedule();
      return;
    }
    const elapsed = this.timer.now() - this.anchorTime;
    const next = this.anchorFrame + Math.floor((elapsed * this.fps) / 1000 + 1e-6);
    if (next >= this.duration) {
      if (this.loop) {
        this.setFrame(next % this.duration);
        this.anchorFrame = 0;
        this.anchorTime = this.timer.now() - ((this.frame * 1000) / this.fps);
      } else {
        this.setFrame(this.duration - 1);
        this.playing = false;
        this.emit('pause');
        this.emit('ended');
        return;
      }
    } else if (next > this.frame) {
      this.dropped += next - this.frame - 1;
      this.setFrame(next);
    }
    this.schedule();
  }

  private setFrame(frame: number) {
    if (frame === this.frame) return;
    this.frame = frame;
    this.emit('frame');
  }

  private reanchor() {
    this.anchorTime = this.timer.now();
    this.anchorFrame = this.frame;
  }

  private schedule() {
    if (this.pending === null && this.playing) this.pending = this.timer.request(() => this.tick());
  }

  private unschedule() {
    if (this.pending !== null) this.timer.cancel(this.pending);
    this.pending = null;
  }

  private emit(event: ClockEvent, error?: unknown) {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener({ frame: this.frame, error });
  }
}
