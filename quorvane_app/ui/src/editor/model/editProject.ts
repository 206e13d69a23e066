// The edit project's life in the editor: a new project from a spec, merging a
// stored project with the clip's current spec, the normalisation applied on
// load, the preview copy with playable sources, the revision bump, and scene
// windows on the output timeline.
//
// Every function returns a new project and leaves its input untouched; the
// copies are deep and keep fields this module does not know.
import { normaliseCaptionTrack } from './captionStyles';
import type { EditProject, Segment, VideoSpec } from './videoSpec';

export const EDIT_PROJECT_SCHEMA_VERSION = '1.0';

const LAYOUT_TEMPLATES = new Set(['gameplay_focus', 'gameplay_facecam_pip', 'gameplay_facecam_stack']);

export function deepCopy<T>(value: T): T {
  return structuredClone(value);
}

/** ISO-8601 UTC with milliseconds. */
export function nowIso(now: Date = new Date()): string {
  return now.toISOString();
}

/** An editor-made id: prefix then the time in milliseconds in base 36. */
export function makeId(prefix: string, nowMs: number = Date.now()): string {
  return `${prefix}${nowMs.toString(36)}`;
}

const nonEmpty = (value: unknown): value is unknown[] => Array.isArray(value) && value.length > 0;

function withEmptyLists(spec: VideoSpec): VideoSpec {
  if (!Array.isArray(spec.transitions)) spec.transitions = [];
  if (!Array.isArray(spec.soundEffects)) spec.soundEffects = [];
  return spec;
}

export function newProject(spec: VideoSpec, now: Date = new Date()): EditProject {
  const at = nowIso(now);
  return { schemaVersion: EDIT_PROJECT_SCHEMA_VERSION, revision: 1, createdAt: at, updatedAt: at, spec: withEmptyLists(deepCopy(spec)) };
}

function captionItemCount(spec: VideoSpec): number {
  return (Array.isArray(spec.captions) ? spec.captions : []).reduce((n, t) => n + (Array.isArray(t?.items) ? t.items.length : 0), 0);
}

/**
 * The loader's first step: the stored project when it is usable, with the
 * parts it lost (sources, all captions, elements, the intro title) restored
 * from the current spec; else a new project from the current spec.
 */
export function mergeStoredProject(stored: unknown, current: VideoSpec, now: Date = new Date()): EditProject {
  const project = stored as Partial<EditProject> | null | undefined;
  if (!project || typeof project !== 'object' || !project.spec || typeof project.spec !== 'object'
    || project.schemaVersion !== EDIT_PROJECT_SCHEMA_VERSION) {
    return newProject(current, now);
  }
  const merged = deepCopy(project) as EditProject;
  const spec = merged.spec;
  if (!nonEmpty(spec.sourceMedia)) spec.sourceMedia = deepCopy(current.sourceMedia ?? []);
  if (captionItemCount(spec) === 0 && captionItemCount(current) > 0) spec.captions = deepCopy(current.captions);
  const currentElements = Array.isArray(current.elements) ? current.elements : [];
  if (!nonEmpty(spec.elements)) {
    if (currentElements.length > 0) spec.elements = deepCopy(currentElements);
  } else if (!spec.elements.some((e) => e?.type === 'intro_title')) {
    const intro = currentElements.find((e) => e?.type === 'intro_title');
    if (intro) spec.elements.push(deepCopy(intro));
  }
  withEmptyLists(spec);
  merged.revision = typeof project.revision === 'number' && Number.isFinite(project.revision) ? project.revision : 1;
  return merged;
}

/** The load-time clean-up; it is not a change and is saved only with the next one. */
export function normaliseOnLoad(project: EditProject): EditProject {
  const next = deepCopy(project);
  const spec = next.spec;
  spec.brand = { ...(spec.brand ?? {}), segmentHeaderEnabled: false } as VideoSpec['brand'];
  if (spec.music && spec.music.id === 'demo_beat') delete spec.music;
  spec.captions = (Array.isArray(spec.captions) ? spec.captions : []).map((track) => normaliseCaptionTrack(track));
  if (!LAYOUT_TEMPLATES.has(spec.templateId)) {
    const facecam = (Array.isArray(spec.segments) ? spec.segments : []).some((s) => s?.reframe?.secondaryRegion);
    spec.templateId = facecam ? 'gameplay_facecam_pip' : 'gameplay_focus';
    spec.templateVersion = '0.1.0';
  }
  return next;
}

/** Merge then normalise: what the editor holds after `load_edit_project`. */
export function loadEditProject(stored: unknown, current: VideoSpec, now: Date = new Date()): EditProject {
  return normaliseOnLoad(mergeStoredProject(stored, current, now));
}

const LOOPBACK_HTTP = /^http:\/\/127\.0\.0\.1(:\d+)?(\/|$)/i;

/** A source address the page can load: the loopback playback URL as is, a file path through the shell's asset URL. */
export function playableAddress(address: string, assetUrl: (path: string) => string): string {
  return LOOPBACK_HTTP.test(address) ? address : assetUrl(address);
}

/**
 * The spec the preview plays: every source points at the playable address
 * (the loopback playback URL as is, a file path through the shell's asset
 * URL). Never saved.
 */
export function previewSpec(
  spec: VideoSpec,
  playback: { playbackVideoUrl?: string | null; sourceVideoPath?: string | null },
  assetUrl: (path: string) => string,
): VideoSpec {
  const copy = deepCopy(spec);
  const address = playback.playbackVideoUrl || playback.sourceVideoPath || '';
  if (!address) return copy;
  const src = playableAddress(address, assetUrl);
  copy.sourceMedia = (Array.isArray(copy.sourceMedia) ? copy.sourceMedia : []).map((m) => ({ ...m, type: 'video', src }));
  return copy;
}

/** A committed change: the next revision, stamped now. */
export function bumpRevision(project: EditProject, now: Date = new Date()): EditProject {
  return { ...project, revision: project.revision + 1, updatedAt: nowIso(now) };
}

export type SceneWindow = { segment: Segment; index: number; startMs: number; endMs: number };

export function sceneWindows(spec: VideoSpec): SceneWindow[] {
  let at = 0;
  return (Array.isArray(spec.segments) ? spec.segments : []).map((segment, index) => {
    const startMs = at;
    at += segment.targetDurationMs;
    return { segment, index, startMs, endMs: at };
  });
}

export function totalDurationMs(spec: VideoSpec): number {
  return (Array.isArray(spec.segments) ? spec.segments : []).reduce((sum, s) => sum + s.targetDurationMs, 0);
}

/** The scene under output time t; the last scene also takes every time past its end. */
export function sceneAt(spec: VideoSpec, tMs: number): SceneWindow | undefined {
  const windows = sceneWindows(spec);
  return windows.find((w) => w.startMs <= tMs && tMs < w.endMs) ?? (windows.length && tMs >= windows[windows.length - 1].endMs
    ? windows[windows.length - 1]
    : undefined);
}
