// Types of ass.mjs for the editor's tests and the caption drawing.
export function assFace(family: unknown, weight: unknown): { name: string; bold: 0 | -1; metrics: string };
export const FACE_METRICS: Record<string, [number, number]>;
