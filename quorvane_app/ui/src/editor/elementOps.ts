// Overlay elements on the canvas: how big their box is, moving and resizing
// it inside the frame (the intro title stays centred), the logo's anchor
// grid, and new image layers from a chosen file.
import { makeId, totalDurationMs, type EditorElement, type ElementStyle, type NormPoint, type VideoSpec } from './model';

export type Size = { width: number; height: number };
type Output = { width: number; height: number };

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));

// The element's box as a fraction of the output. Text is measured from its
// longest line and font size; images use their stored size.
export function elementBox(el: EditorElement, output: Output): Size {
  if (el.type === 'logo' || el.type === 'media') {
    const fallback = el.type === 'logo' ? { width: 0.2, height: 0.1 } : { width: 0.42, height: 0.3 };
    const size = el.size ?? fallback;
    return { width: clamp(size.width ?? fallback.width, 0.05, 1), height: clamp(size.height ?? fallback.height, 0.05, 1) };
  }
  const lines = (el.text ?? '').split('\n');
  const longest = Math.max(1, ...lines.map((l) => [...l].length));
  const font = el.style?.fontSize ?? 52;
  const padded = el.style?.background?.enabled === true;
  const w = clamp(longest * font * 0.58 + (padded ? 32 : 0), 120, 0.84 * output.width);
  const h = clamp(lines.length * font * 1.16 + (padded ? 20 : 0), 42, 0.3 * output.height);
  return { width: w / output.width, height: h / output.height };
}

// A dragged element stays inside the frame; the intro title only moves up
// and down and is placed by hand from then on.
export function movedElement(el: EditorElement, box: Size, from: NormPoint, dx: number, dy: number): EditorElement {
  const y = clamp(from.y + dy, 0, 1 - box.height);
  if (el.type === 'intro_title') return { ...el, position: { x: 0.5, y }, positionMode: 'manual' };
  return { ...el, position: { x: clamp(from.x + dx, 0, 1 - box.width), y } };
}

// The bottom-right handle of a logo or image: with the aspect locked the axis
// that moved more drives and the other follows the image's shape.
export function resizedElement(el: EditorElement, from: Size, dx: number, dy: number, output: Output): EditorElement {
  const pos = el.position ?? { x: 0, y: 0 };
  const roomW = 1 - pos.x;
  const roomH = 1 - pos.y;
  let width = clamp(from.width + dx, 0.04, roomW);
  let height = clamp(from.height + dy, 0.04, roomH);
  const aspect = el.media?.sourceAspectRatio;
  if (el.media?.lockAspectRatio !== false && aspect && aspect > 0) {
    if (Math.abs(dx) >= Math.abs(dy)) height = clamp((width * output.width) / aspect / output.height, 0.04, roomH);
    else width = clamp((height * output.height * aspect) / output.width, 0.04, roomW);
  }
  return { ...el, size: { width, height } };
}

export const ANCHORS = ['top-left', 'top-center', 'top-right', 'center-left', 'center', 'center-right', 'bottom-left', 'bottom-center',
  'bottom-right'] as const;
export type Anchor = (typeof ANCHORS)[number];

