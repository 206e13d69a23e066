// Scene layouts and reframing, as pure functions of a scene's reframe record
// and a time: the layout presets, which layout frames a scene shows at a
// time, the camera path of focus keyframes, the crop of the source each frame
// draws, and the volume of an audio layer at a frame. The preview and the
// reframe inspector share them; nothing here draws. The camera path, the
// layout plan and the volume are the renderer's own functions.
import { normaliseLayoutId } from '../../../renderer-runtime/scripts/lib/layout.mjs';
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

type FrameSpec = [role: string, x: number, y: number, w: number, h: number, options?: Partial<Omit<LayoutFrame, 'id' | 'role' | 'outputRect'>>];

function frames(...specs: FrameSpec[]): LayoutPreset['frames'] {
  return specs.map(([role, x, y, width, height, options]) => ({
    id: role, role, outputRect: { x, y, width, height }, fit: 'cover', mask: 'rect', borderRadius: 0, borderWidth: 0, zIndex: 1,
    ...options,
  }));
}

const pip = { mask: 'rounded', borderRadius: 12, borderWidth: 3, zIndex: 2 } as const;
const circle = { mask: 'circle', borderRadius: 999, borderWidth: 3, zIndex: 2 } as const;
const tile = { borderWidth: 2, zIndex: 2 } as const;
const top = { zIndex: 2 } as const;
const facecamRoles = ['gameplay', 'facecam'];
const duoRoles = ['gameplay', 'facecam-left', 'facecam-right'];

export const LAYOUT_PRESETS: readonly LayoutPreset[] = [
  { id: 'small-facecam', label: 'Small facecam', description: 'Fullscreen gameplay with a movable facecam overlay', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['gameplay', 0, 0, 1, 1], ['facecam', 0.61, 0.05, 0.34, 0.145, pip]) },
  { id: 'circle-facecam', label: 'Circle facecam', description: 'Fullscreen gameplay with a circular reaction camera', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['gameplay', 0, 0, 1, 1], ['facecam', 0.66, 0.05, 0.27, 0.152, circle]) },
  { id: 'game-ui', label: 'Game UI', description: 'Reaction header, gameplay stage and HUD divider', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['facecam', 0, 0, 1, 0.32, top], ['gameplay', 0, 0.32, 1, 0.68]), hudDivider: true },
  { id: 'split', label: 'Split', description: 'Facecam above gameplay with a clean split', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['facecam', 0, 0, 1, 0.32, top], ['gameplay', 0, 0.32, 1, 0.68]) },
  { id: 'blurred', label: 'Blurred', description: 'Original gameplay centered over a blurred fill', background: 'blurred',
    requiredRoles: ['gameplay'], frames: frames(['gameplay', 0.04, 0.35, 0.92, 0.3, { fit: 'contain', borderRadius: 8 }]) },
  { id: 'fullscreen', label: 'Fullscreen', description: 'Gameplay fills the output canvas', background: 'solid',
    requiredRoles: ['gameplay'], frames: frames(['gameplay', 0, 0, 1, 1]) },
  { id: 'basecam', label: 'Basecam', description: 'Gameplay above a wide reaction camera', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['gameplay', 0, 0, 1, 0.68], ['facecam', 0, 0.68, 1, 0.32, top]) },
  { id: 'mosaic', label: 'Mosaic', description: 'Facecam and map tiles above gameplay', background: 'solid',
    requiredRoles: ['gameplay', 'facecam', 'map'],
    frames: frames(['facecam', 0, 0, 0.5, 0.31, tile], ['map', 0.5, 0, 0.5, 0.31, tile], ['gameplay', 0, 0.31, 1, 0.69]) },
  { id: 'dual-facecam', label: 'Dual facecam', description: 'Two circular reactions over fullscreen gameplay', background: 'solid',
    requiredRoles: duoRoles,
    frames: frames(['gameplay', 0, 0, 1, 1], ['facecam-left', 0.06, 0.05, 0.25, 0.141, circle], ['facecam-right', 0.69, 0.05, 0.25, 0.141, circle]) },
  { id: 'duo-split', label: 'Duo split', description: 'Two reaction tiles above gameplay', background: 'solid',
    requiredRoles: duoRoles,
    frames: frames(['facecam-left', 0, 0, 0.5, 0.29, tile], ['facecam-right', 0.5, 0, 0.5, 0.29, tile], ['gameplay', 0, 0.29, 1, 0.71]) },
  { id: 'half', label: 'Half', description: 'Equal reaction and gameplay stages', background: 'solid',
    requiredRoles: facecamRoles, frames: frames(['facecam', 0, 0, 1, 0.5, top], ['gameplay', 0, 0.5, 1, 0.5]) },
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

