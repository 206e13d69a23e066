// A small video spec for the model's tests: two scenes of one source, one
// caption track, no extras. Tests change what they need on a copy.
import type { Segment, VideoSpec } from '../editor/model/videoSpec';

export function testSegment(id: string, over: Partial<Segment> = {}): Segment {
  return {
    id, type: 'combat_payoff', sourceMediaId: 'src', sourceStartMs: 0, sourceEndMs: 3000, targetDurationMs: 3000, intensity: 3,
    title: `Scene ${id}`, subtitle: '', palette: { primary: '#111111', secondary: '#222222', accent: '#333333', danger: '#444444' },
    markers: [], effects: [], ...over,
  };
}

export function testSpec(over: Partial<VideoSpec> = {}): VideoSpec {
  return {
    schemaVersion: '1.0', projectId: 'p1', renderId: 'r1', title: 'Test clip', format: '9:16', fps: 30,
    templateId: 'gameplay_focus', templateVersion: '0.1.0',
    sourceMedia: [{ id: 'src', type: 'video', label: 'Match', width: 1920, height: 1080, durationMs: 60_000 }],
    segments: [
      testSegment('s1', { sourceStartMs: 0, sourceEndMs: 3000, targetDurationMs: 3000 }),
      testSegment('s2', { sourceStartMs: 10_000, sourceEndMs: 14_000, targetDurationMs: 4000 }),
    ],
    captions: [{ id: 'main', language: 'en', enabled: true, templateId: 'zivudorarizo-popular', templateVersion: '1.0.0',
      presetId: 'popular-01-hook-bubble', overrides: {}, items: [] }],
    elements: [],
    transitions: [],
    soundEffects: [],
    brand: { creatorName: 'Me', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '#000000', accent: '#111111', text: '#FFFFFF' } },
    ...over,
  };
}
