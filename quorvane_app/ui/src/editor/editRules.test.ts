import { describe, expect, it } from 'vitest';
import {
  addCaptionAfter, applyCaptionPreset, captionBlockWidth, hexColour, moveCaptions, NO_ROOM_FOR_CAPTION, polishIntroTitle, retypeCaption,
  setCaptionParam, wordTimings,
} from './captionOps';
import { rulerTicks, shortTime } from './editorContext';
import { withLateKey, type Draft } from './lateKeys';
import { shortcutOf, type TargetInfo } from './keyboard';
import { OFFERED_PRESETS } from './model';
import {
  chooseLayout, constrainCamera, cropSize, movedBeyond, movedSourceArea, resetFraming, resizedSourceArea, resizeFrame, shiftCameraPath, withFrameRect,
  sourceCardSeek, sourceCardTime, withSourceArea,
} from './reframeOps';
import type { CaptionItem, VideoSpec } from './model';
import { clipEntries, clipNavigation, editorQuery, editorWindowLabel, mergeRenderState, readWindowParams, switchedAddress, titleLine } from './windowRules';

function spec(items: CaptionItem[], totalMs = 10000): VideoSpec {
  return {
    schemaVersion: '1.0', projectId: 'p', renderId: 'r', title: 'T', format: '9:16', fps: 30, templateId: 'gameplay_focus', templateVersion: '0.1.0',
    sourceMedia: [], captions: [{ id: 'main', enabled: false, params: { fontSize: 60 }, items }],
    segments: [{ id: 's', type: 'x', sourceMediaId: 'm', sourceStartMs: 0, sourceEndMs: totalMs, targetDurationMs: totalMs, intensity: 1, title: '',
      subtitle: '', palette: { primary: '', secondary: '', accent: '', danger: '' }, markers: [], effects: [] }],
    brand: { creatorName: '', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '', accent: '', text: '' } },
  };
}

describe('caption text and timing', () => {
  const timed: CaptionItem = { text: 'nice shot', startMs: 1000, endMs: 2000,
    words: [{ text: 'nice', startMs: 1000, endMs: 1300 }, { text: 'shot', startMs: 1300, endMs: 2000 }] };

  it('retyping with the same word count keeps the timings, another count spreads the words by length', () => {
    const same = retypeCaption(spec([timed]), 0, 0, '  great   play ');
    expect(same.captions[0].items[0].words!.map((w) => [w.text, w.startMs, w.endMs])).toEqual([['great', 1000, 1300], ['play', 1300, 2000]]);
    const three = retypeCaption(spec([timed]), 0, 0, 'what a play');
    expect(three.captions[0].items[0].words!.map((w) => [w.text, w.startMs, w.endMs]))
      .toEqual([['what', 1000, 1444], ['a', 1444, 1555], ['play', 1555, 2000]]);
    expect(three.captions[0].items[0].text).toBe('what a play');
    expect(retypeCaption(spec([timed]), 0, 0, '   ')).toEqual(spec([timed]));
  });

  it.each([
    ['text without spaces splits into characters', { startMs: 0, endMs: 300 }, '好球啊', [[0, 100], [100, 200], [200, 300]]],
    ['a span shorter than the words keeps room for the later ones', { startMs: 0, endMs: 2 }, 'a b c', [[0, 0], [0, 1], [1, 2]]],
  ] as const)('%s', (_n, item, text, expected) => {
    expect(wordTimings(item, text).map((w) => [w.startMs, w.endMs])).toEqual(expected);
  });

  it('adds a two-second caption after the selected one, unless the clip ends within 80 ms', () => {
    const added = addCaptionAfter(spec([{ text: 'a', startMs: 0, endMs: 1000 }, { text: 'b', startMs: 5000, endMs: 6000 }]), 0, 0, 20);
    if ('error' in added) throw new Error(added.error);
    expect(added.spec.captions[0].items.map((i) => [i.id, i.text, i.startMs, i.endMs])).toEqual([
      [undefined, 'a', 0, 1000], ['caption-k', 'New caption', 1000, 3000], [undefined, 'b', 5000, 6000]]);
    expect(added.spec.captions[0].enabled).toBe(true);
    expect(addCaptionAfter(spec([{ text: 'a', startMs: 0, endMs: 9950 }]), 0, 0, 20)).toEqual({ error: NO_ROOM_FOR_CAPTION });
  });

  it.each([
    ['an 80-character title', 'x'.repeat(80), 'x'.repeat(69) + '...'],
    ['72 characters stay', 'y'.repeat(72), 'y'.repeat(72)],
    ['spaces before the cut are dropped', `${'a'.repeat(68)}  b${'c'.repeat(20)}`, `${'a'.repeat(68)}...`],
    ['white space collapses', '  Team   wipe ', 'Team wipe'],
  ])('polishing %s', (_n, text, expected) => {
    expect(polishIntroTitle(text)).toBe(expected);
  });
});

