// Media of the composition: one hidden <video> per live source segment whose
// decoded frame is drawn into any number of canvas crops, and <audio> layers
// with a volume per frame. Both follow the clock: paused (or mounted early)
// they seek exactly to the frame's time and hold the clock until the frame is
// there; playing, they run on their own and are put back when they drift.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, type CSSProperties,
  type ReactNode } from 'react';
import { useCurrentFrame, usePlayer, useSlot } from './context';

/** Largest lead or lag of a playing element before it is sought back (seconds). */
export const DRIFT_LIMIT_SEC = 0.2;
const SEEK_EPSILON_SEC = 0.0005;
// A frame's timestamp is the edge of its interval, and Chromium rounds a seek
// to it down into the previous frame about every third time; a millisecond
// inside the frame (less than half a frame up to 500 fps) lands on it.
export const SEEK_INTO_FRAME_SEC = 0.001;
// Longest wait for a sought video to present its frame, where the browser
// reports presented frames.
const PRESENT_WAIT_MS = 2000;

type FrameReportingVideo = HTMLVideoElement & {
  requestVideoFrameCallback?: (cb: () => void) => number;
  cancelVideoFrameCallback?: (handle: number) => void;
};

export type MediaTiming = { startFrame: number; playbackRate: number; endFrame?: number };

/** Source time (seconds) shown at a slot-local frame. */
export function mediaTime(frame: number, fps: number, timing: MediaTiming): number {
  const rate = timing.playbackRate > 0 ? timing.playbackRate : 1;
  const sourceFrame = timing.startFrame + Math.max(0, frame) * rate;
  const end = timing.endFrame !== undefined ? Math.max(timing.startFrame, timing.endFrame) : Infinity;
  return Math.min(sourceFrame, end) / fps;
}

/** What a playing element must do to follow the clock. */
export function driftAction(currentSec: number, targetSec: number, limitSec = DRIFT_LIMIT_SEC): 'keep' | 'seek' {
  return Math.abs(currentSec - targetSec) > limitSec ? 'seek' : 'keep';
}

function mediaErrorText(el: HTMLMediaElement, what: string): string {
  const reasons: Record<number, string> = { 1: 'loading was aborted', 2: 'a network error', 3: 'it could not be decoded',
    4: 'the format or address is not supported' };
  const code = el.error?.code ?? 0;
  return `The ${what} could not be played (${reasons[code] ?? 'unknown error'}): ${el.currentSrc || el.src}`;
}

/**
 * Keeps a media element on the clock. `onFrame` runs whenever the element
 * shows the frame for the clock's current position (after a seek, or every
 * clock frame while playing).
 */
function useMediaSync(ref: React.RefObject<HTMLMediaElement | null>, timing: MediaTiming, what: string,
  onFrame?: () => void) {
  const { clock, playing, config, fail } = usePlayer();
  const { premounted } = useSlot();
  const frame = useCurrentFrame();
  const wanted = mediaTime(frame, config.fps, timing);
  const running = playing && !premounted;
  const hold = useRef<{ release: () => void; cancel: () => void } | null>(null);

  const settle = useCallback(() => {
    hold.current?.cancel();
    hold.current?.release();
    hold.current = null;
  }, []);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onError = () => {
      settle();
      fail(new Error(mediaErrorText(el, what)));
    };
    el.addEventListener('error', onError);
    return () => {
      el.removeEventListener('error', onError);
      settle();
    };
  }, [ref, fail, settle, what]);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rate = timing.playbackRate > 0 ? timing.playbackRate : 1;
    // A looping layer's time wraps at the end of its file.
    const target = (el.loop && Number.isFinite(el.duration) && el.duration > 0 ? wanted % el.duration : wanted)
      + SEEK_INTO_FRAME_SEC;
    if (el.playbackRate !== rate) el.playbackRate = rate;
    if (running) {
      settle();
      if (el.readyState < 2) {
        // Not loaded at its first shown frame: time waits for it.
        waitFor(el, 'loadeddata', premounted ? null : clock.hold(), hold, () => onFrame?.(), watchPresentation(el));
      }
      if (el.paused) {
        if (driftAction(el.currentTime, target, 1 / config.fps) === 'seek') el.currentTime = target;
        void el.play().catch(() => undefined);
      } else if (driftAction(el.currentTime, target) === 'seek') {
        el.currentTime = target;
      }
      // Where the browser reports decoded frames, those calls draw instead.
      if (!('requestVideoFrameCallback' in el)) onFrame?.();
      return;
    }
    if (!el.paused) el.pause();
    if (Math.abs(el.currentTime - target) > SEEK_EPSILON_SEC || el.readyState < 2) {
      settle();
      const release = premounted ? null : clock.hold();
      // Watched from before the seek: the new frame may be presented before 'seeked' or after it.
      const presentation = watchPresentation(el);
      if (Math.abs(el.currentTime - target) > SEEK_EPSILON_SEC) el.currentTime = target;
      waitFor(el, el.seeking ? 'seeked' : 'loadeddata', release, hold, () => onFrame?.(), presentation);
    } else {
      onFrame?.();
    }
  }, [ref, wanted, running, premounted, clock, config.fps, timing.playbackRate, settle, onFrame]);
}

