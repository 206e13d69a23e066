import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { testSpec } from '../../test/editSpec';
import { compileTimeline } from '../model/compileTimeline';
import type { CaptionTimelineItem } from '../model/timeline';
import { captionDrawer } from '../../../../renderer-runtime/scripts/lib/captionDrawing.mjs';
import { installRecordingCanvas, newRecording, recordingContext } from '../../player/recordingCanvas';
import { CaptionItemView } from './CaptionItemView';
import { loadCaptionFonts } from './fonts';
import { memeRevealCount, typewriterCount } from '../model/captionMotion';
import { captionTextShadow, fontStack, presetSampleStyle } from './typography';
import { resolveCaptionStyle } from '../model/captionStyles';

// Caption items as the compiler makes them, one per template/preset.
function compiled(style: Record<string, unknown>, text = 'one two three', extra: Record<string, unknown> = {}): CaptionTimelineItem {
  const spec = testSpec({ captions: [{ id: 'main', ...style, items: [{ text, startMs: 0, endMs: 1000, ...extra }] }] });
  return compileTimeline(spec).tracks[3].items[0];
}
const draw = (item: CaptionTimelineItem, frame: number) =>
  renderToStaticMarkup(<CaptionItemView item={item} frame={frame} fps={30} width={1080} height={1920} />);

// The words the renderer's drawing fills for an item at a frame, on a recording canvas.
function drawnWords(item: CaptionTimelineItem, frame: number): string[] {
  const rec = newRecording();
  installRecordingCanvas(rec);
  captionDrawer(1080, 1920, 30).draw(recordingContext(1080, 1920, rec).g, item, frame);
  return rec.texts;
}

describe('caption drawing', () => {
  it('is a canvas layer per item, and every template and preset of the catalog draws without failing', () => {
    const styles = [
      { presetId: 'popular-01-hook-bubble' }, { presetId: 'popular-02-singback-green' }, { presetId: 'popular-04-every-hand' },
      { presetId: 'popular-05-every-globe' }, { presetId: 'popular-24-vhs-alert' }, { presetId: 'popular-25-glitter-gold' },
      { styleId: 'karaoke_neon' }, { styleId: 'meme_split_callout' }, { styleId: 'glitch_text_caption' },
      { styleId: 'animated_text_caption' }, { styleId: 'popping_scale_caption' },
    ];
    for (const style of styles) {
      const item = compiled(style);
      expect(draw(item, 5), JSON.stringify(style)).toContain('<canvas data-caption-item="main-0"');
      expect(() => drawnWords(item, 0)).not.toThrow();
      for (const f of [5, 15]) expect(drawnWords(item, f).length, `${JSON.stringify(style)} at ${f}`).toBeGreaterThan(0);
    }
  });

  it('shows only the active word for one-word presets and every word for karaoke', () => {
    expect(new Set(drawnWords(compiled({ presetId: 'popular-03-singback-italic' }), 12))).toEqual(new Set(['two']));
    // Upper-cased by the preset.
    expect(new Set(drawnWords(compiled({ presetId: 'popular-01-hook-bubble' }), 12))).toEqual(new Set(['ONE', 'TWO', 'THREE']));
  });

  it('draws an item whose text is missing', () => {
    for (const style of [{ styleId: 'karaoke_neon' }, { presetId: 'popular-01-hook-bubble' }]) {
      const item = { ...compiled(style), text: undefined } as unknown as CaptionTimelineItem;
      expect(() => drawnWords(item, 3)).not.toThrow();
    }
  });

  it('puts the emoji above the caption', () => {
    expect(drawnWords(compiled({ presetId: 'popular-01-hook-bubble' }, 'gg', { emoji: '🔥' }), 10)).toContain('🔥');
  });

  it('draws the intro title with the captions, in the fewest lines that fit, as even as they come', () => {
    const spec = testSpec({ elements: [{ id: 'intro', type: 'intro_title', enabled: true, text: 'aaaa bbbb cccc dddd eeee', startMs: 0, endMs: 2000,
      style: { uppercase: true } }] });
    const intro = compileTimeline(spec).tracks[3].items.find((it) => it.templateId === 'intro-title') as CaptionTimelineItem;
    const rec = newRecording();
    installRecordingCanvas(rec);
    // 200 px across: 20 characters a line.
    captionDrawer(200, 400, 30).draw(recordingContext(200, 400, rec).g, intro, 15);
    expect(rec.texts).toEqual(['AAAA BBBB CCCC', 'DDDD EEEE']);
    expect(draw(intro, 15)).toContain('<canvas data-caption-item="intro-intro"');
  });

  it('types the legacy callouts out over time', () => {
    expect([0, 1, 2, 3, 100].map((f) => typewriterCount(10, 2, f))).toEqual([1, 1, 2, 2, 10]);
    expect(typewriterCount(10, undefined, 3)).toBe(2);
    // 0.58 s at 30 fps = 17.4 frames for the whole text.
    expect([0, 9, 17, 18].map((f) => memeRevealCount(10, undefined, f, 30))).toEqual([0, 5, 9, 10]);
    expect(memeRevealCount(10, 'pop', 0, 30)).toBe(10);
  });
});