describe('caption block', () => {
  it.each([
    [95, 50, [92, 50]],
    [3, 120, [8, 92]],
  ])('moving to %d, %d stops at %j and writes overrides from the old params', (x, y, expected) => {
    const track = moveCaptions(spec([]), 0, x, y).captions[0];
    expect([track.overrides!.positionX, track.overrides!.positionY]).toEqual(expected);
    expect(track.overrides!.fontSize).toBe(60);
  });
  it.each([[52, 1080, 70.37], [16, 300, 89.33], [180, 400, 24]])('margin %d in a %d px output: width %d %%', (margin, width, expected) => {
    expect(captionBlockWidth(margin, width)).toBeCloseTo(expected, 2);
  });
});

describe('caption track style', () => {
  const styled = (): VideoSpec => {
    const s = spec([{ text: 'a', startMs: 0, endMs: 100, styleId: 'old', params: { fontSize: 10 }, overrides: { textColor: '#000000' } }]);
    s.captions[0] = { ...s.captions[0], styleId: 'karaoke_neon', overrides: { positionY: 70, fontSize: 90 } };
    return s;
  };

  it('a preset keeps only the position in effect and drops every per-item style', () => {
    const preset = OFFERED_PRESETS.find((p) => p.label.includes('Funky One Word')) ?? OFFERED_PRESETS[0];
    const track = applyCaptionPreset(styled(), 0, preset).captions[0];
    expect([track.templateId, track.presetId, track.overrides, 'styleId' in track, 'params' in track])
      .toEqual([preset.templateId, preset.id, { positionX: 50, positionY: 70 }, false, false]);
    expect(track.items[0]).toEqual({ text: 'a', startMs: 0, endMs: 100 });
  });

  it('a parameter applies to the whole track: items stop overriding it', () => {
    const track = setCaptionParam(styled(), 0, 'textColor', '#FACC15').captions[0];
    expect([track.overrides, track.items[0].overrides]).toEqual([{ positionY: 70, fontSize: 90, textColor: '#FACC15' }, {}]);
    const fromParams = setCaptionParam(spec([]), 0, 'maxLines', 3).captions[0];
    expect([fromParams.overrides, 'params' in fromParams]).toEqual([{ fontSize: 60, maxLines: 3 }, false]);
  });

  it.each([['facc15', '#FACC15'], ['#0a0B0c', '#0A0B0C'], ['#12345', null], ['red', null], ['  #ABCDEF ', '#ABCDEF']])('hex %s -> %s', (text, out) => {
    expect(hexColour(text)).toBe(out);
  });
});

