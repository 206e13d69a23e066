// Scene layouts and reframing, as pure functions of a scene's reframe record
// and a time: the layout presets, which layout frames a scene shows at a
// time, the camera path of focus keyframes, the crop of the source each frame
// draws, and the volume of an audio layer at a frame. The preview and the
// reframe inspector share them; nothing here draws. The presets' frames,
// the layers of a scene, the camera path, the layout plan and the volume are
// the renderer's own.
import {
  clampRect as runtimeClampRect, cropBox, LAYOUT_PRESETS as RUNTIME_PRESETS, normaliseLayoutId, presetLayers, sceneFrames, type RenderLayer,
} from '../../../renderer-runtime/scripts/lib/layout.mjs';
import { audioVolumeAt, cameraAt, plannedLayout, type Camera } from '../../../renderer-runtime/scripts/lib/timing.mjs';

export { audioVolumeAt, cameraAt, type Camera };

export type Box = { x: number; y: number; width: number; height: number };

export type FrameFit = 'cover' | 'contain';
export type FrameMask = 'rect' | 'rounded' | 'circle';

// Structural forms of the edit project's records: only what layouts read.
export type LayoutFrameRecord = {
  id?: string;
  role: string;
  outputRect: Box;
  fit?: FrameFit | string;
  mask?: FrameMask | string;
  borderRadius?: number;
  borderWidth?: number;
  zIndex?: number;
  sourceRegion?: Box;
};

export type FocusKeyframeRecord = { atMs: number; focusX?: number; focusY?: number; zoom?: number; easing?: string };

export type ReframeRecord = {
  strategy?: string;
  layoutPreset?: string;
  focusX?: number;
  focusY?: number;
  zoom?: number;
  focusKeyframes?: FocusKeyframeRecord[];
  layoutPlan?: { startMs: number; endMs: number; layoutPreset: string }[];
  frames?: LayoutFrameRecord[];
  primaryRegion?: Box;
  secondaryRegion?: Box;
};

/** A layout frame with every default filled in and its rectangles clamped. */
export type LayoutFrame = {
  id: string;
  role: string;
  outputRect: Box;
  fit: FrameFit;
  mask: FrameMask;
  borderRadius: number;
  borderWidth: number;
  zIndex: number;
  sourceRegion: Box;
};

export type LayoutPreset = {
  id: string;
  label: string;
  description: string;
  background: 'solid' | 'blurred';
  requiredRoles: string[];
  frames: Omit<LayoutFrame, 'sourceRegion'>[];
  /** The HUD divider bar between reaction header and gameplay. */
  hudDivider?: boolean;
};

type PresetRow = [role: string, x: number, y: number, w: number, h: number,
  options?: { fit?: FrameFit; mask?: FrameMask; borderRadius?: number; borderWidth?: number; z?: number }];

// A preset's frames as the renderer's table places them (fit "cover", mask
// "rect", no border and zIndex 1 unless the row says otherwise).
function frames(id: string): LayoutPreset['frames'] {
  return (RUNTIME_PRESETS[id] as PresetRow[]).map(([role, x, y, width, height, o = {}]) => ({
    id: role, role, outputRect: { x, y, width, height }, fit: o.fit ?? 'cover', mask: o.mask ?? 'rect', borderRadius: o.borderRadius ?? 0,
    borderWidth: o.borderWidth ?? 0, zIndex: o.z ?? 1,
  }));
}

const facecamRoles = ['gameplay', 'facecam'];
const duoRoles = ['gameplay', 'facecam-left', 'facecam-right'];

export const LAYOUT_PRESETS: readonly LayoutPreset[] = [
  { id: 'small-facecam', label: 'Small facecam', description: 'Fullscreen gameplay with a movable facecam overlay', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('small-facecam') },
  { id: 'circle-facecam', label: 'Circle facecam', description: 'Fullscreen gameplay with a circular reaction camera', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('circle-facecam') },
  { id: 'game-ui', label: 'Game UI', description: 'Reaction header, gameplay stage and HUD divider', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('game-ui'), hudDivider: true },
  { id: 'split', label: 'Split', description: 'Facecam above gameplay with a clean split', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('split') },
  { id: 'blurred', label: 'Blurred', description: 'Original gameplay centered over a blurred fill', background: 'blurred',
    requiredRoles: ['gameplay'], frames: frames('blurred') },
  { id: 'fullscreen', label: 'Fullscreen', description: 'Gameplay fills the output canvas', background: 'solid',
    requiredRoles: ['gameplay'], frames: frames('fullscreen') },
  { id: 'basecam', label: 'Basecam', description: 'Gameplay above a wide reaction camera', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('basecam') },
  { id: 'mosaic', label: 'Mosaic', description: 'Facecam and map tiles above gameplay', background: 'solid',
    requiredRoles: ['gameplay', 'facecam', 'map'],
    frames: frames('mosaic') },
  { id: 'dual-facecam', label: 'Dual facecam', description: 'Two circular reactions over fullscreen gameplay', background: 'solid',
    requiredRoles: duoRoles,
    frames: frames('dual-facecam') },
  { id: 'duo-split', label: 'Duo split', description: 'Two reaction tiles above gameplay', background: 'solid',
    requiredRoles: duoRoles,
    frames: frames('duo-split') },
  { id: 'half', label: 'Half', description: 'Equal reaction and gameplay stages', background: 'solid',
    requiredRoles: facecamRoles, frames: frames('half') },
];

