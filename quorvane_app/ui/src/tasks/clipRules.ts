// Clip identity and score rules shared by every page that lists highlights,
// and which clips render on their own after an analysis.
import type { ArtifactBundle } from '../shared/records';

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