describe('reframing', () => {
  it('the source card follows the playhead through the scene\'s source span and seeks only past the drift bound', () => {
    // 4 s of source played over a 2 s scene starting at 10 s of the recording.
    const scene = { sourceStartMs: 10000, sourceEndMs: 14000, targetDurationMs: 2000 };
    const times: [number, number][] = [[0, 10], [500, 11], [2000, 14], [-300, 10], [5000, 14]];
    for (const [local, sec] of times) {
      expect(sourceCardTime(scene, local), `local ${local}`).toBeCloseTo(sec, 6);
    }
    expect(sourceCardTime({ sourceStartMs: 0, sourceEndMs: 3000, targetDurationMs: 0 }, 1500)).toBeCloseTo(1.5, 6);
    const seeks: [number, number, boolean, boolean][] = [
      [10, 10.07, false, false], [10, 10.09, false, true], [10.09, 10, false, true],
      [10, 10.17, true, false], [10, 10.19, true, true], [10.19, 10, true, true],
    ];
    for (const [current, target, playing, seek] of seeks) {
      expect(sourceCardSeek(current, target, playing), `${current} → ${target} ${playing ? 'playing' : 'paused'}`).toBe(seek);
    }
  });

  it('a 9:16 crop of a 16:9 source at zoom 1 is 0.316 wide, so focus X stays within 0.158..0.842', () => {
    expect(cropSize({ x: 0, y: 0, width: 1, height: 1 }, 1, 9 / 16, 1920, 1080).width).toBeCloseTo(0.3164, 4);
    const c = (focusX: number, zoom = 1) => constrainCamera({ focusX, focusY: 0.5, zoom }, undefined, 9 / 16, 1920, 1080);
    expect(c(0).focusX).toBeCloseTo(0.158, 3);
    expect(c(1).focusX).toBeCloseTo(0.842, 3);
    expect(c(0.5, 9).zoom).toBe(2.4);
    expect(c(0.5, 0.2).zoom).toBe(1);
    expect(constrainCamera({ focusX: 0.9, focusY: 0, zoom: 1 }, { x: 0.5, y: 0, width: 0.5, height: 1 }, 9 / 16, 1920, 1080).focusX)
      .toBeCloseTo(0.842, 3);
  });

  it('moving the crop shifts every keyframe by the same amount; a tiny move commits nothing', () => {
    const reframe = { focusX: 0.5, focusY: 0.5, zoom: 1, focusKeyframes: [0.2, 0.4, 0.6].map((x, i) => ({ atMs: i * 1000, focusX: x, focusY: 0.5, zoom: 1 })) };
    const shifted = shiftCameraPath(reframe, { focusX: 0.4, focusY: 0.5, zoom: 1 }, { focusX: 0.5, focusY: 0.45, zoom: 1.2 })!;
    expect(shifted.focusKeyframes!.map((k) => [k.focusX, k.focusY, k.zoom].map((v) => Number(v.toFixed(4))))).toEqual([
      [0.3, 0.45, 1.2], [0.5, 0.45, 1.2], [0.7, 0.45, 1.2]]);
    expect(shiftCameraPath(reframe, { focusX: 0.4, focusY: 0.5, zoom: 1 }, { focusX: 0.40005, focusY: 0.5, zoom: 1 })).toBeNull();
  });

  it('a circular frame stays a circle in output pixels and at least 28 px; a rectangle takes both sizes', () => {
    const circle = { outputRect: { x: 0.66, y: 0.05, width: 0.27, height: 0.152 }, mask: 'circle' as const };
    const bigger = resizeFrame(circle, 'bottom-left', -0.1, 0.02, 1080, 1920);
    expect(bigger.width * 1080).toBeCloseTo(bigger.height * 1920, 6);
    expect(bigger.x + bigger.width).toBeCloseTo(0.93, 6);
    const tiny = resizeFrame(circle, 'bottom-right', -1, -1, 1080, 1920);
    expect([tiny.width * 1080, tiny.height * 1920].map(Math.round)).toEqual([77, 77]);
    const rect = resizeFrame({ ...circle, mask: 'rect' }, 'top-right', 0.5, 0.02, 1080, 1920);
    expect([rect.width, rect.height].map((v) => Number(v.toFixed(4)))).toEqual([0.34, 0.132]);
  });

  it('switching layouts keeps an adjusted facecam area by role; going through fullscreen drops it', () => {
    const base = { primaryRegion: { x: 0, y: 0, width: 1, height: 1 }, secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.25 } };
    const split = chooseLayout(base, 'split');
    const adjusted = { ...split, frames: split.frames!.map((f) => (f.role === 'facecam' ? { ...f, sourceRegion: { x: 0.1, y: 0.1, width: 0.2, height: 0.2 } } : f)) };
    const small = chooseLayout({ ...adjusted, layoutPlan: [{ startMs: 0, endMs: 1, layoutPreset: 'half' }] }, 'small-facecam');
    const facecam = (r: typeof small) => r.frames!.find((f) => f.role === 'facecam')!.sourceRegion;
    expect([small.layoutPreset, small.strategy, 'layoutPlan' in small, facecam(small)])
      .toEqual(['small-facecam', 'cover', false, { x: 0.1, y: 0.1, width: 0.2, height: 0.2 }]);
    const again = chooseLayout(chooseLayout(small, 'fullscreen'), 'circle-facecam');
    expect(facecam(again)).toEqual(base.secondaryRegion);
    expect(chooseLayout(base, 'blurred').strategy).toBe('blur-fill');
  });

  it('reset framing centres a still camera on the gameplay region and rebuilds the frames', () => {
    const reset = resetFraming({ layoutPreset: 'gaming-1', zoom: 2, focusKeyframes: [{ atMs: 0, focusX: 0, focusY: 0, zoom: 2 }],
      primaryRegion: { x: 0.2, y: 0, width: 0.6, height: 0.8 }, frames: [{ id: 'x', role: 'gameplay', outputRect: { x: 0, y: 0, width: 0.5, height: 0.5 } }] });
    expect([reset.layoutPreset, reset.focusX, reset.focusY, reset.zoom, 'focusKeyframes' in reset]).toEqual(['small-facecam', 0.5, 0.4, 1, false]);
    expect(reset.frames!.find((f) => f.role === 'gameplay')!.outputRect).toEqual({ x: 0, y: 0, width: 1, height: 1 });
  });

  it('a moved frame is stored with all frames of its layout, clamped inside the output', () => {
    const frames = chooseLayout(undefined, 'split').frames!;
    const moved = withFrameRect(undefined, frames, 'facecam', { x: 0.9, y: -0.2, width: 0.5, height: 0.01 });
    const round = (b: Record<string, number>) => Object.fromEntries(Object.entries(b).map(([k, v]) => [k, Number(v.toFixed(6))]));
    expect(moved.frames!.map((f) => [f.role, round(f.outputRect)])).toEqual([
      ['facecam', { x: 0.5, y: 0, width: 0.5, height: 0.04 }], ['gameplay', { x: 0, y: 0.32, width: 1, height: 0.68 }]]);
  });

  it('a facecam source area keeps its frame’s shape, stays inside the source and is stored by role', () => {
    const frames = chooseLayout({ secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.25 } }, 'split').frames!;
    const facecamFrame = frames.find((f) => f.role === 'facecam')!.outputRect;
    const box = { x: 0.5, y: 0.5, width: 0.2, height: 0.2 };
    const bigger = resizedSourceArea(box, 0.05, 0.3, facecamFrame, { width: 1080, height: 1920 }, { width: 1920, height: 1080 });
    expect((bigger.width * 1920) / (bigger.height * 1080)).toBeCloseTo((facecamFrame.width * 1080) / (facecamFrame.height * 1920), 6);
    expect(bigger.x + bigger.width).toBeLessThanOrEqual(1);
    expect(bigger.y + bigger.height).toBeLessThanOrEqual(1 + 1e-9);
    const tiny = resizedSourceArea(box, -1, -1, facecamFrame, { width: 1080, height: 1920 }, { width: 1920, height: 1080 });
    expect(Math.min(tiny.width, tiny.height)).toBeCloseTo(0.06, 6);
    expect(movedSourceArea(box, 0.6, -0.9)).toEqual({ x: 0.8, y: 0, width: 0.2, height: 0.2 });
    const stored = withSourceArea(undefined, frames, 'facecam', { x: 0.98, y: 0.1, width: 0.01, height: 0.3 })!;
    expect(stored.frames!.find((f) => f.role === 'facecam')!.sourceRegion).toEqual({ x: 0.94, y: 0.1, width: 0.06, height: 0.3 });
    expect(withSourceArea(stored, stored.frames as never, 'facecam', { x: 0.94005, y: 0.1, width: 0.06, height: 0.3 })).toBeNull();
    expect(withSourceArea(undefined, frames, 'map', box)).toBeNull();
  });

  it.each([[0.0015, 0, false], [0.0016, 0, true], [0, -0.002, true]])('travel %d, %d moves: %s', (dx, dy, moved) => {
    expect(movedBeyond(dx, dy, 0.0015)).toBe(moved);
  });
});

