import { describe, expect, it } from 'vitest';
import { testSegment, testSpec } from '../../test/editSpec';
import {
  bumpRevision, loadEditProject, makeId, mergeStoredProject, newProject, normaliseOnLoad, previewSpec, sceneAt, sceneWindows, totalDurationMs,
} from './editProject';
import { compileTimeline } from './compileTimeline';
import { openDemoProject } from './demoProject';
import type { EditProject, VideoSpec } from './videoSpec';

const now = new Date('2026-03-04T05:06:07.089Z');
const current = testSpec({
  captions: [{ id: 'main', items: [{ text: 'from the spec', startMs: 0, endMs: 900 }] }],
  elements: [
    { id: 'intro-title', type: 'intro_title', enabled: true, text: 'HELLO', startMs: 0, endMs: 2000 },
    { id: 'text-1', type: 'text', enabled: true, text: 'x', startMs: 0, endMs: 100 },
  ],
});
const stored = (spec: Partial<VideoSpec>, over: Partial<EditProject> = {}): EditProject => ({
  schemaVersion: '1.0', revision: 7, createdAt: 'c', updatedAt: 'u', spec: { ...testSpec(), ...spec }, ...over,
});

describe('new and merged projects', () => {
  it('a new project is a deep copy with empty lists added', () => {
    const spec = testSpec({ future: { nested: [1] } });
    delete spec.transitions;
    delete spec.soundEffects;
    const project = newProject(spec, now);
    expect(project).toMatchObject({ schemaVersion: '1.0', revision: 1, createdAt: '2026-03-04T05:06:07.089Z', updatedAt: '2026-03-04T05:06:07.089Z' });
    expect([project.spec.transitions, project.spec.soundEffects, project.spec.future]).toEqual([[], [], { nested: [1] }]);
    expect(project.spec.future).not.toBe(spec.future);
    expect(spec.transitions).toBeUndefined();
  });

  it.each([
    ['absent', null],
    ['without spec', { schemaVersion: '1.0', revision: 4 }],
    ['schemaVersion 2.0', stored({}, { schemaVersion: '2.0' })],
  ])('a stored project %s starts a new project from the current spec', (_name, input) => {
    const project = mergeStoredProject(input, current, now);
    expect([project.revision, project.spec.captions[0].items[0].text]).toEqual([1, 'from the spec']);
  });

  it('restores what the stored project lost and keeps what it has', () => {
    const project = mergeStoredProject(stored({
      sourceMedia: [], captions: [{ id: 'main', items: [] }],
      elements: [{ id: 'text-9', type: 'text', enabled: true, text: 'mine', startMs: 0, endMs: 100 }],
      transitions: undefined, unknownField: 'kept',
    }, { revision: 7, extra: true }), current, now);
    expect(project.spec.sourceMedia).toEqual(current.sourceMedia);
    expect(project.spec.captions).toEqual(current.captions);
    expect(project.spec.elements!.map((e) => e.id)).toEqual(['text-9', 'intro-title']);
    expect([project.spec.transitions, project.revision, project.extra, project.spec.unknownField]).toEqual([[], 7, true, 'kept']);

    const noElements = mergeStoredProject(stored({ elements: undefined }, { revision: Number.NaN }), current, now);
    expect([noElements.spec.elements!.length, noElements.revision]).toEqual([2, 1]);
  });
});

describe('normalisation on load', () => {
  it('drops the demo beat, turns headers off and rewrites legacy caption styles', () => {
    const project = loadEditProject(stored({
      music: { id: 'demo_beat', src: 'audio/demo-beat.wav', volume: 0.42 },
      brand: { ...testSpec().brand, segmentHeaderEnabled: true },
      captions: [{
        id: 'main', styleId: 'karaoke_neon', params: { fontSize: 50, textColor: '#111111' }, overrides: { fontSize: 60 },
        items: [{ text: 'hi', startMs: 0, endMs: 500, styleId: 'meme_split_callout', params: { a: 1 }, overrides: { a: 2, b: 3 } }],
      }],
    }), current, now);
    const track = project.spec.captions[0];
    expect([project.spec.music, project.spec.brand.segmentHeaderEnabled]).toEqual([undefined, false]);
    expect(track).toEqual({
      id: 'main', templateId: 'typewriter', templateVersion: '1.0.0', presetId: 'clean-type', overrides: { fontSize: 60, textColor: '#111111' },
      items: [{ text: 'hi', startMs: 0, endMs: 500, overrides: { a: 2, b: 3 } }],
    });
    // Other music survives.
    const music = { id: 'song', src: 's.mp3', volume: 0.5 };
    expect(normaliseOnLoad(stored({ music })).spec.music).toEqual(music);
  });

  it('opens a stored spec with its optional parts missing', () => {
    const bare = { schemaVersion: '1.0', revision: 2, spec: { templateId: 'gameplay_focus', segments: [{ id: 'a', targetDurationMs: 1000 }] } };
    const project = loadEditProject(bare, testSpec({ elements: undefined }), now);
    expect([project.revision, project.spec.captions, project.spec.transitions, project.spec.brand.segmentHeaderEnabled, project.spec.sourceMedia.length])
      .toEqual([2, [], [], false, 1]);
  });

  it('a track naming something the catalog lacks still opens with a known preset', () => {
    const project = normaliseOnLoad(stored({ captions: [{ id: 'c', templateId: 'gone', items: [] }] }));
    expect(project.spec.captions[0]).toMatchObject({ templateId: 'zivudorarizo-popular', presetId: 'popular-01-hook-bubble' });
  });

  it.each([
    ['game_highlight_montage', true, 'gameplay_facecam_pip', '0.1.0'],
    ['game_highlight_montage', false, 'gameplay_focus', '0.1.0'],
    ['gameplay_facecam_stack', true, 'gameplay_facecam_stack', '9.9'],
  ])('layout template %s (facecam %s) becomes %s', (templateId, facecam, want, version) => {
    const segments = [testSegment('a', facecam ? { reframe: { secondaryRegion: { x: 0.7, y: 0, width: 0.2, height: 0.2 } } } : {})];
    const spec = normaliseOnLoad(stored({ templateId, templateVersion: '9.9', segments })).spec;
    expect([spec.templateId, spec.templateVersion]).toEqual([want, version]);
  });
});

