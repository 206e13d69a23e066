// Types of the parts of shapes.mjs the editor draws its effects with.
/** The editor's settle: a soft spring carried through from → peak → to. */
export function settle(t: number, fps: number, from: number, peak: number, to: number): number;
