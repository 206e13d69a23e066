// Scene layouts: which regions of the source frame land where in the output,
// and the crop of one region for one output rectangle. Pure functions over
// the video spec's reframe record.

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// Output rectangles (x, y, width, height) by layout; fit "cover" unless set.
export const LAYOUT_PRESETS = {
  'small-facecam': [['gameplay', 0, 0, 1, 1], ['facecam', 0.61, 0.05, 0.34, 0.145, 2]],
  'circle-facecam': [['gameplay', 0, 0, 1, 1], ['facecam', 0.66, 0.05, 0.27, 0.152, 2]],
  'game-ui': [['facecam', 0, 0, 1, 0.32, 2], ['gameplay', 0, 0.32, 1, 0.68]],
  split: [['facecam', 0, 0, 1, 0.32, 2], ['gameplay', 0, 0.32, 1, 0.68]],
  blurred: [['gameplay', 0.04, 0.35, 0.92, 0.3, 1, 'contain']],
  fullscreen: [['gameplay', 0, 0, 1, 1]],
  basecam: [['gameplay', 0, 0, 1, 0.68], ['facecam', 0, 0.68, 1, 0.32, 2]],
  mosaic: [['facecam', 0, 0, 0.5, 0.31, 2], ['map', 0.5, 0, 0.5, 0.31, 2], ['gameplay', 0, 0.31, 1, 0.69]],
  'dual-facecam': [
    ['gameplay', 0, 0, 1, 1],
    ['facecam-left', 0.06, 0.05, 0.25, 0.141, 2],
    ['facecam-right', 0.69, 0.05, 0.25, 0.141, 2],
  ],
  'duo-split': [['facecam-left', 0, 0, 0.5, 0.29, 2], ['facecam-right', 0.5, 0, 0.5, 0.29, 2], ['gameplay', 0, 0.29, 1, 0.71]],
  half: [['facecam', 0, 0, 1, 0.5, 2], ['gameplay', 0, 0.5, 1, 0.5]],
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

function clampRect(r) {
  const width = clamp(num(r?.width, 1), 0.04, 1);
  const height = clamp(num(r?.height, 1), 0.04, 1);
  return { x: clamp(num(r?.x, 0), 0, 1 - width), y: clamp(num(r?.y, 0), 0, 1 - height), width, height };
}

function clampRegion(b) {
  if (!isBox(b)) return { x: 0, y: 0, width: 1, height: 1 };
  const x = clamp(num(b.x, 0), 0, 1);
  const y = clamp(num(b.y, 0), 0, 1);
  return { x, y, width: clamp(num(b.width, 1), 0.001, 1 - x || 0.001), height: clamp(num(b.height, 1), 0.001, 1 - y || 0.001) };
}

// The layers of one scene, lowest zIndex first (a stable order within one z).
export function sceneFrames(reframe) {
  const r = isBox(reframe) ? reframe : { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1 };
  const layout = normaliseLayoutId(r.layoutPreset);
  const stored = Array.isArray(r.frames) ? r.frames.filter(isBox) : [];
  const storedFor = (role) => stored.find((f) => f.role === role || f.id === role);
  const useStored = stored.length > 0 && normaliseLayoutId(r.layoutPreset) === layout;
  const focus = {
    x: clamp(num(r.focusX, 0.5), 0, 1),
    y: clamp(num(r.focusY, 0.5), 0, 1),
    zoom: Math.max(1, num(r.zoom, 1)),
  };
  const frames = LAYOUT_PRESETS[layout].map(([role, x, y, width, height, z = 1, fit = 'cover'], order) => {
    const own = useStored ? storedFor(role) : undefined;
    let region = isBox(own?.sourceRegion) ? own.sourceRegion : undefined;
    if (!region && role === 'gameplay') region = r.primaryRegion;
    if (!region && (role === 'facecam' || role === 'facecam-right')) region = r.secondaryRegion;
    if (!region && role === 'facecam-left') region = storedFor('facecam')?.sourceRegion ?? r.secondaryRegion;
    if (!isBox(region)) region = DEFAULT_REGIONS[role];
    const rect = clampRect(isBox(own?.outputRect) ? own.outputRect : { x, y, width, height });
    return {
      role,
      rect,
      fit: own?.fit === 'contain' || own?.fit === 'cover' ? own.fit : fit,
      z: num(own?.zIndex, z),
      region: clampRegion(region),
      order,
    };
  });
  frames.sort((a, b) => a.z - b.z || a.order - b.order);
  const blurred = layout === 'blurred' || r.strategy === 'blur-fill';
  if (r.strategy === 'blur-fill') for (const f of frames) if (f.role === 'gameplay') f.fit = 'contain';
  return { layout, frames, focus, blurred, brightness: num(r.backgroundBrightness, 0.42) };
}

// The crop (source pixels) that fills an output box of w x h from region B
// around the focus, zoomed by z, kept inside B.
export function cropFor(B, fx, fy, z, W, H, w, h) {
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
  const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
  const px = { w: even(cw * W), h: even(ch * H) };
  return { ...px, x: clamp(Math.round(x * W), 0, Math.max(0, W - px.w)), y: clamp(Math.round(y * H), 0, Math.max(0, H - px.h)) };
}