describe('preview copy, revisions and scene windows', () => {
  const asset = (p: string) => `asset://localhost/${encodeURIComponent(p)}`;
  it.each([
    ['loopback playback URL', { playbackVideoUrl: 'http://127.0.0.1:4321/media/t', sourceVideoPath: '/v.mp4' }, 'http://127.0.0.1:4321/media/t'],
    ['file path', { playbackVideoUrl: '', sourceVideoPath: '/videos/a b.mp4' }, 'asset://localhost/%2Fvideos%2Fa%20b.mp4'],
    ['remote http address', { playbackVideoUrl: 'http://example.com/v.mp4' }, 'asset://localhost/http%3A%2F%2Fexample.com%2Fv.mp4'],
    ['look-alike host', { playbackVideoUrl: 'http://127.0.0.1.evil.com/v' }, 'asset://localhost/http%3A%2F%2F127.0.0.1.evil.com%2Fv'],
  ])('%s', (_name, playback, src) => {
    const spec = testSpec({ sourceMedia: [{ id: 'src', type: 'synthetic-gameplay', width: 1, height: 1, durationMs: 1 }] });
    const preview = previewSpec(spec, playback, asset);
    expect(preview.sourceMedia[0]).toMatchObject({ type: 'video', src });
    expect(spec.sourceMedia[0].src).toBeUndefined();
  });

  it('keeps the sources when no address is known', () => {
    expect(previewSpec(testSpec(), {}, (p) => p).sourceMedia[0].src).toBeUndefined();
  });

  it('bumps revisions, makes ids and finds scenes by time', () => {
    const bumped = bumpRevision(newProject(testSpec(), now), new Date('2026-03-04T05:06:08.000Z'));
    expect([bumped.revision, bumped.updatedAt]).toEqual([2, '2026-03-04T05:06:08.000Z']);
    expect(makeId('caption-', 1_700_000_000_000)).toBe('caption-loyw3v28');
    const spec = testSpec();
    expect(sceneWindows(spec).map((w) => [w.segment.id, w.startMs, w.endMs])).toEqual([['s1', 0, 3000], ['s2', 3000, 7000]]);
    expect(totalDurationMs(spec)).toBe(7000);
    expect([0, 2999, 3000, 7000, 99_999].map((t) => sceneAt(spec, t)?.segment.id)).toEqual(['s1', 's1', 's2', 's2', 's2']);
    expect(sceneAt(testSpec({ segments: [] }), 0)).toBeUndefined();
  });
});

describe('demo project', () => {
  it('opens normalised, on the default preset, with facecam regions, and compiles', () => {
    const project = openDemoProject(now);
    const spec = project.spec;
    expect([spec.title, spec.music, spec.templateId, spec.captions[0].presetId, spec.captions[0].overrides]).toEqual(
      ['Ranked Clutch Auto Cut', undefined, 'gameplay_focus', 'popular-01-hook-bubble', {}]);
    expect(spec.captions[0].items).toHaveLength(11);
    expect(spec.captions[0].items.some((i) => 'styleId' in i || 'overrides' in i)).toBe(false);
    expect(spec.segments.map((s) => s.reframe?.secondaryRegion)).toEqual(Array(4).fill({ x: 0.72, y: 0.06, width: 0.24, height: 0.26 }));
    const timeline = compileTimeline(spec);
    expect([timeline.durationFrames, timeline.tracks[0].items.map((i) => i.kind)]).toEqual([450, Array(4).fill('synthetic_segment')]);
    expect(timeline.tracks[2].items.find((i) => i.id === 'fx-freeze')).toMatchObject({ effectType: 'replay_badge', label: 'FREEZE FRAME' });
  });
});
