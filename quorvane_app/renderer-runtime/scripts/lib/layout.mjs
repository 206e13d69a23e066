// Scene layouts: which regions of the source frame land where in the output,
// and the crop of one region for one output rectangle. Pure functions over
// the video spec's reframe record.

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// Output rectangles (role, x, y, width, height, options) by layout: fit
// "cover", mask "rect", no border and zIndex 1 unless set.
const pip = { mask: 'rounded', borderRadius: 12, borderWidth: 3, z: 2 };
const circle = { mask: 'circle', borderRadius: 999, borderWidth: 3, z: 2 };
const tile = { borderWidth: 2, z: 2 };
const top = { z: 2 };
export const LAYOUT_PRESETS = {
  'small-facecam': [['gameplay', 0, 0, 1, 1], ['facecam', 0.61, 0.05, 0.34, 0.145, pip]],
  'circle-facecam': [['gameplay', 0, 0, 1, 1], ['facecam', 0.66, 0.05, 0.27, 0.152, circle]],
  'game-ui': [['facecam', 0, 0, 1, 0.32, top], ['gameplay', 0, 0.32, 1, 0.68]],
  split: [['facecam', 0, 0, 1, 0.32, top], ['gameplay', 0, 0.32, 1, 0.68]],
  blurred: [['gameplay', 0.04, 0.35, 0.92, 0.3, { fit: 'contain', borderRadius: 8 }]],
  fullscreen: [['gameplay', 0, 0, 1, 1]],
  basecam: [['gameplay', 0, 0, 1, 0.68], ['facecam', 0, 0.68, 1, 0.32, top]],
  mosaic: [['facecam', 0, 0, 0.5, 0.31, tile], ['map', 0.5, 0, 0.5, 0.31, tile], ['gameplay', 0, 0.31, 1, 0.69]],
  'dual-facecam': [
    ['gameplay', 0, 0, 1, 1],
    ['facecam-left', 0.06, 0.05, 0.25, 0.141, circle],
    ['facecam-right', 0.69, 0.05, 0.25, 0.141, circle],
  ],
  'duo-split': [['facecam-left', 0, 0, 0.5, 0.29, tile], ['facecam-right', 0.5, 0, 0.5, 0.29, tile], ['gameplay', 0, 0.29, 1, 0.71]],
  half: [['facecam', 0, 0, 1, 0.5, top], ['gameplay', 0, 0.5, 1, 0.5]],
};
const LEGACY = { full: 'fullscreen', fit: 'blurred', 'gaming-1': 'small-facecam', 'gaming-2': 'split' };
const DEFAULT_REGIONS = {
  gameplay: { x: 0, y: 0, width: 1, height: 1 },
  map: { x: 0.72, y: 0.02, width: 0.26, height: 0.26 },
  'facecam-left': { x: 0.02, y: 0.04, width: 0.27, height: 0.28 },
  facecam: { x: 0.71, y: 0.04, width: 0.27, height: 0.28 },
  'facecam-right': { x: 0.71, y: 0.04, width: 0.27, height: 0.28 },
};

export function normaliseLayoutId(id) {
  const mapped = LEGACY[id] ?? id;
  return typeof mapped === 'string' && LAYOUT_PRESETS[mapped] ? mapped : 'fullscreen';
}

const isBox = (b) => b && typeof b === 'object' && !Array.isArray(b);

export function clampRect(r) {
  const width = clamp(num(r?.width, 1), 0.04, 1);
  const height = clamp(num(r?.height, 1), 0.04, 1);
  return { x: clamp(num(r?.x, 0), 0, 1 - width), y: clamp(num(r?.y, 0), 0, 1 - height), width, height };
}

const hasBox = (b) => isBox(b) && ['x', 'y', 'width', 'height'].every((k) => Number.isFinite(b[k]));

const DEFAULT_REFRAME = { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };
const storedFrames = (r) => (Array.isArray(r.frames) ? r.frames.filter(isBox) : []);

/**
 * The layers of preset `layout` (a normalised id) in the preset's order, each
 * with its `order`: source regions from the frames stored with the reframe,
 * else from the reframe's regions, else the role's default.
 */
