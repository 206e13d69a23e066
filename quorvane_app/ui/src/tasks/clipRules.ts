// Clip identity and score rules shared by every page that lists highlights,
// and which clips render on their own after an analysis.
import { userFailureText } from '../lib/errors';
import type { ArtifactBundle, ClipRenderState } from '../shared/records';

export type Highlight = { id?: unknown; score?: unknown; highlight_score?: unknown; [key: string]: unknown };

function listOf(value: unknown, key: string): Highlight[] {
  if (!value || typeof value !== 'object') return [];
  const list = (value as Record<string, unknown>)[key];
  return Array.isArray(list) ? (list as Highlight[]) : [];
}

export function bundleHighlights(bundle: ArtifactBundle | null | undefined): Highlight[] {
  const scripted = listOf(bundle?.highlightScript, 'highlights');
  return scripted.length ? scripted : listOf(bundle?.manifest, 'highlights');
}

export function clipIdOf(highlight: Highlight, index: number): string {
  const id = typeof highlight.id === 'string' ? highlight.id.trim() : highlight.id === undefined || highlight.id === null ? '' : String(highlight.id).trim();
  return id || `clip-${String(index + 1).padStart(3, '0')}`;
}

export function percentScore(highlight: Highlight): number {
  const raw = Number(highlight.score ?? highlight.highlight_score ?? 0) || 0;
  return Math.round(raw <= 1 ? raw * 100 : raw);
}

export function autoRenderSelection(highlights: readonly Highlight[], strategy: string | null | undefined): string[] {
  const ranked = highlights
    .map((h, index) => ({ id: clipIdOf(h, index), score: percentScore(h), index }))
    .sort((a, b) => b.score - a.score || a.index - b.index);
  if (strategy === 'all') return ranked.map((r) => r.id);
  if (strategy === 'quality') {
    const above = ranked.filter((r) => r.score > 90).length;
    return ranked.slice(0, Math.min(ranked.length, Math.max(3, above))).map((r) => r.id);
  }
  return ranked.slice(0, Math.ceil(ranked.length / 2)).map((r) => r.id);
}

// ---- Presentation rules of one clip (identity, times, titles, lifecycle) ----

export type EditingSegment = { [key: string]: unknown };
export type TimelineItem = { range: string; text: string };
export type Session = { start_sec: number; end_sec: number; reason: string };

const num = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

export function startSec(h: Highlight): number { return num(h.start_sec) ?? 0; }
export function endSec(h: Highlight): number { return num(h.end_sec) ?? startSec(h); }

