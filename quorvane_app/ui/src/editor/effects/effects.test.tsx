import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { drawEffect, effectContext } from '../../../../renderer-runtime/scripts/lib/effects/draw.mjs';
import { DisplayScaleContext } from '../../player/context';
import { drawTransitionOverlay } from '../../../../renderer-runtime/scripts/lib/transitionOverlays.mjs';
import { PREVIEW_FONTS } from '../../player/PreviewComposition';
import { installRecordingCanvas, newRecording, recordingContext } from '../../player/recordingCanvas';
import { accentOf, EFFECT_DEFAULT_COLORS, effectColor, effectOpacity, TRANSITION_VARIANTS } from '../model/effectMath';
import type { EffectItem, TransitionItem } from '../model/timeline';
import { EffectItemView } from './EffectItemView';
import { TransitionOverlayView } from './TransitionOverlayView';

const effect = (effectType: string, over: Partial<EffectItem> = {}): EffectItem => ({
  id: 'e', kind: 'effect', effectType, segmentId: 's', startFrame: 0, durationFrames: 40, color: '', strength: 3, params: {}, ...over,
});
const drawEffectView = (item: EffectItem, frame: number) =>
  renderToStaticMarkup(<EffectItemView item={item} frame={frame} fps={30} width={1080} height={1920} />);
const transition = (type: string): TransitionItem => ({ id: 't', kind: 'transition', transitionType: type, afterSegmentId: 's', startFrame: 0, durationFrames: 15 });
const drawTransition = (item: TransitionItem, frame: number) =>
  renderToStaticMarkup(<TransitionOverlayView item={item} frame={frame} fps={30} width={1080} height={1920} />);
const lengthOf = (type: string) => (type === 'anime_flame_wipe' ? 104 : 40);

describe('effect layers', () => {
  it('every effect type is a canvas layer at its envelope and blending; nothing for unknown types or a zero envelope', () => {
    for (const type of Object.keys(EFFECT_DEFAULT_COLORS)) {
      const html = [1, 10, 20, 39].map((f) => drawEffectView(effect(type, { durationFrames: lengthOf(type) }), f)).join('');
      expect(html, type).toContain(`<canvas data-effect="${type}"`);
    }
    expect(drawEffectView(effect('flash_white'), 3)).toContain('opacity:0.81696;mix-blend-mode:screen');
    expect(drawEffectView(effect('kill_caption'), 10)).toContain('mix-blend-mode:normal');
    expect(drawEffectView(effect('made_up'), 10)).toBe('');
    // A type named like a built-in member of an object is just unknown.
    expect([effectColor(effect('toString')), accentOf(effect('constructor')), effectOpacity(effect('toString'), 5, 30)]).toEqual(['#FACC15', '#FFFFFF', 0]);
    expect(drawEffectView(effect('flash_white'), 0)).toBe('');
  });

  it('the canvas is drawn at the size the player is shown at, and covers the composition', () => {
    const html = renderToStaticMarkup(
      <DisplayScaleContext.Provider value={0.25}>
        <EffectItemView item={effect('flash_white')} frame={3} fps={30} width={1080} height={1920} />
      </DisplayScaleContext.Provider>);
    expect(html).toContain('width="270" height="480"');
    expect(html).toContain('width:1080px;height:1920px');
  });

  it('the drawings write their words in faces the preview loads before it draws', () => {
    const rec = newRecording();
    installRecordingCanvas(rec);
    for (const type of Object.keys(EFFECT_DEFAULT_COLORS)) {
      const item = effect(type, { durationFrames: lengthOf(type) });
      const { g } = recordingContext(1080, 1920, rec);
      for (const t of [1, 20, 40]) drawEffect(g, effectContext(item, { w: 1080, h: 1920, fps: 30 }), t);
    }
    const firsts = new Set(rec.fonts.map((f) => f.replace(/^\d+ [\d.]+px /, '').split(',')[0].replaceAll("'", '').trim()));
    expect([...firsts].sort()).toEqual(['Anton', 'Courier New', 'Inter Variable']);
    expect(PREVIEW_FONTS).toEqual(expect.arrayContaining(['Anton', 'Inter Variable']));
  });
});

describe('transition overlays', () => {
  const alpha = (img: ImageData) => img.data.reduce((sum, v, i) => (i % 4 === 3 ? sum + v : sum), 0);

  it('every variant is a canvas layer whose drawing fades in and out; an unknown type or a one-frame cut draws none', () => {
    const rec = newRecording();
    installRecordingCanvas(rec);
    for (const id of Object.keys(TRANSITION_VARIANTS)) {
      expect(drawTransition(transition(id), 7), id).toContain(`<canvas data-transition="${id}"`);
      // The flip's card is text on a canvas, which the recording one leaves empty.
      if (id === 'loadout_flip_card') continue;
      const { g } = recordingContext(270, 480, rec);
      const seen = [0, 0.5, 1].map((p) => {
        drawTransitionOverlay(g, id, p, 1080, 1920, 0.25);
        return alpha(rec.images.at(-1)!);
      });
      expect(seen[0], id).toBe(0);
      expect(seen[1], id).toBeGreaterThan(0);
      expect(seen[2], id).toBe(0);
    }
    expect(drawTransition(transition('something_new'), 7)).toBe('');
    expect(drawTransition({ ...transition('game_slide_cut'), durationFrames: 1 }, 0)).toBe('');
  });
});
