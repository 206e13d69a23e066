// Types of ass.mjs for the editor's tests.
export function assFace(family: unknown, weight: unknown): { name: string; bold: 0 | -1; metrics: string };