type Presentation = { seen: boolean; then: (() => void) | null; cancel: () => void };

// The next frame a video presents from now on, where the browser reports it.
function watchPresentation(el: HTMLMediaElement): Presentation | null {
  const video = el as FrameReportingVideo;
  if (!(el instanceof HTMLVideoElement) || !video.requestVideoFrameCallback) return null;
  const watch: Presentation = {
    seen: false,
    then: null,
    cancel: () => {
      if (handle) video.cancelVideoFrameCallback?.(handle);
      handle = 0;
    },
  };
  let handle = video.requestVideoFrameCallback(() => {
    handle = 0;
    watch.seen = true;
    watch.then?.();
  });
  return watch;
}

// Waits for one media event (or an error), then draws and releases the clock.
// A video's 'seeked' can come before its new frame is presented, and drawing
// then copies the frame shown before: with a presentation watch, the draw
// also waits for the frame.
function waitFor(el: HTMLMediaElement, event: 'seeked' | 'loadeddata', release: (() => void) | null,
  slot: React.MutableRefObject<{ release: () => void; cancel: () => void } | null>, done: () => void,
  presentation: Presentation | null = null) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    cancel();
    if (el.readyState >= 2) done();
    slot.current = null;
    release?.();
  };
  const arrived = () => {
    el.removeEventListener(event, arrived);
    if (!presentation || presentation.seen) {
      finish();
      return;
    }
    presentation.then = finish;
    timer = setTimeout(finish, PRESENT_WAIT_MS);
  };
  const cancel = () => {
    el.removeEventListener(event, arrived);
    el.removeEventListener('error', finish);
    presentation?.cancel();
    clearTimeout(timer);
  };
  el.addEventListener(event, arrived);
  el.addEventListener('error', finish);
  slot.current = { release: () => release?.(), cancel };
}

const hiddenMedia: CSSProperties = {
  position: 'absolute', left: 0, top: 0, width: 2, height: 2, opacity: 0, pointerEvents: 'none',
};

// Scenes cut from one recording come and go as the playhead moves; their
// <video> elements are kept for the next scene of the same source, which then
// starts with the file's index loaded and its data buffered.
const VIDEO_POOL_SIZE = 4;
const videoPool: HTMLVideoElement[] = [];

function takeVideo(src: string): HTMLVideoElement {
  const absolute = new URL(src, document.baseURI).href;
  const i = videoPool.findIndex((v) => v.src === absolute);
  if (i >= 0) return videoPool.splice(i, 1)[0];
  const el = document.createElement('video');
  el.crossOrigin = 'anonymous';
  el.preload = 'auto';
  el.playsInline = true;
  el.src = src;
  Object.assign(el.style, { width: '100%', height: '100%' });
  return el;
}

function giveBackVideo(el: HTMLVideoElement) {
  el.pause();
  el.remove();
  if (el.error) return;
  videoPool.push(el);
  while (videoPool.length > VIDEO_POOL_SIZE) {
    const old = videoPool.shift()!;
    old.removeAttribute('src');
    old.load();
  }
}

type Drawer = (video: HTMLVideoElement) => void;
type VideoFrameSource = { subscribe(draw: Drawer): () => void; video(): HTMLVideoElement | null };

const VideoFrameContext = createContext<VideoFrameSource | null>(null);

/**
 * One decoded source for the crops drawn inside it. Only the audible segment
 * plays sound; `volume` applies to it.
 */
