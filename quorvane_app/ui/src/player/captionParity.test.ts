// The shipped renderer draws captions with the preview's numbers: its caption
// catalog, caption items, per-word motion, emoji placement, shadows and the
// deprecated templates' letters are held to the editor's own functions over
// every preset and template at many frames (the runtime is a Node script that
// cannot load the UI's modules).
import { describe, expect, it } from 'vitest';
import * as rc from '../../../renderer-runtime/scripts/lib/captionCatalog.mjs';
import * as rm from '../../../renderer-runtime/scripts/lib/captionMotion.mjs';
import {
  animatedLetter, LETTER_VARIANTS, MEME_COLORS, memeRevealCount, POP_PALETTES, poppingLetter, SIGNAL_VARIANTS, typewriterCount,
} from '../editor/captions/LegacyCaptions';
import { captionTextShadow } from '../editor/captions/typography';
import { CAPTION_CATALOG, RESOLVABLE_PRESETS, resolveCaptionStyle } from '../editor/model';
import { captionFade, emojiPlacement, popularCaptionFrame } from '../editor/model/captionMotion';
import { compileTimeline } from '../editor/model/compileTimeline';
import type { CaptionTimelineItem } from '../editor/model/timeline';
import type { CaptionTrack } from '../editor/model/videoSpec';
import { testSpec } from '../test/editSpec';

const words = (startMs: number, list: string[], stepMs = 260) =>
  list.map((text, k) => ({ text, startMs: startMs + k * stepMs, endMs: startMs + (k + 1) * stepMs - 20 }));

// Every template's presets on tracks of their own, with items timed by word,
// spread evenly (one without spaces), with an emoji, a lead and own styles.
function tracks(): CaptionTrack[] {
  return RESOLVABLE_PRESETS.map((p, i) => ({
    id: `t${i}`, enabled: true, templateId: p.templateId, templateVersion: p.templateVersion, presetId: p.id,
    overrides: i % 7 === 3 ? { animationSpeed: 80, entryDirection: 'up' } : {},
    items: [
      { text: 'nice shot right there', startMs: 400 + i * 10, endMs: 1900, words: words(400 + i * 10, ['nice', 'shot', 'right', 'there']), emoji: '🔥' },
      { text: 'GG', startMs: 2000, endMs: 2600, emphasis: true },
      { text: 'this one has its own look', startMs: 2700, endMs: 4000, styleId: 'glitch_text_caption', params: { intensity: 1.4 } },
      { text: 'off', startMs: 4100, endMs: 4500, enabled: false },
    ],
  }));
}

const previewItems = (spec: ReturnType<typeof testSpec>) => compileTimeline(spec).tracks[3].items as CaptionTimelineItem[];