export function timeText(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function bundleSegments(bundle: ArtifactBundle | null | undefined): EditingSegment[] {
  const scripted = listOf(bundle?.editingScript, 'segments');
  return scripted.length ? scripted : listOf(bundle?.manifest, 'editing_segments');
}

export function bundleSessions(bundle: ArtifactBundle | null | undefined): Session[] {
  const first = [listOf(bundle?.manifest, 'sessions'), listOf(bundle?.highlightScript, 'sessions')].find((l) => l.length) ?? [];
  // The whole-video stand-in of a recording without gameplay is no game session.
  return first.filter((s) => s.fallback_session !== true).map((s) => ({ start_sec: num(s.start_sec) ?? 0, end_sec: num(s.end_sec) ?? 0, reason: typeof s.reason === 'string' ? s.reason : '' }));
}

export function highlightKey(h: Highlight, index: number): string {
  if (h.id !== undefined && h.id !== null) return String(h.id);
  return `${num(h.start_sec) ?? 0}-${num(h.end_sec) ?? 0}-${index}`;
}

export function rawScore(h: Highlight): number {
  return Number(h.score ?? h.highlight_score ?? 0) || 0;
}

const TYPE_LABELS: Record<string, string> = {
  kill: 'Kill moment', team_fight: 'Team fight highlight', objective: 'Objective play', combat_payoff: 'Combat highlight',
  combat: 'Combat highlight', gameplay: 'Gameplay highlight', clutch: 'Clutch play', ace: 'Ace moment',
  setup: 'Opening segment', other: 'Highlight clip',
};

export function typeLabel(h: Highlight): string {
  const type = text(h.highlight_type);
  if (!type) return 'Highlight';
  return TYPE_LABELS[type] ?? type.replaceAll('_', ' ');
}

export function clipTitle(h: Highlight, index: number): string {
  const title = text(h.title);
  if (title) return title;
  const reason = text(h.reason);
  if (reason && reason.length <= 60) return reason;
  if (text(h.highlight_type)) return typeLabel(h);
  return `Highlight ${String(index + 1).padStart(3, '0')}`;
}

export function clipDescription(h: Highlight): string {
  const description = text(h.description);
  if (description) return description;
  const reason = text(h.reason);
  return reason ? `From ${timeText(startSec(h))} to ${timeText(endSec(h))}, ${reason}` : 'Highlight clip';
}

export function keyframeTime(h: Highlight): number {
  const s = Math.max(0, startSec(h));
  const d = Math.max(s, endSec(h)) - s;
  if (d === 0) return s;
  return s + Math.min(Math.max(0.05 * d, 0.15), 0.35, 0.5 * d);
}

export function timelineItems(h: Highlight): TimelineItem[] {
  const list = Array.isArray(h.timeline) ? (h.timeline as Record<string, unknown>[]) : [];
  const items: TimelineItem[] = [];
  for (const entry of list) {
    if (!entry || typeof entry !== 'object') continue;
    const itemText = [entry.event, entry.description, entry.text, entry.reason].map(text).find(Boolean);
    if (!itemText) continue;
    const start = num(entry.start_sec) ?? 0;
    const range = text(entry.time_range) || `${timeText(start)}-${timeText(num(entry.end_sec) ?? start)}`;
    items.push({ range, text: itemText });
  }
  return items;
}

export function captionText(h: Highlight, segment: EditingSegment | null): string {
  const body = text(segment?.text) || text(segment?.narration) || clipDescription(h);
  return `${body}\n#Quorvane #AIEditing #HighlightClips`;
}

export function hasMaster(state: ClipRenderState | null | undefined): boolean {
  return !!state && (state.status === 'ready' || state.status === 'stale') && text(state.outputPath) !== '';
}

export function segmentFor(h: Highlight, index: number, segments: readonly EditingSegment[]): EditingSegment | null {
  if (!segments.length) return null;
  if (h.id !== undefined && h.id !== null && h.id !== '') {
    const byId = segments.find((s) => s.highlight_id === h.id || s.highlightId === h.id || s.id === h.id);
    if (byId) return byId;
  }
  const hs = startSec(h), he = endSec(h);
  const segStart = (s: EditingSegment) => num(s.start_sec) ?? 0;
  const segEnd = (s: EditingSegment) => num(s.end_sec) ?? segStart(s);
  return segments.find((s) => Math.abs(segStart(s) - hs) < 0.25 && Math.abs(segEnd(s) - he) < 0.25)
    ?? segments.find((s) => segStart(s) < he && segEnd(s) > hs)
    ?? segments[index] ?? null;
}

export type ClipCollection = 'rendering' | 'rendered' | 'original';
export type ClipLifecycle = {
  collection: ClipCollection;
  status: 'original' | 'rendering' | 'queued' | 'needs-render' | 'rendered' | 'render-failed' | 'source-missing';
  label: string;
  description: string;
  progress: number;
  masterPath: string;
  previewSource: 'master' | 'source' | 'none';
  canPreview: boolean;
  canEdit: boolean;
  canRender: boolean;
  canPublish: boolean;
  canExportSource: boolean;
  canExportMaster: boolean;
  blockingReason: string | null;
};

export function clipLifecycle(
  state: ClipRenderState | null | undefined,
  flags: { sourceAvailable: boolean; localProject: boolean; editorAvailable: boolean },
): ClipLifecycle {
  const master = hasMaster(state);
  const masterPath = master ? text(state!.outputPath) : '';
  const ready = state?.status === 'ready' && master;
  const active = state?.status === 'queued' || state?.status === 'rendering';
  const source = flags.sourceAvailable;
  let status: ClipLifecycle['status'] = 'original';
  let label = 'Original';
  let description = 'Source range and edit plan are ready to render.';
  if (state?.status === 'rendering') {
    [status, label, description] = ['rendering', 'Rendering', 'Quorvane is creating the final master in the background.'];
  } else if (state?.status === 'queued') {
    [status, label, description] = ['queued', 'Queued', 'Waiting for the local renderer.'];
  } else if (state?.status === 'stale') {
    status = 'needs-render';
    [label, description] = master
      ? ['Edits ready to render', 'This clip has newer edits. Rerender to update its finished master.']
      : ['Needs render', text(state.error) || 'The edit changed or the previous master is unavailable.'];
  } else if (ready) {
    status = 'rendered';
    [label, description] = source
      ? ['Ready to publish', 'The current master is rendered and remains editable.']
      : ['Ready · source missing', 'The master is available, but its original source is missing.'];
  } else if (source) {
    if (state?.status === 'failed') {
      const error = text(state.error);
      [status, label, description] = ['render-failed', 'Render failed', (error && userFailureText(error)) || error || 'The last render did not complete.'];
    }
  } else {
    [status, label, description] = ['source-missing', 'Source missing', 'Reconnect the original recording to edit or render this clip.'];
  }
  const progress = num(state?.progress);
  return {
    collection: active ? 'rendering' : master ? 'rendered' : 'original',
    status, label, description,
    progress: progress === null ? 0 : Math.min(1, Math.max(0, progress)),
    masterPath,
    previewSource: master ? 'master' : source ? 'source' : 'none',
    canPreview: master || source,
    canEdit: source && flags.localProject && flags.editorAvailable,
    canRender: source && flags.localProject && !active && !ready,
    canPublish: ready,
    canExportSource: source,
    canExportMaster: ready,
    blockingReason: master ? null : source ? (active ? 'Rendering is already in progress.' : null) : 'Original recording is missing.',
  };
}

// ---- Suggested post copy of a clip ----

export type ShareCopy = { title: string; description: string; hashtags: string[]; source: 'ai' | 'fallback' };

export function shareCopyOf(h: Highlight, index: number, segment: EditingSegment | null): ShareCopy {
  const given = (h.share_copy && typeof h.share_copy === 'object' ? h.share_copy : {}) as Record<string, unknown>;
  let copy: ShareCopy;
  if (text(given.title) || text(given.description)) {
    copy = {
      title: text(given.title) || clipTitle(h, index),
      description: text(given.description) || clipDescription(h),
      hashtags: Array.isArray(given.hashtags) ? given.hashtags.map((t) => String(t)) : [],
      source: 'ai',
    };
  } else {
    const caption = captionText(h, segment).split('\n').filter((line) => !line.trim().startsWith('#Quorvane')).join('\n');
    copy = { title: clipTitle(h, index), description: caption.trim(), hashtags: ['#Quorvane', '#Gaming', '#Highlights'], source: 'fallback' };
  }
  const tags: string[] = [];
  for (const raw of copy.hashtags) {
    const trimmed = raw.trim();
    if (!trimmed) continue;
    const tag = trimmed.startsWith('#') ? trimmed : `#${trimmed}`;
    if (!tags.includes(tag)) tags.push(tag);
  }
  return { title: copy.title.trim().slice(0, 100), description: copy.description.trim().slice(0, 1000), hashtags: tags.slice(0, 8), source: copy.source };
}

export function shareCopyText(copy: ShareCopy): string {
  return [copy.title, copy.description, copy.hashtags.join(' ')].filter(Boolean).join('\n');
}