export function SourceVideo(props: MediaTiming & { src: string; muted?: boolean; volume?: number; children?: ReactNode }) {
  const ref = useRef<HTMLVideoElement | null>(null);
  const holder = useRef<HTMLDivElement | null>(null);
  // Taken before the first layout effect so the sync hook finds it; returned on unmount.
  if (!ref.current) ref.current = takeVideo(props.src);
  useLayoutEffect(() => {
    const el = ref.current!;
    holder.current?.append(el);
    return () => {
      giveBackVideo(el);
      ref.current = null;
    };
  }, []);
  useLayoutEffect(() => {
    if (ref.current) ref.current.muted = props.muted ?? false;
  }, [props.muted]);
  const drawers = useRef(new Set<Drawer>());
  const source = useMemo<VideoFrameSource>(() => ({
    subscribe(draw) {
      drawers.current.add(draw);
      return () => drawers.current.delete(draw);
    },
    video: () => ref.current,
  }), []);
  const drawAll = useCallback(() => {
    const el = ref.current;
    if (!el || el.readyState < 2) return;
    for (const draw of drawers.current) draw(el);
  }, []);
  const timing = useMemo(() => ({ startFrame: props.startFrame, playbackRate: props.playbackRate, endFrame: props.endFrame }),
    [props.startFrame, props.playbackRate, props.endFrame]);
  useMediaSync(ref, timing, 'source video', drawAll);

  // Every frame the video presents is drawn: while playing one may land
  // between clock frames, and a paused seek's frame may come after 'seeked'.
  useEffect(() => {
    const el = ref.current as FrameReportingVideo | null;
    if (!el?.requestVideoFrameCallback) return;
    let handle = 0;
    const onFrame = () => {
      drawAll();
      handle = el.requestVideoFrameCallback!(onFrame);
    };
    handle = el.requestVideoFrameCallback(onFrame);
    return () => el.cancelVideoFrameCallback?.(handle);
  }, [drawAll]);

  useEffect(() => {
    if (ref.current) ref.current.volume = Math.min(1, Math.max(0, props.volume ?? 1));
  }, [props.volume]);

  return (
    <VideoFrameContext.Provider value={source}>
      <div ref={holder} style={hiddenMedia} aria-hidden />
      {props.children}
    </VideoFrameContext.Provider>
  );
}

export type CropRect = { sx: number; sy: number; sw: number; sh: number; dx: number; dy: number; dw: number; dh: number };

/**
 * A canvas showing part of the enclosing source video's frame. `crop` maps
 * the source size to source and destination rectangles in composition pixels
 * of a `width` x `height` canvas; `scale` lowers the canvas's own resolution
 * when the composition is shown smaller than its size.
 */
export function VideoCrop(props: { width: number; height: number; scale?: number; crop: (sourceW: number, sourceH: number) => CropRect;
  style?: CSSProperties; className?: string }) {
  const source = useContext(VideoFrameContext);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const scale = Math.min(1, Math.max(0.05, props.scale ?? 1));
  const pixelW = Math.max(1, Math.round(props.width * scale));
  const pixelH = Math.max(1, Math.round(props.height * scale));
  const { crop } = props;
  const draw = useCallback((video: HTMLVideoElement) => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx || !video.videoWidth) return;
    const r = crop(video.videoWidth, video.videoHeight);
    ctx.clearRect(0, 0, pixelW, pixelH);
    ctx.drawImage(video, r.sx, r.sy, r.sw, r.sh, r.dx * scale, r.dy * scale, r.dw * scale, r.dh * scale);
  }, [crop, pixelW, pixelH, scale]);
  useEffect(() => source?.subscribe(draw), [source, draw]);
  // A new crop (camera path, layout change) redraws the frame already decoded.
  useLayoutEffect(() => {
    const video = source?.video();
    if (video && video.readyState >= 2) draw(video);
  }, [source, draw]);
  return <canvas ref={canvas} width={pixelW} height={pixelH} className={props.className}
    style={{ width: props.width, height: props.height, display: 'block', ...props.style }} />;
}

/** An audio layer whose volume is a function of the slot-local frame. */
export function AudioLayer(props: { src: string; loop?: boolean; volume: (frame: number) => number; startFrame?: number }) {
  const ref = useRef<HTMLAudioElement | null>(null);
  const frame = useCurrentFrame();
  const volume = Math.min(1, Math.max(0, props.volume(frame)));
  const timing = useMemo(() => ({ startFrame: props.startFrame ?? 0, playbackRate: 1 }), [props.startFrame]);
  useMediaSync(ref, timing, 'audio');
  useLayoutEffect(() => {
    if (ref.current) ref.current.volume = volume;
  }, [volume]);
  return <audio ref={ref} src={props.src} loop={props.loop ?? false} preload="auto" crossOrigin="anonymous" aria-hidden />;
}
