// The preview player: a composition of fixed pixel size, drawn at the clock's
// frame and scaled by a CSS transform to fit the box it is given. The page
// embeds it with a component and its input; it controls it through the handle
// (play, pause, seek) and listens through the callbacks. The player draws no
// chrome of the editor: its own controls are optional and minimal, and it
// leaves keyboard shortcuts to the page.
import { Component, forwardRef, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef,
  useState, type ComponentType, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import './player.css';
import { flushSync } from 'react-dom';
import { FrameClock, type ClockEvent, type ClockEventDetail, type ClockTimer } from './clock';
import { DisplayScaleContext, PlayerContext, type CompositionConfig, type PlayerState } from './context';

export type PlayerHandle = {
  play(): void;
  pause(): void;
  toggle(): void;
  seekTo(frame: number): void;
  getCurrentFrame(): number;
  isPlaying(): boolean;
  /** Frames skipped since the last play because they could not be shown in time. */
  getDroppedFrames(): number;
  /** Resolves once the current frame is completely drawn (fonts loaded, videos sought). */
  whenFrameReady(): Promise<void>;
  addEventListener(event: ClockEvent, listener: (detail: ClockEventDetail) => void): () => void;
};

export type ErrorFallback = (props: { error: unknown }) => ReactNode;

export type PlayerProps<P extends object> = CompositionConfig & {
  component: ComponentType<P>;
  inputProps: P;
  controls?: boolean;
  clickToPlay?: boolean;
  loop?: boolean;
  initialFrame?: number;
  errorFallback?: ErrorFallback;
  className?: string;
  style?: CSSProperties;
  onFrame?: (frame: number) => void;
  onPlay?: () => void;
  onPause?: () => void;
  onEnded?: () => void;
  onError?: (error: unknown) => void;
  /** Tests only: a timer in place of the display's refresh. */
  timer?: ClockTimer;
};

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === 'string' ? error : 'Unknown error';
}

function DefaultErrorView({ error }: { error: unknown }) {
  return (
    <div className="player-error" role="alert">
      <strong>The preview could not be drawn</strong>
      <p>{errorText(error)}</p>
    </div>
  );
}

