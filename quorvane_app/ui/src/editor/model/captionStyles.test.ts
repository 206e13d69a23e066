import { describe, expect, it } from 'vitest';
import { CAPTION_CATALOG, DEFAULT_PRESET, OFFERED_PRESETS, RESOLVABLE_PRESETS } from './captionCatalog';
import { presetForInterface, resolveCaptionStyle, type TrackStyle } from './captionStyles';

describe('caption catalog', () => {
  it('offers the five published presets and resolves drafts and deprecated ones too', () => {
    expect(OFFERED_PRESETS.map((p) => p.id)).toEqual([
      'popular-01-hook-bubble', 'popular-02-singback-green', 'popular-03-singback-italic', 'popular-04-every-hand', 'popular-05-every-globe',
    ]);
    expect(RESOLVABLE_PRESETS).toHaveLength(5 + 30 + 5);
    expect(DEFAULT_PRESET?.id).toBe('popular-01-hook-bubble');
    for (const t of CAPTION_CATALOG.templates) {
      expect(t.presets.some((p) => p.id === t.defaultPresetId), t.id).toBe(true);
      for (const c of t.controls) expect(['select', 'number', 'color', 'boolean'], `${t.id}.${c.key}`).toContain(c.type);
    }
    for (const entry of Object.values(CAPTION_CATALOG.legacyStyleMap)) {
      expect(RESOLVABLE_PRESETS.some((p) => p.templateId === entry.templateId && p.id === entry.presetId)).toBe(true);
    }
  });
});

describe('resolution', () => {
  const cases: { name: string; style: TrackStyle; want: [string, string]; params?: Record<string, unknown> }[] = [
    { name: 'empty track: the default preset', style: {}, want: ['zivudorarizo-popular', 'popular-01-hook-bubble'] },
    { name: 'legacy karaoke_neon', style: { styleId: 'karaoke_neon' }, want: ['typewriter', 'clean-type'] },
    {
      name: 'legacy glitch style with its params merged', style: { styleId: 'glitch_text_caption', params: { intensity: 2 }, overrides: { fontSize: 99 } },
      want: ['signal-glitch', 'signal-hit'], params: { intensity: 2, fontSize: 99, variant: 'red_cyan' },
    },
    { name: 'a draft preset by id', style: { presetId: 'popular-08-good-part-rose' }, want: ['zivudorarizo-popular', 'popular-08-good-part-rose'] },
    { name: 'template without preset: its default', style: { templateId: 'meme-impact' }, want: ['meme-impact', 'meme-impact'] },
    { name: 'template and legacy style: the legacy preset', style: { templateId: 'typewriter', styleId: 'typewriter_subtitle' }, want: ['typewriter', 'clean-type'] },
    { name: 'unknown legacy style: the default', style: { styleId: 'toString' }, want: ['zivudorarizo-popular', 'popular-01-hook-bubble'] },
    {
      name: 'overrides win over params', style: { presetId: 'popular-05-every-globe', params: { fontSize: 1, a: 1 }, overrides: { fontSize: 2 } },
      want: ['zivudorarizo-popular', 'popular-05-every-globe'], params: { fontSize: 2, a: 1, entryLeadFrames: 2 },
    },
  ];
  it.each(cases)('$name', ({ style, want, params }) => {
    const r = resolveCaptionStyle(style);
    expect([r.template.id, r.preset.id]).toEqual(want);
    if (params) expect(r.params).toMatchObject(params);
  });

  it.each([
    [{ templateId: 'nope' }, 'CAPTION_TEMPLATE_NOT_FOUND: nope'],
    [{ templateId: 'typewriter', templateVersion: '2.0.0' }, 'CAPTION_TEMPLATE_VERSION_UNSUPPORTED: typewriter@2.0.0'],
    [{ templateId: 'typewriter', presetId: 'popular-01-hook-bubble' }, 'CAPTION_PRESET_NOT_FOUND: typewriter/popular-01-hook-bubble'],
  ])('%j fails with %s', (style, text) => {
    expect(() => resolveCaptionStyle(style)).toThrow(new Error(text));
  });

  it.each([
    ['no track', null, 'popular-01-hook-bubble'],
    ['preset inside its template', { templateId: 'zivudorarizo-popular', presetId: 'popular-03-singback-italic' }, 'popular-03-singback-italic'],
    ['preset named under the wrong template: legacy then default', { templateId: 'typewriter', presetId: 'popular-03-singback-italic' }, 'popular-01-hook-bubble'],
    ['legacy style', { styleId: 'popping_scale_caption' }, 'ranked-bounce'],
    ['legacy style after an unknown preset', { styleId: 'glitch_text_caption', presetId: 'x' }, 'signal-hit'],
  ])('the interface shows %s as selected', (_name, style, want) => {
    expect(presetForInterface(style)?.id).toBe(want);
  });
});