/** A layout id of the presets, legacy names mapped and anything else fullscreen, as the renderer reads it. */
export const normalizeLayoutId: (id: unknown) => string = normaliseLayoutId;

export function layoutPreset(id: unknown): LayoutPreset {
  const wanted = normalizeLayoutId(id);
  return LAYOUT_PRESETS.find((p) => p.id === wanted)!;
}

export function roleLabel(role: string): string {
  if (role === 'facecam-left') return 'Facecam 1';
  if (role === 'facecam-right') return 'Facecam 2';
  return role.charAt(0).toUpperCase() + role.slice(1);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** A layout rectangle kept inside its frame: sides 0.04..1, fully inside. */
export const clampRect: (box: Box) => Box = runtimeClampRect;

// A renderer layer in the record shape; `ids` names it by its place in the preset or the stored list.
const toFrame = (ids: (order: number, role: string) => string) => (l: RenderLayer): LayoutFrame => ({
  id: ids(l.order, l.role), role: l.role, outputRect: l.rect, fit: l.fit, mask: l.mask, borderRadius: l.borderRadius,
  borderWidth: l.borderWidth, zIndex: l.z, sourceRegion: l.region,
});

/** Frames of a layout preset for a reframe record, source regions taken from it (the renderer's preset layers). */
export function presetFrames(layoutId: string, reframe: ReframeRecord | undefined): LayoutFrame[] {
  return presetLayers(reframe, normalizeLayoutId(layoutId)).map(toFrame((_, role) => role));
}

/** The layout a scene shows at scene-local time t (ms). */
export function layoutAt(reframe: ReframeRecord | undefined, tMs: number): string {
  return normalizeLayoutId(plannedLayout(reframe, tMs));
}

/** Layout and frames of a scene at scene-local time t (ms), in the preset's or the stored order. */
export function layoutFramesAt(reframe: ReframeRecord | undefined, tMs: number): { layout: LayoutPreset; frames: LayoutFrame[] } {
  const id = layoutAt(reframe, tMs);
  // The renderer's layers: stored frames only for the layout they were
  // arranged for, with the same roles. The preview applies a blur-fill
  // strategy itself, so the gameplay frame keeps its own fit here.
  const scene = sceneFrames(reframe && { ...reframe, strategy: undefined }, id);
  const ids = (order: number, role: string) => (scene.fromStored ? reframe?.frames?.[order]?.id ?? `${role}-${order}` : role);
  return { layout: layoutPreset(id), frames: [...scene.frames].sort((a, b) => a.order - b.order).map(toFrame(ids)) };
}

/** The normalised part of the source a frame shows (before fitting): the render's crop of the region, kept inside the source. */
export function cropRegion(base: Box | undefined, focus: Camera, source: { width: number; height: number },
  output: { width: number; height: number }): Box {
  const bx = clamp(num(base?.x, 0), 0, 1);
  const by = clamp(num(base?.y, 0), 0, 1);
  const b = base ? { x: bx, y: by, width: clamp(num(base.width, 1), 0.001, Math.max(0.001, 1 - bx)),
    height: clamp(num(base.height, 1), 0.001, Math.max(0.001, 1 - by)) } : { x: 0, y: 0, width: 1, height: 1 };
  return cropBox(b, focus.focusX, focus.focusY, focus.zoom, source.width, source.height, output.width, output.height);
}

export type PixelCrop = { sx: number; sy: number; sw: number; sh: number; dx: number; dy: number; dw: number; dh: number };

/** Source pixels of a crop and where they land in a w x h output, for the frame's fit. */
export function fitCrop(crop: Box, source: { width: number; height: number }, output: { width: number; height: number },
  fit: FrameFit): PixelCrop {
  const sx = clamp(crop.x * source.width, 0, source.width - 1);
  const sy = clamp(crop.y * source.height, 0, source.height - 1);
  const sw = clamp(crop.width * source.width, 1, source.width - sx);
  const sh = clamp(crop.height * source.height, 1, source.height - sy);
  const scale = (fit === 'contain' ? Math.min : Math.max)(output.width / sw, output.height / sh);
  const dw = sw * scale;
  const dh = sh * scale;
  return { sx, sy, sw, sh, dx: (output.width - dw) / 2, dy: (output.height - dh) / 2, dw, dh };
}

/** The source cut a scene plays: whole frames, at least one, at a positive rate. */
export function clipTrim(item: { sourceStartFrame: number; sourceEndFrame: number; playbackRate: number }) {
  const startFrame = Math.max(0, Math.round(num(item.sourceStartFrame, 0)));
  const endFrame = Math.max(startFrame + 1, Math.round(num(item.sourceEndFrame, startFrame + 1)));
  return { startFrame, endFrame, playbackRate: item.playbackRate > 0 ? item.playbackRate : 1 };
}