class CompositionBoundary extends Component<{ onError: (e: unknown) => void; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('preview composition failed', error, info.componentStack);
    this.props.onError(error);
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

/** Scale and offset that fit a w x h composition inside a box, centred. */
export function fitScale(boxW: number, boxH: number, w: number, h: number) {
  const scale = boxW > 0 && boxH > 0 ? Math.min(boxW / w, boxH / h) : 0;
  return { scale, left: (boxW - w * scale) / 2, top: (boxH - h * scale) / 2 };
}

function PlayerImpl<P extends object>(props: PlayerProps<P>, ref: React.ForwardedRef<PlayerHandle>) {
  const { width, height, fps, durationFrames } = props;
  const clock = useMemo(() => new FrameClock({ fps, durationFrames, loop: props.loop, timer: props.timer }),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- one clock per player; later changes go through configure
    []);
  const [frame, setFrame] = useState(() => {
    if (props.initialFrame) clock.seek(props.initialFrame);
    return clock.currentFrame;
  });
  const [playing, setPlaying] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [box, setBox] = useState({ w: 0, h: 0 });
  const outer = useRef<HTMLDivElement | null>(null);
  const callbacks = useRef(props);
  callbacks.current = props;

  useEffect(() => clock.configure({ fps, durationFrames, loop: props.loop }), [clock, fps, durationFrames, props.loop]);

  useEffect(() => {
    const offs = [
      clock.on('frame', ({ frame: f }) => {
        setFrame(f);
        callbacks.current.onFrame?.(f);
      }),
      // A seek is drawn at once, so media start seeking without waiting for the next render.
      clock.on('seeked', ({ frame: f }) => flushSync(() => setFrame(f))),
      clock.on('play', () => {
        setPlaying(true);
        callbacks.current.onPlay?.();
      }),
      clock.on('pause', () => {
        setPlaying(false);
        callbacks.current.onPause?.();
      }),
      clock.on('ended', () => callbacks.current.onEnded?.()),
      clock.on('error', ({ error: e }) => {
        setError(e ?? new Error('Unknown error'));
        callbacks.current.onError?.(e);
      }),
    ];
    return () => {
      offs.forEach((off) => off());
      clock.pause();
    };
  }, [clock]);

  useEffect(() => () => clock.dispose(), [clock]);

  useLayoutEffect(() => {
    const el = outer.current;
    if (!el) return;
    const measure = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const fail = useCallback((e: unknown) => clock.fail(e), [clock]);

  // Children's layout effects ran before this one: their holds are taken.
  const committed = useRef(-1);
  const waiters = useRef<(() => void)[]>([]);
  useLayoutEffect(() => {
    committed.current = frame;
    if (frame !== clock.currentFrame) return;
    const ready = waiters.current;
    waiters.current = [];
    ready.forEach((resolve) => resolve());
  });

  useImperativeHandle(ref, () => ({
    play: () => {
      if (!error) clock.play();
    },
    pause: () => clock.pause(),
    toggle: () => (clock.isPlaying ? clock.pause() : !error && clock.play()),
    seekTo: (f) => clock.seek(f),
    getCurrentFrame: () => clock.currentFrame,
    isPlaying: () => clock.isPlaying,
    getDroppedFrames: () => clock.droppedFrames,
    whenFrameReady: async () => {
      // The clock's frame must be on the page first: media start their seeks
      // (and hold the clock) while it is committed.
      const wanted = clock.currentFrame;
      if (committed.current !== wanted) await new Promise<void>((resolve) => waiters.current.push(resolve));
      await clock.whenReady();
    },
    addEventListener: (event, listener) => clock.on(event, listener),
  }), [clock, error]);

  const config = useMemo(() => ({ width, height, fps, durationFrames }), [width, height, fps, durationFrames]);
  const state = useMemo<PlayerState>(() => ({ config, frame, playing, clock, fail }), [config, frame, playing, clock, fail]);
  const fit = fitScale(box.w, box.h, width, height);
  const Composition = props.component;
  const ErrorView = props.errorFallback ?? DefaultErrorView;

  return (
    <div ref={outer} className={`player ${props.className ?? ''}`} data-frame={frame} data-playing={playing}
      style={{ position: 'relative', overflow: 'hidden', width: '100%', height: '100%', ...props.style }}>
      {error ? (
        <ErrorView error={error} />
      ) : (
        <div
          className="player-stage"
          onClick={props.clickToPlay === false ? undefined : () => clock.toggle()}
          style={{ position: 'absolute', left: fit.left, top: fit.top, width: width * fit.scale, height: height * fit.scale }}
        >
          <div
            className="player-composition"
            style={{ position: 'absolute', left: 0, top: 0, width, height, overflow: 'hidden',
              transform: `scale(${fit.scale})`, transformOrigin: '0 0' }}
          >
            <PlayerContext.Provider value={state}>
              <ScaleContextBridge scale={fit.scale}>
                <CompositionBoundary onError={fail}>
                  <Composition {...props.inputProps} />
                </CompositionBoundary>
              </ScaleContextBridge>
            </PlayerContext.Provider>
          </div>
        </div>
      )}
      {props.controls && !error ? (
        <PlayerControls frame={frame} playing={playing} fps={fps} durationFrames={durationFrames} clock={clock} />
      ) : null}
    </div>
  );
}

export const Player = forwardRef(PlayerImpl) as <P extends object>(
  props: PlayerProps<P> & { ref?: React.Ref<PlayerHandle> }) => ReturnType<typeof PlayerImpl>;

function formatTime(frame: number, fps: number): string {
  const total = Math.floor(frame / fps);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

function PlayerControls(props: { frame: number; playing: boolean; fps: number; durationFrames: number; clock: FrameClock }) {
  const { clock } = props;
  return (
    <div className="player-controls">
      <button type="button" className="player-toggle" aria-label={props.playing ? 'Pause' : 'Play'} onClick={() => clock.toggle()}>
        {props.playing ? '❚❚' : '▶'}
      </button>
      <input type="range" aria-label="Seek" min={0} max={props.durationFrames - 1} value={props.frame}
        onChange={(e) => clock.seek(Number(e.target.value))} />
      <span className="player-time">{formatTime(props.frame, props.fps)} / {formatTime(props.durationFrames, props.fps)}</span>
    </div>
  );
}

// Media layers lower their canvas resolution to what is on screen (in steps,
// so a small resize does not reallocate every canvas).
function ScaleContextBridge(props: { scale: number; children: ReactNode }) {
  const dpr = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
  const scale = Math.min(1, Math.max(0.125, Math.ceil(props.scale * dpr * 8) / 8));
  return <DisplayScaleContext.Provider value={scale}>{props.children}</DisplayScaleContext.Provider>;
}
