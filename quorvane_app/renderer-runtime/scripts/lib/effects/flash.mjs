// Overlay effects of light: the white flash, the bloom flash with its ring,
// and the impact zoom's rays and ring. See draw.mjs for the drawing rules.
import { cssRing, fillRadial, interpolate, num, rays, withUsableColors } from './shapes.mjs';

// radial-gradient(circle at (cx, cy), #FFFFFF 0%, colour at `mid`, transparent at `end`) over the whole frame.
const whiteBloom = (g, c, cx, cy, mid, end) =>
  fillRadial(g, 0, 0, c.w, c.h, cx * c.w, cy * c.h, [['#FFFFFF', 0], [c.color, mid], ['transparent', end]], { circle: true });

export const DRAW = withUsableColors({
  flash_white: (g, c) => whiteBloom(g, c, 0.5, 0.44, 0.34, 0.72),
  white_flash_bloom: (g, c) => {
    whiteBloom(g, c, 0.5, 0.45, 0.4, 0.75);
    cssRing(g, c, { cx: 0.5, cy: 0.45, size: 360, border: 12, color: c.color, scale: interpolate(c.t, [0, c.d], [0.28, num(c.p.ringScale, 2.2)]) });
  },
  impact_zoom_blur: (g, c) => {
    rays(g, c, { count: Math.max(1, Math.round(num(c.p.rayCount, 32))), cx: 0.5, cy: 0.45, length: c.h * 0.7 });
    cssRing(g, c, { cx: 0.5, cy: 0.45, size: 220 + (540 * num(c.p.ringScale, 1) * c.t) / Math.max(1, c.d), border: 10, color: c.color });
  },
});
