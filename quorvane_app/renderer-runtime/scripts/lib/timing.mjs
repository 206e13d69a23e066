// The numbers the render shares with the editor's preview: frame positions,
// the spring and easing curves, the audio layers' times and volumes, the
// transition variants and the camera path of focus keyframes. The editor's
// preview imports these same functions, so the two cannot drift apart.

/** A number parameter when it is one, else the fallback. */
export const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
/** A text parameter when it is a non-empty string, else the fallback. */
export const text = (v, d) => (typeof v === 'string' && v !== '' ? v : d);
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const list = (v) => (Array.isArray(v) ? v : []);

/** round(ms / 1000 x fps), as every frame position is computed. */
export function msToFrames(ms, fps) {
  return Math.round((ms / 1000) * fps);
}

/** A damped spring from 0 to 1 released at frame 0, in closed form at frame / fps seconds. */
export function spring(frame, fps, { mass = 1, damping = 10, stiffness = 100 } = {}) {
  if (frame <= 0) return 0;
  const t = frame / fps;
  const w0 = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  let rest;
  if (zeta < 1) {
    const wd = w0 * Math.sqrt(1 - zeta * zeta);
    rest = Math.exp(-zeta * w0 * t) * (Math.cos(wd * t) + ((zeta * w0) / wd) * Math.sin(wd * t));
  } else if (zeta === 1) {
    rest = Math.exp(-w0 * t) * (1 + w0 * t);
  } else {
    const root = Math.sqrt(zeta * zeta - 1);
    const r1 = -w0 * (zeta - root);
    const r2 = -w0 * (zeta + root);
    const b = -r1 / (r2 - r1);
    rest = (1 - b) * Math.exp(r1 * t) + b * Math.exp(r2 * t);
  }
  return 1 - rest;
}

/** The same spring as an ffmpeg expression of the seconds `t` since release (underdamped springs only). */
export function springExpr(t, { mass = 1, damping = 10, stiffness = 100 } = {}) {
  const w0 = Math.sqrt(stiffness / mass);
  const zeta = damping / (2 * Math.sqrt(stiffness * mass));
  if (!(zeta < 1)) throw new Error('springExpr takes an underdamped spring');
  const wd = w0 * Math.sqrt(1 - zeta * zeta);
  const k = (zeta * w0).toFixed(6);
  return `if(lte(${t},0),0,1-exp(-${k}*(${t}))*(cos(${wd.toFixed(6)}*(${t}))+${((zeta * w0) / wd).toFixed(6)}*sin(${wd.toFixed(6)}*(${t}))))`;
}

/** The spring of element entrances. */
export const ENTRY_SPRING = { mass: 0.5, damping: 14, stiffness: 170 };

const cubic = (t) => t * t * t;
export const easings = {
  linear: (t) => t,
  'ease-in': cubic,
  'ease-out': (t) => 1 - cubic(1 - t),
  'ease-in-out': (t) => (t < 0.5 ? cubic(t * 2) / 2 : 1 - cubic((1 - t) * 2) / 2),
};

/** The camera of a scene at scene-local time t (ms): the focus keyframes' path, else the reframe's own focus. */
export function cameraAt(reframe, tMs) {
  const own = { focusX: num(reframe?.focusX, 0.5), focusY: num(reframe?.focusY, 0.5), zoom: num(reframe?.zoom, 1) };
  const keys = list(reframe?.focusKeyframes).filter((k) => k && Number.isFinite(k.atMs)).sort((a, b) => a.atMs - b.atMs);
  const read = (k) => ({ focusX: num(k.focusX, own.focusX), focusY: num(k.focusY, own.focusY), zoom: num(k.zoom, own.zoom) });
  let cam;
  if (keys.length === 0) cam = own;
  else if (tMs <= keys[0].atMs) cam = read(keys[0]);
  else if (tMs >= keys[keys.length - 1].atMs) cam = read(keys[keys.length - 1]);
  else {
    const next = keys.findIndex((k) => k.atMs >= tMs);
    const [a, b] = [read(keys[next - 1]), read(keys[next])];
    const p = (easings[keys[next].easing] ?? easings['ease-in-out'])((tMs - keys[next - 1].atMs) / (keys[next].atMs - keys[next - 1].atMs));
    cam = { focusX: a.focusX + (b.focusX - a.focusX) * p, focusY: a.focusY + (b.focusY - a.focusY) * p, zoom: a.zoom + (b.zoom - a.zoom) * p };
  }
  return { focusX: clamp(cam.focusX, 0, 1), focusY: clamp(cam.focusY, 0, 1), zoom: Math.max(1, cam.zoom) };
}

/** The layout id a scene plans at scene-local time t (ms), before the preset name is normalised. */
export function plannedLayout(reframe, tMs) {
  const planned = list(reframe?.layoutPlan).find((p) => p && p.startMs <= tMs && tMs < p.endMs);
  return planned?.layoutPreset ?? reframe?.layoutPreset ?? 'fullscreen';
}

