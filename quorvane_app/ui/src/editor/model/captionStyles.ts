// Caption style resolution: which template and preset a track (or a legacy
// item) uses and the one merged parameter set it is drawn with. The errors
// are the texts the preview's failure view shows.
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

function presetsOf(template: CaptionTemplate): FlatPreset[] {
  return RESOLVABLE_PRESETS.filter((p) => p.templateId === template.id);
}

function pickTemplate(style: TrackStyle): CaptionTemplate {
  if (named(style.templateId)) {
    const template = findTemplate(style.templateId);
    if (!template) throw new Error(`CAPTION_TEMPLATE_NOT_FOUND: ${style.templateId}`);
    if (named(style.templateVersion) && style.templateVersion !== template.version) {
      throw new Error(`CAPTION_TEMPLATE_VERSION_UNSUPPORTED: ${template.id}@${style.templateVersion}`);
    }
    return template;
  }
  const byPreset = named(style.presetId) ? RESOLVABLE_PRESETS.find((p) => p.id === style.presetId) : undefined;
  const templateId = byPreset?.templateId ?? legacyEntry(style.styleId)?.templateId ?? DEFAULT_PRESET?.templateId;
  const template = templateId === undefined ? undefined : findTemplate(templateId);
  if (!template) throw new Error('Caption catalog has no published template');
  return template;
}

function pickPreset(template: CaptionTemplate, style: TrackStyle): FlatPreset {
  const presets = presetsOf(template);
  if (named(style.presetId)) {
    const preset = presets.find((p) => p.id === style.presetId);
    if (!preset) throw new Error(`CAPTION_PRESET_NOT_FOUND: ${template.id}/${style.presetId}`);
    return preset;
  }
  const legacy = legacyEntry(style.styleId);
  const preset =
    (legacy && presets.find((p) => p.id === legacy.presetId)) ||
    presets.find((p) => p.id === template.defaultPresetId) ||
    presets[0];
  if (!preset) throw new Error(`Caption template ${template.id} has no published preset`);
  return preset;
}

/** Template, preset and merged parameters (preset, then the track's params, then its overrides). Throws the texts above. */
export function resolveCaptionStyle(style: TrackStyle): ResolvedStyle {
  const template = pickTemplate(style);
  const preset = pickPreset(template, style);
  return { template, preset, params: { ...preset.params, ...paramsOf(style.params), ...paramsOf(style.overrides) } };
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