describe('editor window rules', () => {
  it('reads the query, names the window and builds its address', () => {
    expect(readWindowParams('?editor-task=L1&editor-clip=c1&editor-title=Best')).toEqual({ localId: 'L1', clipId: 'c1', title: 'Best', demo: false });
    expect(readWindowParams('?editor-demo=1')).toEqual({ localId: null, clipId: null, title: 'Quorvane Secondary Editor', demo: true });
    expect(editorWindowLabel('a b.c', 'clip#1')).toBe('editor-a-b-c-clip-1');
    expect(editorWindowLabel('L:1/2')).toBe('editor-L:1/2');
    expect(editorQuery('L1', 'My clip', '  ')).toBe('editor-task=L1&editor-title=My+clip');
    expect(switchedAddress('?editor-task=L1&editor-clip=a&editor-title=A&x=1', 'b', 'B c')).toBe('/?editor-task=L1&editor-clip=b&editor-title=B+c&x=1');
  });

  const bundle = { manifest: null, editingScript: null, highlightScript: { highlights: [
    { id: 'a', title: 'A', start_sec: 1, end_sec: 5 }, { id: 'b', title: 'B' }, { title: 'C', start_sec: 9 }, { id: 'd', title: 'D' }] } };
  const states = new Map([
    ['b', { localId: 'L', clipId: 'b', status: 'stale', progress: 1, outputPath: '/m.mp4', updatedAt: '1' }],
    ['d', { localId: 'L', clipId: 'd', status: 'failed', progress: 0, outputPath: '', updatedAt: '1' }],
  ]);

  it('splits the clips into rendered and original and navigates within one', () => {
    const entries = clipEntries(bundle, states);
    expect(entries.map((e) => [e.id, e.collection, e.startSec, e.endSec])).toEqual([
      ['a', 'original', 1, 5], ['b', 'rendered', 0, 0], ['clip-003', 'original', 9, 9], ['d', 'original', 0, 0]]);
    const nav = clipNavigation(entries, 'clip-003')!;
    expect([nav.collection, nav.index, nav.total, nav.previous?.id, nav.next?.id]).toEqual(['original', 1, 3, 'a', 'd']);
    expect(clipNavigation(entries, 'zzz')).toBeNull();
    expect(titleLine(clipNavigation(entries, 'b'), 'b', '1:1')).toBe('Rendered · 1 of 1 · 1:1');
    expect(titleLine(null, 'zzz', '9:16')).toBe('Single clip · 9:16');
    expect(titleLine(null, null, '16:9')).toBe('Clip 1 · 16:9');
    expect(titleLine(null, null, 'weird')).toBe('Clip 1 · Original');
  });

  it('a clip in the render queue keeps its collection in the title line until its render settles', () => {
    const before = clipEntries(bundle, states);
    const line = (list: typeof before, id: string) => titleLine(clipNavigation(list, id), id, '9:16');
    const cases: Array<[string, string, string, string]> = [
      ['b', 'queued', 'Rendered · 1 of 1 · 9:16', 'a new version of a rendered clip'],
      ['b', 'rendering', 'Rendered · 1 of 1 · 9:16', 'while it renders'],
      ['a', 'rendering', 'Original · 1 of 3 · 9:16', 'a first render'],
      ['a', 'ready', 'Rendered · 1 of 2 · 9:16', 'a first render that finished'],
      ['b', 'failed', 'Original · 2 of 4 · 9:16', 'a failed render without a master'],
    ];
    for (const [id, status, want, name] of cases) {
      const next = new Map(states).set(id, { localId: 'L', clipId: id, status, progress: 0.5, outputPath: '/m.mp4', updatedAt: '2' });
      expect(line(clipEntries(bundle, next, before), id), name).toBe(want);
    }
  });

  it('merges render states of this project only', () => {
    const other = { localId: 'X', clipId: 'a', status: 'ready', progress: 1, updatedAt: '2' };
    expect(mergeRenderState(states, 'L', other)).toBe(states);
    expect(mergeRenderState(states, 'L', { ...other, localId: 'L' }).get('a')?.status).toBe('ready');
  });
});

