// Caption style resolution: which template and preset a track (or a legacy
// item) uses and the one merged parameter set it is drawn with, by the
// renderer's own resolution. The errors are the texts the preview's failure
// view shows.
import { resolveCaptionStyle as resolveRuntimeStyle } from '../../../../renderer-runtime/scripts/lib/captionCatalog.mjs';
import {
  CAPTION_CATALOG, DEFAULT_PRESET, RESOLVABLE_PRESETS, findTemplate, type CaptionTemplate, type FlatPreset,
} from './captionCatalog';
import type { CaptionParams, CaptionTrack } from './videoSpec';

export type TrackStyle = {
  templateId?: string;
  templateVersion?: string;
  presetId?: string;
  styleId?: string;
  params?: CaptionParams;
  overrides?: CaptionParams;
};

export type ResolvedStyle = { template: CaptionTemplate; preset: FlatPreset; params: Record<string, unknown> };

const named = (value: unknown): value is string => typeof value === 'string' && value !== '';
const paramsOf = (value: unknown): CaptionParams => (value && typeof value === 'object' && !Array.isArray(value) ? (value as CaptionParams) : {});

function legacyEntry(styleId: unknown) {
  return named(styleId) && Object.hasOwn(CAPTION_CATALOG.legacyStyleMap, styleId) ? CAPTION_CATALOG.legacyStyleMap[styleId] : undefined;
}

/** Template, preset and merged parameters (preset, then the track's params, then its overrides), as the renderer resolves them. Throws its texts. */
export function resolveCaptionStyle(style: TrackStyle): ResolvedStyle {
  const { templateId, presetId, params } = resolveRuntimeStyle(style);
  const template = findTemplate(templateId);
  const preset = RESOLVABLE_PRESETS.find((p) => p.templateId === templateId && p.id === presetId);
  if (!template || !preset) throw new Error(`Caption template ${templateId} has no published preset`);
  return { template, preset, params };
}

/** The preset the interface shows as selected; never fails. */
export function presetForInterface(style: TrackStyle | null | undefined): FlatPreset | undefined {
  if (!style) return DEFAULT_PRESET;
  if (named(style.presetId)) {
    const match = RESOLVABLE_PRESETS.find(
      (p) => p.id === style.presetId && (!named(style.templateId) || p.templateId === style.templateId),
    );
    if (match) return match;
  }
  const legacy = legacyEntry(style.styleId);
  if (legacy) {
    const match = RESOLVABLE_PRESETS.find((p) => p.templateId === legacy.templateId && p.id === legacy.presetId);
    if (match) return match;
  }
  if (named(style.styleId)) {
    const match = RESOLVABLE_PRESETS.find((p) => p.rendererKey === style.styleId);
    if (match) return match;
  }
  return DEFAULT_PRESET;
}

function withoutLegacy<T extends { styleId?: unknown; params?: unknown; overrides?: unknown }>(record: T): T {
  const { styleId: _styleId, params, ...rest } = record;
  return { ...rest, overrides: { ...paramsOf(params), ...paramsOf(record.overrides) } } as T;
}

/**
 * The template/preset form of a track: template, version and preset set from
 * its resolution, legacy params folded into overrides (overrides win), and
 * the same fold on every item. A track naming something the catalog lacks
 * falls back to the preset the interface would show, so a stored project
 * always opens.
 */
export function normaliseCaptionTrack(track: CaptionTrack): CaptionTrack {
  let preset: FlatPreset | undefined;
  try {
    preset = resolveCaptionStyle(track).preset;
  } catch {
    preset = presetForInterface({ styleId: track.styleId }) ?? presetForInterface(null);
  }
  const next = withoutLegacy(track);
  if (preset) {
    next.templateId = preset.templateId;
    next.templateVersion = preset.templateVersion;
    next.presetId = preset.id;
  }
  next.items = Array.isArray(track.items) ? track.items.map((item) => withoutLegacy(item)) : [];
  return next;
}
