// A glyph of the table as React's svg element (the library drawn before React
// starts builds the same svg from the table).
import { GLYPHS, type GlyphName } from './glyphs';

export function Glyph({ name, size, className }: { name: GlyphName; size: 12 | 14 | 16 | 18 | 22; className?: string }) {
  return (
    <svg xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor"
      strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" className={className ? `glyph ${className}` : 'glyph'} aria-hidden>
      <path d={GLYPHS[name][1]} />
    </svg>
  );
}
