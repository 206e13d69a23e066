// Overlay elements on the canvas: how big their box is, moving and resizing
// it inside the frame (the intro title stays centred), the logo's anchor
// grid, and new image layers from a chosen file.
import { makeId, totalDurationMs, type EditorElement, type NormPoint, type VideoSpec } from './model';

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
