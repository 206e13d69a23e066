// Types of layout.mjs for the editor, which lays out its scenes with it.
export type Box = { x: number; y: number; width: number; height: number };
export type RenderLayer = { role: string; rect: Box; fit: 'cover' | 'contain'; mask: 'rect' | 'rounded' | 'circle'; borderRadius: number;
  borderWidth: number; z: number; region: Box; order: number };
export const LAYOUT_PRESETS: Record<string, unknown[]>;
export function normaliseLayoutId(id: unknown): string;
export function clampRect(box: Partial<Box> | undefined): Box;
export function presetLayers(reframe: unknown, layout: string): RenderLayer[];
export function sceneFrames(reframe: unknown, layoutId?: string): { layout: string; frames: RenderLayer[];
  focus: { x: number; y: number; zoom: number }; blurred: boolean; brightness: number; fromStored: boolean };
export function cropBox(region: Box, focusX: number, focusY: number, zoom: number, sourceWidth: number, sourceHeight: number, width: number,
  height: number): Box;
