// Overlay effects drawn with the 2D canvas: target lock, kill caption, glitch
// text, RGB glitch, screen shake, replay badge, speed lines, kill impact snap,
// scope focus lock and speed rush lines. See index.mjs for the drawing rules.
export const DRAW = {};
