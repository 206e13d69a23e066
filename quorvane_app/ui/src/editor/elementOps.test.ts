import { describe, expect, it } from 'vitest';
import {
  activeAnchor, anchorLabel, anchorPosition, elementBox, introTitle, movedElement, newTextElement, resizedElement, sizedLogo, toggledAspectLock,
  withImage, withTextPreset,
} from './elementOps';
import type { EditorElement, VideoSpec } from './model';

const OUT = { width: 1080, height: 1920 };
const el = (over: Partial<EditorElement>): EditorElement => ({ id: 'e', type: 'text', enabled: true, startMs: 0, endMs: 1000, ...over });
const px = (b: { width: number; height: number }) => [Math.round(b.width * OUT.width), Math.round(b.height * OUT.height)];

describe('element boxes', () => {
  it.each([
    ['a short text is at least 120 x 42 px', el({ text: 'Hi', style: { fontSize: 20 } }), [120, 42]],
    ['two lines measured by the longest, with a background', el({ text: 'abcdefghij\nab', style: { fontSize: 50, background: { enabled: true } } }), [322, 136]],
    ['a long text stops at 0.84 of the width', el({ text: 'x'.repeat(80), style: { fontSize: 76 } }), [907, 88]],
    ['a logo without a size', el({ type: 'logo' }), [216, 192]],
    ['a media size is clamped', el({ type: 'media', size: { width: 2, height: 0.01 } }), [1080, 96]],
  ] as const)('%s', (_n, element, expected) => {
    expect(px(elementBox(element, OUT))).toEqual(expected);
  });

  it('the intro title only moves vertically and turns manual; others stay inside the frame', () => {
    const intro = movedElement(el({ type: 'intro_title', positionMode: 'auto' }), { width: 0.6, height: 0.1 }, { x: 0.5, y: 0.2 }, 0.3, 0.95);
    expect([intro.position, intro.positionMode]).toEqual([{ x: 0.5, y: 0.9 }, 'manual']);
    expect(movedElement(el({}), { width: 0.3, height: 0.1 }, { x: 0.5, y: 0.5 }, 0.5, -0.7).position).toEqual({ x: 0.7, y: 0 });
  });

  it('resizing a locked image follows its shape from the axis that moved more', () => {
    const logo = el({ type: 'logo', position: { x: 0.1, y: 0.1 }, media: { src: '', sourceAspectRatio: 2 } });
    const wide = resizedElement(logo, { width: 0.2, height: 0.1 }, 0.2, 0.01, OUT);
    expect(px(wide.size!)).toEqual([432, 216]);
    const tall = resizedElement(logo, { width: 0.2, height: 0.1 }, 0, 0.2, OUT);
    // The width runs out of room first: both are clamped again.
    expect(px(tall.size!)).toEqual([972, 576]);
    const free = resizedElement({ ...logo, media: { src: '', lockAspectRatio: false } }, { width: 0.2, height: 0.1 }, -0.5, 0.05, OUT);
    expect(free.size).toEqual({ width: 0.04, height: 0.15000000000000002 });
  });
});

describe('logo placement', () => {
  it('labels, anchors with margins and the cell the logo sits in', () => {
    expect(['top-left', 'center', 'bottom-right'].map((a) => anchorLabel(a as never))).toEqual(['Top left', 'Center', 'Bottom right']);
    const size = { width: 0.18, height: 0.05 };
    const tr = anchorPosition('top-right', size, OUT);
    expect([tr.x, tr.y].map((v) => Number(v.toFixed(4)))).toEqual([0.7867, 0.0187]);
    expect(activeAnchor({ x: tr.x + 0.01, y: tr.y - 0.01 }, size, OUT)).toBe('top-right');
    expect(activeAnchor({ x: 0.3, y: 0.3 }, size, OUT)).toBeNull();
  });

  it('a second logo replaces the first; an image layer starts at the playhead', () => {
    const spec = { segments: [{ id: 's', targetDurationMs: 8000 }], elements: [{ id: 'logo-old', type: 'logo' }, { id: 't', type: 'text' }] } as unknown as VideoSpec;
    const logo = withImage(spec, 'logo', { name: 'brand.png', src: 'data:', aspect: 2 }, 3000, OUT, 20);
    expect(logo.spec.elements!.map((e) => e.id)).toEqual(['t', 'logo-k']);
    const added = logo.spec.elements![1];
    expect([added.startMs, added.endMs, added.name, added.media?.lockAspectRatio]).toEqual([0, 8000, 'brand.png', true]);
    const media = withImage(spec, 'media', { name: '', src: 'data:', aspect: 0 }, 7900, OUT, 20).spec.elements!.at(-1)!;
    expect([media.name, media.startMs, media.endMs, media.size?.height, media.media?.borderRadius]).toEqual(['Media', 7500, 8000, 0.4275, 12]);
  });
});

describe('text layers', () => {
  it('a preset sets its own fields and its name and leaves the rest', () => {
    const style = withTextPreset({ fontSize: 60, italic: true, uppercase: false, strokeColor: '#123456', background: { color: '#FFFFFF' } }, 'plate');
    expect(style).toEqual({ fontSize: 60, italic: true, uppercase: false, strokeColor: '#123456', preset: 'plate', color: '#F8FAFC',
      fontFamily: 'Inter', fontWeight: 700, strokeWidth: 0, depth: '2d', background: { enabled: true, color: '#020617' },
      shadow: { enabled: false, x: 0, y: 3, blur: 10 } });
    expect(withTextPreset(undefined, 'impact')).toMatchObject({ uppercase: true, depth: '3d', color: '#FACC15', strokeWidth: 3 });
  });

  it('a new text layer starts at the playhead for three seconds in the clean look at 52 px', () => {
    const spec = { title: 'T', segments: [{ id: 's', targetDurationMs: 4000 }] } as unknown as VideoSpec;
    const text = newTextElement(spec, 3900, 20);
    expect([text.id, text.startMs, text.endMs, text.style?.preset, text.style?.fontSize, text.style?.fontFamily]).toEqual(['text-k', 3500, 4000, 'clean', 52, 'Poppins']);
    expect([introTitle(spec).endMs, introTitle({ ...spec, segments: [{ targetDurationMs: 100 }] } as unknown as VideoSpec).endMs]).toEqual([2400, 500]);
  });
});

describe('image sizes from the inspector', () => {
  it('a logo width in pixels drags its height along when locked and stays inside the frame', () => {
    const logo = el({ type: 'logo', position: { x: 0.9, y: 0.9 }, size: { width: 0.1, height: 0.05 }, media: { src: '', sourceAspectRatio: 2 } });
    const wide = sizedLogo(logo, 'width', 540, OUT);
    expect([px(wide.size!), wide.position]).toEqual([[540, 270], { x: 0.5, y: 0.859375 }]);
    expect(px(sizedLogo(logo, 'height', 10, OUT).size!)).toEqual([48, 24]);
    const free = sizedLogo({ ...logo, media: { src: '', lockAspectRatio: false } }, 'width', 5000, OUT);
    expect(px(free.size!)).toEqual([1080, 96]);
  });

  it('locking stores the present shape when there is none', () => {
    const media = el({ type: 'media', size: { width: 0.5, height: 0.25 }, media: { src: '', lockAspectRatio: false } });
    const locked = toggledAspectLock(media, OUT);
    expect([locked.media?.lockAspectRatio, locked.media?.sourceAspectRatio]).toEqual([true, (0.5 * 1080) / (0.25 * 1920)]);
    expect(toggledAspectLock(locked, OUT).media?.lockAspectRatio).toBe(false);
  });
});
