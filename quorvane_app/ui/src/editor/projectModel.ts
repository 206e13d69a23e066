// How the editor turns a load answer into the project it holds, the project
// of demo mode, and the preview's copy of the spec (its source media pointed
// at the playback address, never saved).
import { assetUrl } from '../bridge/shell';
import type { LoadAnswer } from './session';
import type { EditProject, VideoSpec } from './specTypes';

export function newProject(spec: VideoSpec, now: Date): EditProject {
  const copy = structuredClone(spec);
  copy.transitions ??= [];
  copy.soundEffects ??= [];
  const at = now.toISOString();
  return { schemaVersion: '1.0', revision: 1, createdAt: at, updatedAt: at, spec: copy };
}

// A stored project wins when it is of this form; the current spec fills in
// what the stored one lost (source media, all captions, the intro title).
export function projectFromAnswer(answer: LoadAnswer, now: Date): EditProject {
  const current = (answer.videoSpec ?? {}) as VideoSpec;
  const stored = answer.editProject as Partial<EditProject> | null | undefined;
  if (!stored || typeof stored !== 'object' || !stored.spec || stored.schemaVersion !== '1.0') return newProject(current, now);
  const spec = structuredClone(stored.spec) as VideoSpec;
  if (!Array.isArray(spec.sourceMedia) || !spec.sourceMedia.length) spec.sourceMedia = structuredClone(current.sourceMedia ?? []);
  const count = (s: VideoSpec) => (s.captions ?? []).reduce((n, t) => n + (t.items?.length ?? 0), 0);
  if (count(spec) === 0 && count(current) > 0) spec.captions = structuredClone(current.captions);
  const intro = (current.elements ?? []).find((e) => e.type === 'intro_title');
  if (!spec.elements?.length && current.elements?.length) spec.elements = structuredClone(current.elements);
  else if (intro && !(spec.elements ?? []).some((e) => e.type === 'intro_title')) spec.elements = [...(spec.elements ?? []), structuredClone(intro)];
  spec.transitions ??= [];
  spec.soundEffects ??= [];
  spec.captions ??= [];
  const revision = typeof stored.revision === 'number' && Number.isFinite(stored.revision) ? stored.revision : 1;
  return { ...(stored as EditProject), revision, spec };
}

export function previewSpec(spec: VideoSpec, address: string): VideoSpec {
  if (!address) return spec;
  const src = /^http:\/\/127\.0\.0\.1(:\d+)?\//.test(address) ? address : assetUrl(address);
  return { ...spec, sourceMedia: spec.sourceMedia.map((m) => ({ ...m, type: 'video', src })) };
}

const palette = { primary: '#38BDF8', secondary: '#A78BFA', accent: '#FACC15', danger: '#F43F5E' };

export function demoProject(now: Date): EditProject {
  const scene = (id: string, type: string, title: string, from: number, to: number) => ({
    id, type, sourceMediaId: 'demo-feed', sourceStartMs: from, sourceEndMs: to, targetDurationMs: to - from, intensity: 4, title, subtitle: '',
    palette, markers: [], effects: [],
    reframe: { primaryRegion: { x: 0, y: 0, width: 1, height: 1 }, secondaryRegion: { x: 0.72, y: 0.06, width: 0.24, height: 0.26 } },
  });
  return newProject({
    schemaVersion: '1.0', projectId: 'demo', renderId: 'demo', title: 'Ranked Clutch Auto Cut', format: '9:16', fps: 30,
    templateId: 'gameplay_focus', templateVersion: '0.1.0', stylePackId: 'neon_ranked',
    sourceMedia: [{ id: 'demo-feed', type: 'synthetic-gameplay', label: 'Ranked match demo feed', width: 1920, height: 1080, durationMs: 18000 }],
    segments: [
      scene('scene-1', 'combat_payoff', 'Team wipe in 3 seconds', 0, 3000),
      scene('scene-2', 'double_elimination', 'DOUBLE ELIMINATION', 3000, 7000),
      scene('scene-3', 'reaction_quote', 'Streamer meltdown reaction', 7000, 11000),
      scene('scene-4', 'clutch_moment', '1 HP CLUTCH', 11000, 15000),
    ],
    captions: [{ id: 'main-captions', language: 'zh-CN', enabled: true, overrides: {}, items: [] }],
    elements: [],
    brand: { creatorName: 'AUTO HIGHLIGHT', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '#38BDF8', accent: '#FACC15', text: '#F8FAFC' } },
  }, now);
}