export function anchorLabel(anchor: Anchor): string {
  if (anchor === 'center') return 'Center';
  const spaced = anchor.replace('-', ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

// Where a logo of this size sits at an anchor, margins kept from the edges.
export function anchorPosition(anchor: Anchor, size: Size, output: Output): NormPoint {
  const mx = clamp(36 / output.width, 0.025, 0.06);
  const my = clamp(36 / output.height, 0.018, 0.045);
  const [v, h] = anchor === 'center' ? ['center', 'center'] : anchor.split('-');
  const x = h === 'left' ? mx : h === 'right' ? 1 - size.width - mx : (1 - size.width) / 2;
  const y = v === 'top' ? my : v === 'bottom' ? 1 - size.height - my : (1 - size.height) / 2;
  return { x, y };
}

export function activeAnchor(position: NormPoint, size: Size, output: Output): Anchor | null {
  return ANCHORS.find((a) => {
    const p = anchorPosition(a, size, output);
    return Math.abs(p.x - position.x) <= 0.012 && Math.abs(p.y - position.y) <= 0.012;
  }) ?? null;
}

// A logo (one at the most, for the whole clip at the top right) or an image
// layer at the playhead, made from a chosen file.
export function withImage(
  spec: VideoSpec, kind: 'logo' | 'media', image: { name: string; src: string; aspect: number }, playheadMs: number, output: Output,
  nowMs: number = Date.now(),
): { spec: VideoSpec; id: string } {
  const total = Math.max(500, totalDurationMs(spec));
  const aspect = image.aspect > 0 ? image.aspect : 1;
  const common = { enabled: true, text: '', name: image.name || (kind === 'logo' ? 'Logo' : 'Media') };
  let el: EditorElement;
  if (kind === 'logo') {
    const width = 0.18;
    const size = { width, height: clamp((width * output.width) / aspect / output.height, 0.05, 0.24) };
    el = {
      ...common, id: makeId('logo-', nowMs), type: 'logo', startMs: 0, endMs: total, size,
      position: anchorPosition('top-right', size, output),
      media: { src: image.src, fit: 'contain', opacity: 1, borderRadius: 0, sourceAspectRatio: aspect, lockAspectRatio: true },
    };
  } else {
    const width = 0.76;
    const start = Math.round(clamp(playheadMs, 0, total - 500));
    el = {
      ...common, id: makeId('media-', nowMs), type: 'media', startMs: start, endMs: Math.min(total, start + 5000),
      size: { width, height: clamp((width * output.width) / aspect / output.height, 0.12, 0.54) }, position: { x: 0.12, y: 0.18 },
      media: { src: image.src, fit: 'contain', opacity: 1, borderRadius: 12, sourceAspectRatio: aspect, lockAspectRatio: true },
    };
  }
  const others = (spec.elements ?? []).filter((e) => kind !== 'logo' || e.type !== 'logo');
  return { spec: { ...spec, elements: [...others, el] }, id: el.id };
}

// ---- text style presets ----

export type TextPresetId = 'clean' | 'outline' | 'impact' | 'plate';

const TEXT_PRESETS: Record<TextPresetId, { label: string; style: ElementStyle }> = {
  clean: { label: 'Clean', style: { color: '#F8FAFC', fontFamily: 'Poppins', fontWeight: 700, strokeWidth: 0, depth: '2d',
    background: { enabled: false }, shadow: { enabled: true, color: '#020617', x: 1, y: 3, blur: 12 } } },
  outline: { label: 'Outline', style: { color: '#F8FAFC', fontFamily: 'Poppins', fontWeight: 900, strokeColor: '#020617', strokeWidth: 4, depth: '2d',
    background: { enabled: false }, shadow: { enabled: true, color: '#020617', x: 3, y: 5, blur: 10 } } },
  impact: { label: 'Impact', style: { color: '#FACC15', fontFamily: 'Impact', fontWeight: 900, uppercase: true, strokeColor: '#111827', strokeWidth: 3,
    depth: '3d', background: { enabled: false }, shadow: { enabled: true, color: '#020617', x: 4, y: 7, blur: 14 } } },
  plate: { label: 'Plate', style: { color: '#F8FAFC', fontFamily: 'Inter', fontWeight: 700, strokeWidth: 0, depth: '2d',
    background: { enabled: true, color: '#020617' }, shadow: { enabled: false, x: 0, y: 3, blur: 10 } } },
};

export const TEXT_PRESET_IDS = Object.keys(TEXT_PRESETS) as TextPresetId[];
export const textPresetLabel = (id: TextPresetId) => TEXT_PRESETS[id].label;

// A preset sets its own style fields and its name; the rest of the style stays.
export function withTextPreset(style: ElementStyle | undefined, id: TextPresetId): ElementStyle {
  const preset = TEXT_PRESETS[id].style;
  const base = style ?? {};
  return {
    ...base,
    ...preset,
    background: { ...(base.background ?? {}), ...preset.background },
    shadow: { ...(base.shadow ?? {}), ...preset.shadow },
    preset: id,
  };
}

// The intro title's look, also the base of a new text layer.
export const INTRO_STYLE: ElementStyle = {
  preset: 'impact', fontFamily: 'Impact', color: '#FFFFFF', fontSize: 76, fontWeight: 900, italic: false, underline: false, uppercase: false,
  depth: '2d', strokeColor: '#090B10', strokeWidth: 4, background: { enabled: false, color: '#020617' },
  shadow: { enabled: true, color: 'rgba(2,6,23,0.72)', x: 0, y: 8, blur: 20 },
};

export function introTitle(spec: VideoSpec): EditorElement {
  return {
    id: 'intro-title', type: 'intro_title', name: 'Intro title', enabled: true, text: spec.title, startMs: 0,
    endMs: Math.min(2400, Math.max(500, totalDurationMs(spec))), position: { x: 0.5, y: 0.18 }, positionMode: 'auto', style: { ...INTRO_STYLE },
  };
}

// A text layer at the playhead for three seconds.
export function newTextElement(spec: VideoSpec, playheadMs: number, nowMs: number = Date.now()): EditorElement {
  const total = totalDurationMs(spec);
  const start = Math.round(clamp(playheadMs, 0, Math.max(0, total - 500)));
  return {
    id: makeId('text-', nowMs), type: 'text', name: 'Text', enabled: true, text: 'Your text', startMs: start, endMs: Math.min(total, start + 3000),
    position: { x: 0.12, y: 0.22 }, style: withTextPreset({ ...INTRO_STYLE, fontSize: 52 }, 'clean'),
  };
}

// ---- image sizes from the inspector ----

// A logo's width or height in output pixels (24 up to the output size); with
// the aspect locked the other side follows; the logo is then kept inside.
export function sizedLogo(el: EditorElement, axis: 'width' | 'height', px: number, output: Output): EditorElement {
  const box = elementBox(el, output);
  const aspect = el.media?.sourceAspectRatio || (box.width * output.width) / (box.height * output.height);
  const locked = el.media?.lockAspectRatio !== false;
  let { width, height } = box;
  if (axis === 'width') {
    width = clamp(px, 24, output.width) / output.width;
    if (locked) height = clamp((width * output.width) / aspect / output.height, 0.04, 1);
  } else {
    height = clamp(px, 24, output.height) / output.height;
    if (locked) width = clamp((height * output.height * aspect) / output.width, 0.04, 1);
  }
  const pos = el.position ?? { x: 0, y: 0 };
  return { ...el, size: { width, height }, position: { x: clamp(pos.x, 0, 1 - width), y: clamp(pos.y, 0, 1 - height) } };
}

// The lock button: locking keeps the present shape when the image has none stored.
export function toggledAspectLock(el: EditorElement, output: Output): EditorElement {
  const media = el.media ?? { src: '' };
  const box = elementBox(el, output);
  return {
    ...el,
    media: {
      ...media,
      lockAspectRatio: media.lockAspectRatio === false,
      sourceAspectRatio: media.sourceAspectRatio || (box.width * output.width) / (box.height * output.height),
    },
  };
}
