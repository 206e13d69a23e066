// Reframing rules shared by the reframe inspector and the on-canvas handles:
// the gameplay crop and how far its focus may go, shifting a scene's whole
// camera path, resizing layout frames (circles stay circles), and when a drag
// counts as a move.
import { cameraAt, clampRect, cropRegion, normalizeLayoutId, presetFrames, type Camera } from '../player/layouts';
import { driftAction } from '../player/media';
import { outputSize } from '../../../renderer-runtime/scripts/lib/scenes.mjs';
import type { LayoutFrame, NormBox, Reframe, Segment, VideoSpec } from './model';

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 2.4;
export const FRAME_MOVE_THRESHOLD = 0.0015;
export const CAMERA_COMMIT_THRESHOLD = 0.0001;
export const MIN_FRAME_SIZE = 0.04;
export const MIN_CIRCLE_PX = 28;
export const CAPTION_EDGE_THRESHOLD_PX = 1;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);
const FULL: NormBox = { x: 0, y: 0, width: 1, height: 1 };

/** Width over height of the render's output for a format over a source of this size. */
export function outputAspect(format: unknown, sourceWidth: number, sourceHeight: number): number {
  const [width, height] = outputSize({ format, sourceMedia: [{ width: sourceWidth, height: sourceHeight }] });
  return width / height;
}

export function sourceSize(spec: VideoSpec, mediaId?: string): { width: number; height: number } {
  const list = Array.isArray(spec.sourceMedia) ? spec.sourceMedia : [];
  const media = list.find((m) => m.id === mediaId) ?? list[0];
  return { width: Math.max(1, media?.width || 1920), height: Math.max(1, media?.height || 1080) };
}

/** Source time (seconds) the source card shows at a scene-local time: the scene's source span stretched over its length. */
export function sourceCardTime(scene: Pick<Segment, 'sourceStartMs' | 'sourceEndMs' | 'targetDurationMs'>, localMs: number): number {
  const span = Math.max(0, scene.sourceEndMs - scene.sourceStartMs);
  const length = scene.targetDurationMs > 0 ? scene.targetDurationMs : span || 1;
  return (scene.sourceStartMs + clamp(localMs, 0, length) * (span / length)) / 1000;
}

/** Whether the source card's paused video must be sought; a looser bound while the preview plays keeps it from seeking every frame. */
export function sourceCardSeek(currentSec: number, targetSec: number, playing: boolean): boolean {
  return driftAction(currentSec, targetSec, playing ? 0.18 : 0.08) === 'seek';
}

export function cropSize(region: NormBox, zoom: number, aspect: number, sourceW: number, sourceH: number): { width: number; height: number } {
  const crop = cropRegion(region, { focusX: 0.5, focusY: 0.5, zoom }, { width: sourceW, height: sourceH }, { width: aspect, height: 1 });
  return { width: crop.width, height: crop.height };
}

// A candidate camera kept where its crop stays inside the primary region.
export function constrainCamera(camera: Camera, region: NormBox | undefined, aspect: number, sourceW: number, sourceH: number): Camera {
  const box = region ?? FULL;
  const zoom = clamp(camera.zoom, MIN_ZOOM, MAX_ZOOM);
  const crop = cropSize(box, zoom, aspect, sourceW, sourceH);
  const axis = (v: number, start: number, size: number, half: number) =>
    clamp(v, Math.min(start + half, start + size / 2), Math.max(start + size - half, start + size / 2));
  return {
    focusX: axis(camera.focusX, box.x, box.width, crop.width / 2),
    focusY: axis(camera.focusY, box.y, box.height, crop.height / 2),
    zoom,
  };
}

// A moved crop moves the scene's whole camera path by the same amount.
export function shiftCameraPath(reframe: Reframe, current: Camera, moved: Camera): Reframe | null {
  const dx = moved.focusX - current.focusX;
  const dy = moved.focusY - current.focusY;
  const dz = moved.zoom - current.zoom;
  if (Math.max(Math.abs(dx), Math.abs(dy), Math.abs(dz)) <= CAMERA_COMMIT_THRESHOLD) return null;
  const f = (v: number | undefined, d: number, def: number) => clamp((v ?? def) + d, 0, 1);
  const z = (v: number | undefined) => clamp((v ?? 1) + dz, MIN_ZOOM, MAX_ZOOM);
  return {
    ...reframe,
    focusX: f(reframe.focusX, dx, 0.5),
    focusY: f(reframe.focusY, dy, 0.5),
    zoom: z(reframe.zoom),
    ...(reframe.focusKeyframes
      ? { focusKeyframes: reframe.focusKeyframes.map((k) => ({ ...k, focusX: f(k.focusX, dx, 0.5), focusY: f(k.focusY, dy, 0.5), zoom: z(k.zoom) })) }
      : {}),
  };
}

// The inspector keeps zoom within its own range.
export function cameraForInspector(reframe: Reframe | undefined, sceneTimeMs: number): Camera {
  const camera = cameraAt(reframe, sceneTimeMs);
  return { ...camera, zoom: Math.min(MAX_ZOOM, camera.zoom) };
}

// Whether a drag's travel (fractions of the frame it happens in) is a move.
export function movedBeyond(dx: number, dy: number, threshold: number): boolean {
  return Math.abs(dx) > threshold || Math.abs(dy) > threshold;
}

export type Corner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

