import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { PREVIEW_FONTS } from '../../player/PreviewComposition';
import { EFFECT_DEFAULT_COLORS, TRANSITION_VARIANTS } from '../model/effectMath';
import type { EffectItem, TransitionItem } from '../model/timeline';
import { EffectItemView } from './EffectItemView';
import { TransitionOverlayView } from './TransitionOverlayView';

const effect = (effectType: string, over: Partial<EffectItem> = {}): EffectItem => ({
  id: 'e', kind: 'effect', effectType, segmentId: 's', startFrame: 0, durationFrames: 40, color: '', strength: 3, params: {}, ...over,
});
const drawEffect = (item: EffectItem, frame: number) => renderToStaticMarkup(<EffectItemView item={item} frame={frame} fps={30} width={1080} height={1920} />);
const transition = (type: string): TransitionItem => ({ id: 't', kind: 'transition', transitionType: type, afterSegmentId: 's', startFrame: 0, durationFrames: 15 });
const drawTransition = (item: TransitionItem, frame: number) =>
  renderToStaticMarkup(<TransitionOverlayView item={item} frame={frame} fps={30} width={1080} height={1920} />);

describe('effect layers', () => {
  it('draws every effect type through its item, nothing for unknown types or a zero envelope', () => {
    for (const type of Object.keys(EFFECT_DEFAULT_COLORS)) {
      const html = [0, 1, 10, 20, 39].map((f) => drawEffect(effect(type, { durationFrames: type === 'anime_flame_wipe' ? 104 : 40 }), f)).join('');
      expect(html, type).toContain(`data-effect="${type}"`);
    }
    expect(drawEffect(effect('made_up'), 10)).toBe('');
    expect(drawEffect(effect('flash_white'), 0)).toBe('');
  });

  it('labels and colours come from the item', () => {
    expect(drawEffect(effect('replay_badge', { label: 'FREEZE FRAME' }), 10)).toContain('FREEZE FRAME');
    expect(drawEffect(effect('kill_caption', { label: 'TRIPLE' }), 10)).toContain('TRIPLE');
    expect(drawEffect(effect('kill_caption'), 10)).toContain('ELIMINATED');
    expect(drawEffect(effect('flash_white', { params: { palette: 'thermal' }, color: '#000000' }), 3)).toContain('#FF6A00');
    expect(drawEffect(effect('three_rank_card', { strength: 5 }), 10)).toContain('39 KDA');
  });

  it('writes its words in faces the preview loads before it draws (and the renderer ships)', () => {
    const firsts = new Set<string>();
    for (const type of Object.keys(EFFECT_DEFAULT_COLORS)) {
      const html = drawEffect(effect(type, { durationFrames: type === 'anime_flame_wipe' ? 104 : 40 }), type === 'anime_flame_wipe' ? 40 : 20);
      for (const m of html.replaceAll('&#x27;', "'").matchAll(/font-family:([^;"]+)/g)) firsts.add(m[1].split(',')[0].replaceAll("'", '').trim());
    }
    expect([...firsts].sort()).toEqual(['Anton', 'Courier New', 'Inter Variable']);
    expect(PREVIEW_FONTS).toEqual(expect.arrayContaining(['Anton', 'Inter Variable']));
  });
});

describe('transition overlays', () => {
  it('every variant draws an overlay that fades in and out; an unknown type draws none', () => {
    for (const id of Object.keys(TRANSITION_VARIANTS)) {
      expect(drawTransition(transition(id), 7), id).toContain(`data-transition="${id}"`);
      expect(drawTransition(transition(id), 0), id).toContain('opacity:0');
    }
    expect(drawTransition(transition('something_new'), 7)).toBe('');
  });
});