describe('window shortcuts', () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean }> = {}) =>
    ({ key: k, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
  const input: TargetInfo = { tagName: 'INPUT', isContentEditable: false, role: null };
  const slider: TargetInfo = { tagName: 'DIV', isContentEditable: false, role: 'slider' };
  const body: TargetInfo = { tagName: 'BODY', isContentEditable: false, role: null };
  it.each([
    ['Ctrl+S in a caption field saves', key('s', { ctrlKey: true }), input, 'save'],
    ['Cmd+S saves', key('S', { metaKey: true }), body, 'save'],
    ['Ctrl+Z in a field is the field’s', key('z', { ctrlKey: true }), input, null],
    ['Ctrl+Z on the page undoes', key('z', { ctrlKey: true }), body, 'undo'],
    ['Ctrl+Shift+Z redoes', key('Z', { ctrlKey: true, shiftKey: true }), body, 'redo'],
    ['Space on the page plays', key(' '), body, 'toggle-play'],
    ['Space on a slider is the slider’s', key(' '), slider, null],
    ['Space in editable text types', key(' '), { tagName: 'DIV', isContentEditable: true, role: null }, null],
  ] as const)('%s', (_n, press, target, expected) => {
    expect(shortcutOf(press, target)).toBe(expected);
  });
});