export function presetLayers(reframe, layout) {
  const r = isBox(reframe) ? reframe : DEFAULT_REFRAME;
  const stored = storedFrames(r);
  const storedRegion = (role) => stored.find((f) => f.role === role && hasBox(f.sourceRegion))?.sourceRegion;
  const fromReframe = (role) => {
    if (role === 'gameplay') return r.primaryRegion;
    if (role === 'facecam' || role === 'facecam-right') return r.secondaryRegion;
    if (role === 'facecam-left') return storedRegion('facecam') ?? r.secondaryRegion;
    return undefined;
  };
  return LAYOUT_PRESETS[layout].map(([role, x, y, width, height, o = {}], order) => ({
    role,
    rect: clampRect({ x, y, width, height }),
    fit: o.fit ?? 'cover',
    mask: o.mask ?? 'rect',
    borderRadius: o.borderRadius ?? 0,
    borderWidth: o.borderWidth ?? 0,
    z: o.z ?? 1,
    region: clampRect([storedRegion(role), fromReframe(role)].find(hasBox) ?? DEFAULT_REGIONS[role] ?? DEFAULT_REGIONS.gameplay),
    order,
  }));
}

// The layers of one scene, lowest zIndex first (a stable order within one z),
// for its own layout or the one `layoutId` names (a layout plan's entry).
// Frames stored with the reframe draw as stored when they were arranged for
// this layout with the same roles; otherwise the preset's frames take their
// source regions from them or from the reframe's regions.
export function sceneFrames(reframe, layoutId) {
  const r = isBox(reframe) ? reframe : DEFAULT_REFRAME;
  const layout = normaliseLayoutId(layoutId ?? r.layoutPreset);
  const stored = storedFrames(r);
  const roles = (l) => l.map((f) => String(f.role)).sort().join(',');
  const useStored = stored.length > 0 && normaliseLayoutId(r.layoutPreset) === layout
    && roles(stored) === roles(LAYOUT_PRESETS[layout].map(([role]) => ({ role })));
  const focus = {
    x: clamp(num(r.focusX, 0.5), 0, 1),
    y: clamp(num(r.focusY, 0.5), 0, 1),
    zoom: Math.max(1, num(r.zoom, 1)),
  };
  const frames = useStored
    ? stored.map((own, order) => ({
      role: String(own.role),
      rect: clampRect(hasBox(own.outputRect) ? own.outputRect : DEFAULT_REGIONS.gameplay),
      fit: own.fit === 'contain' ? 'contain' : 'cover',
      mask: own.mask === 'rounded' || own.mask === 'circle' ? own.mask : 'rect',
      borderRadius: num(own.borderRadius, 0),
      borderWidth: num(own.borderWidth, 0),
      z: num(own.zIndex, 1),
      region: clampRect(hasBox(own.sourceRegion) ? own.sourceRegion : DEFAULT_REGIONS[own.role] ?? DEFAULT_REGIONS.gameplay),
      order,
    }))
    : presetLayers(r, layout);
  frames.sort((a, b) => a.z - b.z || a.order - b.order);
  const blurred = layout === 'blurred' || r.strategy === 'blur-fill';
  if (r.strategy === 'blur-fill') for (const f of frames) if (f.role === 'gameplay') f.fit = 'contain';
  // The editor draws every blurred fill at 0.48 brightness.
  // `fromStored`: the layers are the stored frames, in their order.
  return { layout, frames, focus, blurred, brightness: 0.48, fromStored: useStored };
}

/**
 * The part of the source (normalised) that fills an output box of w x h from
 * region B (normalised) of a W x H source around the focus, zoomed by z,
 * kept inside B.
 */
export function cropBox(B, fx, fy, z, W, H, w, h) {
  const o = w / h;
  const a = (B.width * W) / (B.height * H);
  let cw;
  let ch;
  if (a > o) {
    ch = B.height / Math.max(1, z);
    cw = (ch * o * H) / W;
  } else {
    cw = B.width / Math.max(1, z);
    ch = (cw * W) / (o * H);
  }
  cw = clamp(cw, 0.001, B.width);
  ch = clamp(ch, 0.001, B.height);
  const x = clamp(fx - cw / 2, B.x, B.x + B.width - cw);
  const y = clamp(fy - ch / 2, B.y, B.y + B.height - ch);
  return { x, y, width: cw, height: ch };
}

// cropBox in source pixels: even sizes at whole pixels inside the source.
export function cropFor(B, fx, fy, z, W, H, w, h) {
  const { x, y, width: cw, height: ch } = cropBox(B, fx, fy, z, W, H, w, h);
  const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
  const px = { w: even(cw * W), h: even(ch * H) };
  // `exact`: the same crop in fractional source pixels, as the editor draws it.
  const exact = { x: x * W, y: y * H, w: cw * W, h: ch * H };
  return { ...px, x: clamp(Math.round(x * W), 0, Math.max(0, W - px.w)), y: clamp(Math.round(y * H), 0, Math.max(0, H - px.h)), exact };
}