describe('the renderer draws captions with the preview numbers', () => {
  it('holds every preset of every template with the same parameters', () => {
    const runtime = Object.fromEntries(rc.CAPTION_TEMPLATES.map((t) => [t.id, t]));
    for (const t of CAPTION_CATALOG.templates) {
      expect(runtime[t.id], t.id).toMatchObject({ version: t.version, rendererKey: t.rendererKey, status: t.status, defaultPresetId: t.defaultPresetId });
      expect(Object.keys(runtime[t.id].presets)).toEqual(t.presets.map((p) => p.id));
      for (const p of t.presets) expect(runtime[t.id].presets[p.id], p.id).toEqual(p.params);
    }
    expect(rc.CAPTION_TEMPLATES.map((t) => t.id)).toEqual(CAPTION_CATALOG.templates.map((t) => t.id));
    expect(rc.LEGACY_STYLE_MAP).toEqual(CAPTION_CATALOG.legacyStyleMap);
  });

  it('resolves track styles alike, failures included', () => {
    const styles = [
      {}, { presetId: 'popular-22-holographic' }, { styleId: 'meme_split_callout' }, { styleId: 'no_such_style' },
      { templateId: 'typewriter' }, { templateId: 'zivudorarizo-popular', presetId: 'popular-10-stack-gold', overrides: { fontSize: 90 } },
      { styleId: 'karaoke_neon', params: { speedFrames: 4 }, overrides: { speedFrames: 5 } }, { templateId: 'nope' },
      { templateId: 'typewriter', templateVersion: '2.0.0' }, { templateId: 'typewriter', presetId: 'popular-01-hook-bubble' },
    ];
    for (const style of styles) {
      let want: unknown;
      try {
        const r = resolveCaptionStyle(style);
        want = { templateId: r.template.id, templateVersion: r.template.version, presetId: r.preset.id, params: r.params };
      } catch (e) {
        want = (e as Error).message;
      }
      let got: unknown;
      try {
        got = rc.resolveCaptionStyle(style);
      } catch (e) {
        got = (e as Error).message;
      }
      expect(got, JSON.stringify(style)).toEqual(want);
    }
  });

  it('compiles the same caption items', () => {
    for (const fps of [24, 30, 60]) {
      const spec = testSpec({ fps, captions: tracks() });
      spec.captions.push({ id: 'off', enabled: false, items: [{ text: 'hidden', startMs: 0, endMs: 500 }] });
      expect(rm.captionItems(spec, fps)).toEqual(previewItems(spec));
    }
  });

  // One comparison per item over all its frames: an expect per frame made the
  // table slow enough to time out on a loaded machine.
  it('moves, colours, fades and blurs every word of every preset alike at every frame', () => {
    const spec = testSpec({ captions: tracks() });
    for (const item of previewItems(spec)) {
      const frames = Array.from({ length: item.durationFrames + 3 }, (_, i) => i - 1);
      const popular = item.templateId === 'zivudorarizo-popular';
      type Item = typeof item;
      const side = (m: { popularCaptionFrame: (i: Item, f: number, fps: number) => unknown; emojiPlacement: (i: Item, f: number, fps: number) => unknown; captionFade: (d: number, f: number) => unknown }) =>
        frames.map((f) => [popular ? m.popularCaptionFrame(item, f, 30) : null, m.emojiPlacement(item, f, 30), m.captionFade(item.durationFrames, f)]);
      expect(side(rm), `${item.presetId} ${item.id}`).toEqual(side({ popularCaptionFrame, emojiPlacement, captionFade }));
    }
  });

  it('casts the same shadows and glows', () => {
    const css = (layers: [number, number, string][]) =>
      layers.map(([dy, blur, color]) => `0 ${dy ? `${dy}px` : 0} ${blur ? `${blur}px` : 0} ${color}`).join(', ');
    for (const p of RESOLVABLE_PRESETS) {
      for (const glow of [0, 7.5]) expect(css(rm.shadowLayers(p.params, glow)), p.id).toBe(captionTextShadow(p.params, glow));
    }
    expect(css(rm.shadowLayers({ glowRadius: 60, glowColor: 'red', shadowEnabled: false }, 0, '#22D3EE')))
      .toBe(captionTextShadow({ glowRadius: 60, glowColor: 'red', shadowEnabled: false }, 0, '#22D3EE'));
  });

  it('draws the deprecated templates letter by letter alike', () => {
    expect(rm.LETTER_VARIANTS).toEqual(LETTER_VARIANTS);
    expect(rm.MEME_COLORS).toEqual(MEME_COLORS);
    expect(rm.POP_PALETTES).toEqual(POP_PALETTES);
    expect(rm.SIGNAL_VARIANTS).toEqual(SIGNAL_VARIANTS);
    const params = [{}, { staggerFrames: 3, distancePx: 20, rotateDeg: 45, dropPx: 90, maxScale: 1.4, bouncePx: 10 }];
    for (const p of params) {
      for (let f = -2; f <= 50; f++) {
        for (let i = 0; i < 6; i++) {
          for (const variant of [...Object.keys(LETTER_VARIANTS), 'unknown']) {
            expect(rm.animatedLetter(variant, p, i, f, 30)).toEqual(animatedLetter(variant, p, i, f, 30));
          }
          expect(rm.poppingLetter(p, i, f, 30)).toEqual(poppingLetter(p, i, f, 30));
        }
        for (const mode of [undefined, 'typewriter', 'pop']) expect(rm.memeRevealCount(11, mode, f, 30)).toBe(memeRevealCount(11, mode, f, 30));
        for (const speed of [undefined, 1, 2, 0, 'x']) expect(rm.typewriterCount(17, speed, f)).toBe(typewriterCount(17, speed, f));
      }
    }
  });
});