describe('caption type', () => {
  it.each([
    ['Anton', "'Anton', Impact, 'Arial Narrow', sans-serif"],
    ['Bangers', "'Bangers', Impact, 'Arial Black', sans-serif"],
    ['Impact', "Anton, Impact, 'Arial Black', sans-serif"],
    ['mono', expect.stringContaining('monospace')],
    ['Comic', "'Inter Variable', Inter, Arial, sans-serif"],
  ])('%s uses %s', (family, want) => expect(fontStack(family)).toEqual(want));

  it('builds the drop shadow and glows', () => {
    expect(captionTextShadow({ shadowEnabled: false })).toBe('');
    expect(captionTextShadow({})).toBe('0 4px 0 #020617, 0 10px 22px rgba(2, 6, 23, 0.6)');
    expect(captionTextShadow({ shadowEnabled: false, glowRadius: 100, accentColor: '#FF0000' }))
      .toBe('0 0 48px #FF0000, 0 0 86.4px rgba(255, 0, 0, 0.6)');
  });
});

describe('caption faces', () => {
  it('loads each face once, logs a failure and still resolves', async () => {
    const calls: string[] = [];
    const fonts = {
      check: (spec: string) => spec.includes('Anton'),
      load: async (spec: string) => {
        calls.push(spec);
        if (spec.includes('Bangers')) throw new Error('404');
        return [];
      },
    };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await loadCaptionFonts(fonts);
    await loadCaptionFonts(fonts);
    expect(calls).toEqual(['normal 400 32px "Bebas Neue"', 'normal 400 32px "Bangers"']);
    expect(errors).toHaveBeenCalledTimes(1);
    errors.mockRestore();
  });
});

describe('preset tile samples', () => {
  it('draw each preset with its own face, colours, case and background at the tile size', () => {
    const look = (presetId: string, overrides: Record<string, unknown> = {}) => presetSampleStyle(resolveCaptionStyle({ presetId, overrides }).params, 22);
    const cases: [string, Record<string, unknown>, { face: string; active: string; rest: string; upper: boolean; zoom: number; background?: string }][] = [
      ['popular-01-hook-bubble', {}, { face: 'Bebas Neue', active: '#7C5CFF', rest: '#FFFFFF', upper: true, zoom: 22 / 76 }],
      ['popular-02-singback-green', {}, { face: 'Bebas Neue', active: '#55E6D3', rest: '#FFFFFF', upper: false, zoom: 22 / 58 }],
      // No highlight: both words in the text colour.
      ['popular-03-singback-italic', { textColor: '#FDE047' }, { face: 'Bangers', active: '#FDE047', rest: '#FDE047', upper: false, zoom: 22 / 104 }],
      ['popular-05-every-globe', { backgroundEnabled: true, backgroundColor: '#112233' },
        { face: 'Anton', active: '#FFFFFF', rest: '#FFFFFF', upper: false, zoom: 22 / 48, background: '#112233' }],
    ];
    for (const [id, overrides, want] of cases) {
      const s = look(id, overrides);
      expect(s.block.fontFamily, id).toContain(want.face);
      expect([s.active.color, s.rest.color], id).toEqual([want.active, want.rest]);
      expect(s.block.textTransform, id).toBe(want.upper ? 'uppercase' : 'none');
      expect(s.block.zoom, id).toBeCloseTo(want.zoom, 6);
      expect(s.block.background, id).toBe(want.background);
    }
    // The outline and shadow come from the preset as drawn on the preview.
    expect(look('popular-01-hook-bubble').block.WebkitTextStroke).toBe('10px #080A12');
    expect(look('popular-02-singback-green').block.textShadow).toContain('#55E6D3');
  });
});