const DUCKING_MARKERS = new Set(['kill', 'payoff', 'reaction', 'final']);

/**
 * The audio layers of a spec on the output timeline, in frames: the looping
 * music with its ducking windows, and each sound effect in its scene.
 * `scenes` are { segment, startFrame, endFrame }.
 */
export function audioItems(spec, scenes, durationFrames, fps) {
  const out = [];
  const music = spec.music;
  if (music && typeof music === 'object') {
    const duckTo = num(music.ducking?.duckTo, 0);
    const duckingWindows = scenes.flatMap((scene) =>
      list(scene.segment.markers)
        .filter((m) => m && DUCKING_MARKERS.has(m.type))
        .map((m) => {
          const at = scene.startFrame + msToFrames(m.atMs, fps);
          return { startFrame: Math.max(0, at - msToFrames(180, fps)), endFrame: at + msToFrames(520, fps), volume: duckTo };
        }),
    );
    out.push({ id: 'music-loop', src: music.src, volume: num(music.volume, 1), loop: true, startFrame: 0, durationFrames, duckingWindows });
  }
  for (const s of list(spec.soundEffects)) {
    const scene = scenes.find((c) => c.segment.id === s?.segmentId);
    if (!scene) continue;
    const offset = Math.min(Math.max(0, num(s.offsetMs, 0)), scene.segment.targetDurationMs - 1);
    out.push({
      id: s.id, src: s.src, volume: num(s.volume, 1), loop: false,
      startFrame: scene.startFrame + msToFrames(offset, fps), durationFrames: Math.max(1, msToFrames(num(s.durationMs, 0), fps)),
    });
  }
  return out;
}

/**
 * Volume of an audio layer at absolute frame r: a ducking window's volume
 * inside it, a linear fade to silence over the last 45 frames, else the
 * layer's volume.
 */
export function audioVolumeAt(r, durationFrames, item) {
  const duck = list(item.duckingWindows).find((w) => w.startFrame <= r && r <= w.endFrame);
  if (duck) return duck.volume;
  if (r > Math.max(0, durationFrames - 45)) return (item.volume * Math.max(0, durationFrames - r)) / Math.min(45, durationFrames);
  return item.volume;
}

/** audioVolumeAt as an ffmpeg expression of the output time `t` (seconds). */
export function audioVolumeExpr(durationFrames, item, fps) {
  const r = `floor(t*${fps}+0.0001)`;
  const fadeFrom = Math.max(0, durationFrames - 45);
  let expr = `if(gt(${r},${fadeFrom}),${item.volume}*max(0,${durationFrames}-${r})/${Math.min(45, durationFrames)},${item.volume})`;
  for (const w of [...list(item.duckingWindows)].reverse()) expr = `if(between(${r},${w.startFrame},${w.endFrame}),${w.volume},${expr})`;
  return expr;
}

/** The cut each transition type draws between two scenes. */
export const TRANSITION_KINDS = {
  game_slide_cut: 'slide', hud_wipe_cut: 'wipe', impact_flash_fade: 'fade', scope_iris_reveal: 'iris', zoom_blur_snap: 'zoom-blur',
  zoom_in_out_pulse: 'zoom-in-out', radar_clock_wipe: 'clock-wipe', loadout_flip_card: 'flip', anime_slash_cut: 'none', shockwave_ripple_cut: 'none',
};

/** The cut of a transition type; unknown types slide and draw no overlay. */
export function transitionKind(type) {
  return Object.hasOwn(TRANSITION_KINDS, type) ? { kind: TRANSITION_KINDS[type], overlay: true } : { kind: 'slide', overlay: false };
}

/**
 * Where each scene of a zoom transition ('zoom-blur' or 'zoom-in-out') is at
 * progress p: { opacity, scale, rotateDeg, blurPx, saturate, contrast } of
 * the entering and the leaving side, every value linear in p.
 */
export function zoomLooks(kind, p) {
  const saturate = 1 + 0.22 * p;
  const contrast = 1 + 0.16 * p;
  if (kind === 'zoom-blur') {
    return {
      entering: { opacity: p, scale: 0.72 + 0.28 * p, rotateDeg: 7 * (1 - p), blurPx: 8 * (1 - p), saturate, contrast },
      leaving: { opacity: 1 - p, scale: 1 + 0.22 * p, rotateDeg: -7 * p, blurPx: 0, saturate, contrast },
    };
  }
  return {
    entering: { opacity: p, scale: 1.32 - 0.32 * p, rotateDeg: 0, blurPx: 3 * (1 - p), saturate, contrast },
    leaving: { opacity: 1 - p, scale: 1 + 0.38 * p, rotateDeg: 0, blurPx: 0, saturate, contrast },
  };
}