// Corner drag of a layout frame: the opposite corner stays put; a circular
// frame keeps equal sides in output pixels.
export function resizeFrame(
  frame: Pick<LayoutFrame, 'outputRect' | 'mask'>, corner: Corner, dx: number, dy: number, outputW: number, outputH: number,
): NormBox {
  const r = frame.outputRect;
  const left = corner.endsWith('left');
  const top = corner.startsWith('top');
  const anchorX = left ? r.x + r.width : r.x;
  const anchorY = top ? r.y + r.height : r.y;
  const room = { w: left ? anchorX : 1 - anchorX, h: top ? anchorY : 1 - anchorY };
  let width = Math.min(clamp(r.width + (left ? -dx : dx), MIN_FRAME_SIZE, 1), room.w);
  let height = Math.min(clamp(r.height + (top ? -dy : dy), MIN_FRAME_SIZE, 1), room.h);
  if (frame.mask === 'circle') {
    const side = Math.min(Math.max(width * outputW, height * outputH, MIN_CIRCLE_PX), room.w * outputW, room.h * outputH);
    width = side / outputW;
    height = side / outputH;
  }
  return { x: left ? anchorX - width : anchorX, y: top ? anchorY - height : anchorY, width, height };
}

export function moveRect(rect: NormBox, dx: number, dy: number): NormBox {
  return clampRect({ ...rect, x: rect.x + dx, y: rect.y + dy });
}

// ---- layouts ----

export function strategyFor(layoutId: string): string {
  return layoutId === 'blurred' ? 'blur-fill' : 'cover';
}

// Choosing a layout keeps the source areas the scene already has by role.
export function chooseLayout(reframe: Reframe | undefined, layoutId: string): Reframe {
  const base = reframe ?? { strategy: 'cover', layoutPreset: 'full', focusX: 0.5, focusY: 0.5, zoom: 1 };
  const id = normalizeLayoutId(layoutId);
  const { layoutPlan: _plan, ...rest } = base;
  return { ...rest, layoutPreset: id, strategy: strategyFor(id), frames: presetFrames(id, base) };
}

// Back to the layout's own frames and a still camera on the gameplay region.
export function resetFraming(reframe: Reframe | undefined): Reframe {
  const base = reframe ?? {};
  const id = normalizeLayoutId(base.layoutPreset);
  const region = base.primaryRegion ?? { x: 0, y: 0, width: 1, height: 1 };
  const { layoutPlan: _plan, focusKeyframes: _keys, frames: _frames, ...rest } = base;
  return {
    ...rest,
    layoutPreset: id,
    strategy: strategyFor(id),
    focusX: clampUnit(region.x + region.width / 2),
    focusY: clampUnit(region.y + region.height / 2),
    zoom: 1,
    frames: presetFrames(id, { ...rest }),
  };
}

const clampUnit = (v: number) => Math.min(1, Math.max(0, v));

// A moved or resized frame: every frame of the layout shown is written, so
// the scene keeps the arrangement as a whole.
export function withFrameRect(reframe: Reframe | undefined, frames: readonly LayoutFrame[], frameId: string, rect: NormBox): Reframe {
  return {
    ...(reframe ?? {}),
    frames: frames.map((f) => (f.id === frameId ? { ...f, outputRect: clampRect(rect) } : { ...f })),
  };
}

// ---- source areas of the facecam and map frames ----

export const MIN_SOURCE_AREA = 0.06;

export function movedSourceArea(box: NormBox, dx: number, dy: number): NormBox {
  return { ...box, x: Math.min(Math.max(box.x + dx, 0), 1 - box.width), y: Math.min(Math.max(box.y + dy, 0), 1 - box.height) };
}

// The corner of a source area: its shape in source pixels stays the shape of
// the frame it fills in the output.
export function resizedSourceArea(box: NormBox, dx: number, dy: number, frame: NormBox, output: Size, source: Size): NormBox {
  const k = ((frame.width * output.width) / (frame.height * output.height)) * (source.height / source.width);
  const minW = Math.max(MIN_SOURCE_AREA, MIN_SOURCE_AREA * k);
  const maxW = Math.max(minW, Math.min(1 - box.x, (1 - box.y) * k));
  const width = Math.min(Math.max(box.width + Math.max(dx, dy * k), minW), maxW);
  return { ...box, width, height: width / k };
}

// The role's frame takes the area (at least 0.06 a side, inside the source);
// a change below 0.0001 is none.
export function withSourceArea(reframe: Reframe | undefined, frames: readonly LayoutFrame[], role: string, box: NormBox): Reframe | null {
  const frame = frames.find((f) => f.role === role);
  if (!frame) return null;
  const width = Math.min(1, Math.max(MIN_SOURCE_AREA, box.width));
  const height = Math.min(1, Math.max(MIN_SOURCE_AREA, box.height));
  const area = { x: Math.min(Math.max(box.x, 0), 1 - width), y: Math.min(Math.max(box.y, 0), 1 - height), width, height };
  const old = frame.sourceRegion;
  if (old && (['x', 'y', 'width', 'height'] as const).every((k) => Math.abs(old[k] - area[k]) <= CAMERA_COMMIT_THRESHOLD)) return null;
  return { ...(reframe ?? {}), frames: frames.map((f) => (f.role === role ? { ...f, sourceRegion: area } : { ...f })) };
}

type Size = { width: number; height: number };
