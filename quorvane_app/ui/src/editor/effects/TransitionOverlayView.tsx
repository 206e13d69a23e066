// The overlay a scene transition draws on the transitions track, over both
// scenes, at one frame of the transition item. The cut itself (slide, wipe,
// iris...) is the player's presentation; transitionVariant says which.
import type { CSSProperties, ReactNode } from 'react';
import { pseudoRandom, transitionOverlayOpacity, transitionProgress, transitionVariant } from '../model/effectMath';
import { interpolate } from '../model/motion';
import type { TransitionItem } from '../model/timeline';

export type TransitionOverlayProps = { item: TransitionItem; frame: number; fps: number; width: number; height: number };

const fill: CSSProperties = { position: 'absolute', inset: 0 };
const ring = (size: number, color: string, scale: number, border = 4): CSSProperties => ({
  position: 'absolute', left: '50%', top: '50%', width: size, height: size, margin: -size / 2, borderRadius: '50%',
  border: `${border}px solid ${color}`, transform: `scale(${scale})`,
});

function zoomGlow(p: number): ReactNode {
  return (
    <>
      <div style={{ ...fill, background: 'radial-gradient(circle at 50% 50%, rgba(34,211,238,0.9), rgba(250,204,21,0.55) 35%, transparent 65%)',
        transform: `scale(${interpolate(p, [0, 1], [0.78, 1.48])})` }} />
      {Array.from({ length: 16 }, (_, k) => (
        <div key={k} style={{ position: 'absolute', left: '50%', top: '50%', width: '60%', height: 4, transformOrigin: '0 50%',
          transform: `rotate(${22.5 * k + 90 * p}deg) translateX(80px)`, background: 'linear-gradient(90deg, #FFFFFF, transparent)' }} />
      ))}
    </>
  );
}

const OVERLAYS: Record<string, (p: number) => ReactNode> = {
  game_slide_cut: (p) => (
    <>
      <div style={{ ...fill, background: 'rgba(56,189,248,0.55)', transform: `translateX(${interpolate(p, [0, 1], [-110, 110])}%) skewX(-18deg)` }} />
      <div style={{ ...fill, background: 'rgba(139,92,246,0.5)', transform: `translateX(${interpolate(p, [0, 1], [110, -110])}%) skewX(-18deg)` }} />
    </>
  ),
  hud_wipe_cut: (p) => (
    <div style={{ position: 'absolute', top: 0, bottom: 0, width: '24%', left: `${interpolate(p, [0, 1], [-35, 135])}%`, transform: 'translateX(-50%)',
      background: 'linear-gradient(90deg, transparent, rgba(34,211,238,0.85) 70%, #FFFFFF)' }} />
  ),
  impact_flash_fade: () => <div style={{ ...fill, background: 'radial-gradient(circle at 50% 50%, #FFFFFF, rgba(34,211,238,0.7) 40%, transparent 75%)' }} />,
  scope_iris_reveal: (p) => {
    const s = interpolate(p, [0, 0.6, 1], [1.6, 0.9, 1.04]);
    return (
      <div style={{ ...fill, transform: `scale(${s})` }}>
        <div style={ring(420, '#38BDF8', 1)} />
        <div style={ring(220, '#FACC15', 1, 3)} />
        {Array.from({ length: 20 }, (_, k) => (
          <div key={k} style={{ position: 'absolute', left: '50%', top: '50%', width: 24, height: 3, background: '#38BDF8', transformOrigin: '0 50%',
            transform: `rotate(${18 * k + 120 * p}deg) translateX(230px)` }} />
        ))}
      </div>
    );
  },
  zoom_blur_snap: (p) => zoomGlow(p),
  zoom_in_out_pulse: (p) => <div style={{ ...fill, opacity: 0.72 }}>{zoomGlow(p)}</div>,
  radar_clock_wipe: (p) => (
    <div style={fill}>
      {[160, 300, 440, 580].map((size) => <div key={size} style={ring(size, 'rgba(34,197,94,0.8)', 1, 2)} />)}
      <div style={{ ...fill, background: `conic-gradient(from ${360 * p - 40}deg at 50% 50%, transparent 0deg, rgba(34,197,94,0.5) 40deg, transparent 41deg)` }} />
      <div style={{ position: 'absolute', left: '50%', top: '50%', width: 300, height: 3, background: '#22C55E', transformOrigin: '0 50%',
        transform: `rotate(${360 * p - 90}deg)` }} />
    </div>
  ),
  loadout_flip_card: (p) => (
    <div style={{ position: 'absolute', left: '50%', top: '50%', perspective: 960, transform: 'translate(-50%, -50%)' }}>
      <div style={{ width: 460, padding: 28, borderRadius: 20, background: 'rgba(2,6,23,0.85)', border: '3px solid #38BDF8', color: '#FFFFFF',
        fontFamily: "'Inter Variable', Inter, Arial, sans-serif", fontWeight: 900, transform: `rotateY(${interpolate(p, [0, 1], [-24, 18])}deg) rotateX(8deg)` }}>
        <div style={{ fontSize: 38, color: '#38BDF8', marginBottom: 18 }}>LOADOUT SYNC</div>
        {['PRIMARY', 'ABILITY', 'ULT READY'].map((row, k) => (
          <div key={row} style={{ fontSize: 26, padding: '10px 0', borderTop: '1px solid rgba(148,163,184,0.4)', opacity: p > k * 0.2 ? 1 : 0.3 }}>{row}</div>
        ))}
      </div>
    </div>
  ),
  anime_slash_cut: (p) => (
    <>
      {Array.from({ length: 5 }, (_, k) => (
        <div key={k} style={{ position: 'absolute', left: '-20%', width: '140%', top: `${14 + 17 * k}%`, height: 18 + 10 * pseudoRandom(k),
          background: k % 2 ? '#F472B6' : '#FACC15', transform: `rotate(-24deg) translateX(${interpolate(p, [0, 1], [-100 + k * 8, 100 - k * 8])}%)` }} />
      ))}
      <div style={{ position: 'absolute', left: '-20%', width: '140%', top: '48%', height: 6, background: '#FFFFFF',
        transform: `rotate(-24deg) translateX(${interpolate(p, [0, 1], [120, -120])}%)` }} />
    </>
  ),
  shockwave_ripple_cut: (p) => (
    <>
      <div style={{ ...fill, background: 'radial-gradient(circle at 50% 50%, #FFFFFF, transparent 30%)', opacity: interpolate(p, [0, 0.3, 1], [1, 0.4, 0]) }} />
      {Array.from({ length: 6 }, (_, k) => <div key={k} style={ring(200, k % 2 ? '#FACC15' : '#38BDF8', Math.max(0, p * 6 - k * 0.6), 6)} />)}
    </>
  ),
};

export function TransitionOverlayView({ item, frame, width, height }: TransitionOverlayProps) {
  const variant = transitionVariant(item.transitionType);
  const draw = OVERLAYS[variant.id];
  if (!variant.overlay || !draw) return null;
  const p = transitionProgress(frame, item.durationFrames);
  return (
    <div data-transition={variant.id} style={{
      position: 'absolute', left: 0, top: 0, width, height, overflow: 'hidden', pointerEvents: 'none', opacity: transitionOverlayOpacity(p),
    }}>
      {draw(p)}
    </div>
  );
}
