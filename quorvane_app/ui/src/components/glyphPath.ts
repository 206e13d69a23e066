// One path for an icon's shapes (paths, lines, polylines, rounded rectangles
// and circles in a 24-unit box): stroked, its subpaths draw what the separate
// shapes draw.
export type IconShape = [string, Record<string, string>];

const NUMBER = String.raw`-?(?:\d+(?:\.\d*)?|\.\d+)`;
const FIRST_MOVE = new RegExp(String.raw`^\s*m\s*(${NUMBER})[\s,]*(${NUMBER})\s*`);

// A path's own opening "m" is absolute and the pairs after it relative
// lines; placed after other subpaths it must say so.
function ownPath(d: string): string {
  const move = FIRST_MOVE.exec(d);
  if (!move) return d.trim();
  const rest = d.slice(move[0].length);
  return `M${move[1]} ${move[2]}${/^[-.\d]/.test(rest) ? 'l' : ''}${rest}`;
}

export function glyphPath(shapes: readonly IconShape[]): string {
  return shapes.map(([tag, a]) => {
    const n = (key: string) => Number(a[key] ?? 0);
    if (tag === 'path') return ownPath(a.d);
    if (tag === 'line') return `M${n('x1')} ${n('y1')}L${n('x2')} ${n('y2')}`;
    if (tag === 'polyline' || tag === 'polygon') {
      return `M${a.points.trim()}${tag === 'polygon' ? 'z' : ''}`;
    }
    if (tag === 'circle') {
      const [cx, cy, r] = [n('cx'), n('cy'), n('r')];
      return `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
    }
    if (tag === 'rect') {
      const [x, y, w, h, r] = [n('x'), n('y'), n('width'), n('height'), n('rx')];
      if (!r) return `M${x} ${y}h${w}v${h}h${-w}z`;
      const [sw, sh] = [w - 2 * r, h - 2 * r];
      return `M${x + r} ${y}h${sw}a${r} ${r} 0 0 1 ${r} ${r}v${sh}a${r} ${r} 0 0 1 ${-r} ${r}h${-sw}a${r} ${r} 0 0 1 ${-r} ${-r}v${-sh}a${r} ${r} 0 0 1 ${r} ${-r}z`;
    }
    throw new Error(`no path for the shape ${tag}`);
  }).join('');
}
