// Types of captionCatalog.mjs for the editor, whose catalog takes its presets'
// parameters from it and resolves track styles through it.
export type RuntimeTemplate = { id: string; version: string; rendererKey: string; status: string; defaultPresetId: string;
  presets: Record<string, Record<string, unknown>> };
export const CAPTION_TEMPLATES: RuntimeTemplate[];
export const LEGACY_STYLE_MAP: Record<string, { templateId: string; presetId: string }>;
export function resolveCaptionStyle(style: Record<string, unknown>): {
  templateId: string; templateVersion: string; presetId: string; params: Record<string, unknown>;
};
