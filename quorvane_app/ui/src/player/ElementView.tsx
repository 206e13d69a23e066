// Overlay elements of the edit (text, logo and media images) and the HUD
// overlay. Each is a pure function of its item and the frame within it. The
// intro title is drawn with the captions, by the renderer's caption drawing.
import type { CSSProperties } from 'react';
import { ENTRY_SPRING } from '../../../renderer-runtime/scripts/lib/timing.mjs';
import { fontStack } from '../editor/captions/typography';
import type { EditorElement, ElementStyle } from '../editor/model';
import { interpolate, spring } from './animation';
import { useCompositionConfig, useCurrentFrame } from './context';
import { fill } from './Sequence';

function textShadow(style: ElementStyle): string | undefined {
  const parts: string[] = [];
  if (style.depth === '3d') {
    parts.push(`3px 3px 0 ${style.strokeColor ?? '#020617'}`, '6px 6px 0 rgba(2,6,23,0.84)', '10px 14px 28px rgba(2,6,23,0.7)');
  }
  const s = style.shadow;
  if (s?.enabled) parts.push(`${s.x ?? 0}px ${s.y ?? 0}px ${s.blur ?? 0}px ${s.color ?? 'rgba(2,6,23,0.7)'}`);
  return parts.length ? parts.join(', ') : undefined;
}

const INTER_STACK = '"Inter Variable", Inter, Arial, sans-serif';

// "Impact" is drawn with the shipped Anton first, as the render draws it.
function familyStack(family: string | undefined, fallbackFamily: string): string {
  if (family === 'Impact') return fontStack('Impact');
  return family ? `"${family}", ${fallbackFamily}` : fallbackFamily;
}

export function textStyle(style: ElementStyle | undefined, fallbackFamily: string): CSSProperties {
  const s = style ?? {};
  return {
    fontFamily: familyStack(s.fontFamily, fallbackFamily),
    // A face of one weight (Anton) is drawn as it is, never thickened: the
    // render has no such bold either.
    fontSynthesis: 'style',
    color: s.color ?? '#FFFFFF',
    fontSize: s.fontSize ?? 64,
    fontWeight: s.fontWeight ?? 800,
    fontStyle: s.italic ? 'italic' : 'normal',
    textDecoration: s.underline ? 'underline' : 'none',
    textTransform: s.uppercase ? 'uppercase' : 'none',
    WebkitTextStroke: s.strokeWidth ? `${s.strokeWidth}px ${s.strokeColor ?? '#020617'}` : undefined,
    paintOrder: 'stroke fill',
    textShadow: textShadow(s),
    whiteSpace: 'pre-wrap',
  };
}

function TextLayer({ element, s, a }: { element: EditorElement; s: number; a: number }) {
  const { width, height } = useCompositionConfig();
  const style = element.style ?? {};
  const plate = style.background?.enabled || style.preset === 'plate';
  return (
    <div style={{ position: 'absolute', left: (element.position?.x ?? 0.08) * width, top: (element.position?.y ?? 0.7) * height,
      maxWidth: '84%', textAlign: 'left', lineHeight: 1.12, opacity: a, transformOrigin: '0 0',
      transform: `translateY(${(1 - s) * 28}px) scale(${0.94 + 0.06 * s})`,
      ...(plate ? { padding: '10px 16px', borderRadius: 8, background: style.background?.color ?? 'rgba(2, 6, 23, 0.78)' } : null),
      ...textStyle(style, INTER_STACK) }}>
      {element.text ?? ''}
    </div>
  );
}

function ImageLayer({ element, s, a }: { element: EditorElement; s: number; a: number }) {
  const { width, height } = useCompositionConfig();
  const media = element.media;
  if (!media?.src) return null;
  const logo = element.type === 'logo';
  const size = element.size ?? (logo ? { width: 0.2, height: 0.1 } : { width: 0.42, height: 0.3 });
  const opacity = (media.opacity ?? 1) * (logo ? 1 : a);
  const cover = media.fit === 'cover';
  return (
    <img src={media.src} alt="" draggable={false} style={{
      position: 'absolute', left: (element.position?.x ?? 0.05) * width, top: (element.position?.y ?? 0.05) * height,
      width: size.width * width, height: size.height * height, objectFit: cover ? 'cover' : 'contain',
      objectPosition: cover ? 'center' : 'left top', borderRadius: media.borderRadius ?? 0, opacity,
      transform: logo ? undefined : `translateY(${(1 - s) * 20}px) scale(${0.94 + 0.06 * s})`,
    }} />
  );
}

export function ElementView({ element }: { element: EditorElement }) {
  const { fps } = useCompositionConfig();
  const frame = useCurrentFrame();
  const s = spring({ frame, fps, config: ENTRY_SPRING });
  const a = interpolate(frame, [0, 5], [0, 1]);
  let body = null;
  if (element.type === 'text') body = <TextLayer element={element} s={s} a={a} />;
  else if (element.type === 'logo' || element.type === 'media') body = <ImageLayer element={element} s={s} a={a} />;
  return <div style={fill} data-element={element.id}>{body}</div>;
}

export function HudOverlay() {
  const { durationFrames } = useCompositionConfig();
  const frame = useCurrentFrame();
  const progress = durationFrames > 1 ? Math.min(1, Math.max(0, frame / (durationFrames - 1))) : 1;
  const label: CSSProperties = { position: 'absolute', bottom: 36, fontSize: 22, fontWeight: 900, letterSpacing: 2,
    fontFamily: '"Inter Variable", Inter, Arial, sans-serif' };
  return (
    <div style={fill} data-hud>
      <div style={{ position: 'absolute', left: 0, top: 0, right: 0, height: 12, background: 'rgba(2, 6, 23, 0.5)' }}>
        <div style={{ height: '100%', width: `${(progress * 100).toFixed(3)}%`, background: 'linear-gradient(90deg, #00E5FF, #FACC15, #FF2E63)' }} />
      </div>
      <div style={{ ...label, left: 32, color: '#FFFFFF' }}>AUTO HIGHLIGHT ENGINE</div>
      <div style={{ ...label, right: 32, color: '#020617', background: '#FACC15', padding: '6px 12px', borderRadius: 6 }}>9:16 CUT</div>
    </div>
  );
}