const DEFAULT_REGIONS: Record<string, Box> = {
  gameplay: { x: 0, y: 0, width: 1, height: 1 },
  map: { x: 0.72, y: 0.02, width: 0.26, height: 0.26 },
  'facecam-left': { x: 0.02, y: 0.04, width: 0.27, height: 0.28 },
  facecam: { x: 0.71, y: 0.04, width: 0.27, height: 0.28 },
  'facecam-right': { x: 0.71, y: 0.04, width: 0.27, height: 0.28 },
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

function isBox(b: unknown): b is Box {
  return !!b && typeof b === 'object' && ['x', 'y', 'width', 'height'].every((k) => Number.isFinite((b as Record<string, unknown>)[k]));
}

/** A layout rectangle kept inside its frame: sides 0.04..1, fully inside. */
export function clampRect(box: Box): Box {
  const width = clamp(num(box.width, 1), 0.04, 1);
  const height = clamp(num(box.height, 1), 0.04, 1);
  return { x: clamp(num(box.x, 0), 0, 1 - width), y: clamp(num(box.y, 0), 0, 1 - height), width, height };
}

const DEFAULT_REFRAME: ReframeRecord = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };

/** Frames of a layout preset for a reframe record, source regions taken from it. */
export function presetFrames(layoutId: string, reframe: ReframeRecord | undefined): LayoutFrame[] {
  const r = reframe ?? DEFAULT_REFRAME;
  const stored = (role: string) => r.frames?.find((f) => f.role === role && isBox(f.sourceRegion))?.sourceRegion;
  const fromReframe = (role: string): Box | undefined => {
    if (role === 'gameplay') return r.primaryRegion;
    if (role === 'facecam' || role === 'facecam-right') return r.secondaryRegion;
    if (role === 'facecam-left') return stored('facecam') ?? r.secondaryRegion;
    return undefined;
  };
  return layoutPreset(layoutId).frames.map((f) => {
    const region = [stored(f.role), fromReframe(f.role)].find(isBox) ?? DEFAULT_REGIONS[f.role] ?? DEFAULT_REGIONS.gameplay;
    return { ...f, outputRect: clampRect(f.outputRect), sourceRegion: clampRect(region) };
  });
}

function storedFrame(f: LayoutFrameRecord, i: number): LayoutFrame {
  return {
    id: f.id ?? `${f.role}-${i}`,
    role: f.role,
    outputRect: clampRect(isBox(f.outputRect) ? f.outputRect : DEFAULT_REGIONS.gameplay),
    fit: f.fit === 'contain' ? 'contain' : 'cover',
    mask: f.mask === 'rounded' || f.mask === 'circle' ? f.mask : 'rect',
    borderRadius: num(f.borderRadius, 0),
    borderWidth: num(f.borderWidth, 0),
    zIndex: num(f.zIndex, 1),
    sourceRegion: clampRect(isBox(f.sourceRegion) ? f.sourceRegion : DEFAULT_REGIONS[f.role] ?? DEFAULT_REGIONS.gameplay),
  };
}

/** The layout a scene shows at scene-local time t (ms). */
export function layoutAt(reframe: ReframeRecord | undefined, tMs: number): string {
  return normalizeLayoutId(plannedLayout(reframe, tMs));
}

/** Layout and frames of a scene at scene-local time t (ms). */
export function layoutFramesAt(reframe: ReframeRecord | undefined, tMs: number): { layout: LayoutPreset; frames: LayoutFrame[] } {
  const id = layoutAt(reframe, tMs);
  // Stored frames belong to the layout they were arranged for: the reframe's
  // own layout, with the same roles (frames left over from another layout
  // would draw the wrong regions).
  const own = reframe?.frames;
  const roles = (list: { role: string }[]) => list.map((f) => f.role).sort().join(',');
  const frames = own && own.length > 0 && normalizeLayoutId(reframe?.layoutPreset) === id
    && roles(own) === roles(layoutPreset(id).frames)
    ? own.map(storedFrame)
    : presetFrames(id, reframe);
  return { layout: layoutPreset(id), frames };
}

/** The normalised part of the source a frame shows (before fitting). */
export function cropRegion(base: Box | undefined, focus: Camera, source: { width: number; height: number },
  output: { width: number; height: number }): Box {
  const bx = clamp(num(base?.x, 0), 0, 1);
  const by = clamp(num(base?.y, 0), 0, 1);
  const b = base ? { x: bx, y: by, width: clamp(num(base.width, 1), 0.001, Math.max(0.001, 1 - bx)),
    height: clamp(num(base.height, 1), 0.001, Math.max(0.001, 1 - by)) } : { x: 0, y: 0, width: 1, height: 1 };
  const W = source.width;
  const H = source.height;
  const a = (b.width * W) / (b.height * H);
  const o = output.width / output.height;
  const z = Math.max(1, focus.zoom);
  let cw: number;
  let ch: number;
  if (a > o) {
    ch = b.height / z;
    cw = (ch * o * H) / W;
  } else {
    cw = b.width / z;
    ch = (cw * W) / (o * H);
  }
  cw = clamp(cw, 0.001, b.width);
  ch = clamp(ch, 0.001, b.height);
  const x = clamp(focus.focusX - cw / 2, b.x, b.x + b.width - cw);
  const y = clamp(focus.focusY - ch / 2, b.y, b.y + b.height - ch);
  return { x, y, width: cw, height: ch };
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
