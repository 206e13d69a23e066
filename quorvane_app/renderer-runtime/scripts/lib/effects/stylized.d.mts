// Types of stylized.mjs for the editor's tests, which hold the editor's own
// functions to it.
export type FlamePhase = { phase: 'black' | 'flames'; u: number; fadeOut: number };
export function flameWipePhase(params: Record<string, unknown>, t: number): FlamePhase;
export const DRAW: Record<string, (g: unknown, c: unknown) => void>;
