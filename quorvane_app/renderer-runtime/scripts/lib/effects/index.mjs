// Overlay effects as the editor draws them, one table of drawing functions.
//
// A drawing function `(g, c) => void` paints one frame of one effect item on
// `g`, a 2D canvas context of the composition's size (c.w × c.h), cleared to
// transparent with the identity transform, in composition pixels. `c` holds
// what the editor's effect view computes: { item, t (frame within the item),
// d (its frames), fps, w, h, color, accent, power, p (the item's params) }.
// The item's opacity envelope and its blending (screen, or normal for the
// opaque kinds) are applied by the caller, not here.
import { DRAW as HUD } from './hud.mjs';
import { DRAW as STYLIZED } from './stylized.mjs';

export const DRAW = { ...HUD, ...STYLIZED };