describe('timeline ruler labels', () => {
  const labels = (durationMs: number, widthPx: number) => rulerTicks(durationMs, widthPx).map(shortTime);
  it.each<[string, number, number, string[]]>([
    ['an 8 s clip with room shows every second', 8000, 600,
      ['0:00', '0:01', '0:02', '0:03', '0:04', '0:05', '0:06', '0:07', '0:08']],
    ['a 9.5 s clip ends at its last whole second', 9500, 600,
      ['0:00', '0:01', '0:02', '0:03', '0:04', '0:05', '0:06', '0:07', '0:08', '0:09']],
    ['narrow: every other second', 8000, 200, ['0:00', '0:02', '0:04', '0:06', '0:08']],
    ['a minute on a wide ruler: every 5 s', 60_000, 600,
      ['0:00', '0:05', '0:10', '0:15', '0:20', '0:25', '0:30', '0:35', '0:40', '0:45', '0:50', '0:55', '1:00']],
  ])('%s', (_name, durationMs, widthPx, expected) => {
    expect(labels(durationMs, widthPx)).toEqual(expected);
  });
});

describe('keys typed into a text box before a click elsewhere', () => {
  const key = (k: string, over: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean }> = {}) =>
    ({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...over });
  it.each<[string, Draft, ReturnType<typeof key>, Draft | null]>([
    ['a letter at the caret', { text: 'Clutch elimina', caret: 14 }, key('t'), { text: 'Clutch eliminat', caret: 15 }],
    ['a space in the middle', { text: 'ClutchGG', caret: 6 }, key(' '), { text: 'Clutch GG', caret: 7 }],
    ['Backspace', { text: 'GGs', caret: 3 }, key('Backspace'), { text: 'GG', caret: 2 }],
    ['Backspace at the start', { text: 'GG', caret: 0 }, key('Backspace'), { text: 'GG', caret: 0 }],
    ['a shortcut is not typing', { text: 'GG', caret: 2 }, key('s', { ctrlKey: true }), null],
    ['nor is an arrow key', { text: 'GG', caret: 2 }, key('ArrowLeft'), null],
  ])('%s', (_name, draft, pressed, expected) => {
    expect(withLateKey(draft, pressed)).toEqual(expected);
  });
});
