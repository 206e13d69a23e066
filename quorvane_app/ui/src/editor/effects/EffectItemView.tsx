// One overlay effect item at one frame: a full-frame layer (mostly screen
// blended, so it brightens the picture) whose opacity follows the effect's
// envelope. Colours, power and envelopes come from the model; the shapes
// around them are decoration. A pure function of (item, frame).
import type { CSSProperties, ReactNode } from 'react';
import { accentOf, effectColor, effectOpacity, effectPower, flameWipePhase, NORMAL_BLEND, pseudoRandom, speedTunnel } from '../model/effectMath';
import { clamp, interpolate, num, text } from '../model/motion';
import type { EffectItem } from '../model/timeline';
import { settle } from '../../../../renderer-runtime/scripts/lib/effects/shapes.mjs';

export type EffectViewProps = { item: EffectItem; frame: number; fps: number; width: number; height: number };

type Ctx = { item: EffectItem; t: number; d: number; fps: number; w: number; h: number; color: string; accent: string; power: number; p: Record<string, unknown> };

const fill: CSSProperties = { position: 'absolute', inset: 0 };
const pct = (v: number) => `${v * 100}%`;

const label = (c: Ctx, fallback: string) => text(c.p.label, undefined) ?? text(c.item.label, fallback);

function Scanlines({ opacity, color = 'rgba(0,0,0,0.6)' }: { opacity: number; color?: string }) {
  return <div style={{ ...fill, opacity, backgroundImage: `repeating-linear-gradient(0deg, ${color} 0px, ${color} 2px, transparent 3px, transparent 6px)` }} />;
}

function Rays({ c, count, cx, cy, length, spin = 0 }: { c: Ctx; count: number; cx: number; cy: number; length: number; spin?: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, k) => (
        <div key={k} style={{
          position: 'absolute', left: pct(cx), top: pct(cy), width: length, height: 4 + 6 * pseudoRandom(k), transformOrigin: '0 50%',
          transform: `rotate(${(360 / count) * k + spin}deg) translateX(${60 + 40 * pseudoRandom(k + 50)}px)`,
          background: `linear-gradient(90deg, ${k % 2 ? c.color : '#FFFFFF'}, transparent)`,
        }} />
      ))}
    </>
  );
}

function Ring({ cx, cy, size, border, color, scale, opacity = 1 }: { cx: number; cy: number; size: number; border: number; color: string; scale: number; opacity?: number }) {
  return <div style={{ position: 'absolute', left: pct(cx), top: pct(cy), width: size, height: size, marginLeft: -size / 2, marginTop: -size / 2,
    borderRadius: '50%', border: `${border}px solid ${color}`, transform: `scale(${scale})`, opacity }} />;
}

function Label({ children, size, color, style }: { children: ReactNode; size: number; color: string; style?: CSSProperties }) {
  return <div style={{ position: 'absolute', left: 0, right: 0, textAlign: 'center', fontFamily: "Anton, Impact, 'Arial Black', sans-serif", fontSize: size,
    fontWeight: 900, color, textTransform: 'uppercase', ...style }}>{children}</div>;
}

const DRAW: Record<string, (c: Ctx) => ReactNode> = {
  flash_white: (c) => <div style={{ ...fill, background: `radial-gradient(circle at 50% 44%, #FFFFFF 0%, ${c.color} 34%, transparent 72%)` }} />,
  white_flash_bloom: (c) => (
    <>
      <div style={{ ...fill, background: `radial-gradient(circle at 50% 45%, #FFFFFF 0%, ${c.color} 40%, transparent 75%)` }} />
      <Ring cx={0.5} cy={0.45} size={360} border={12} color={c.color} scale={interpolate(c.t, [0, c.d], [0.28, num(c.p.ringScale, 2.2)])} />
    </>
  ),
  target_lock: (c) => {
    const [near, far] = c.p.variant === 'wide' ? [0.18, 0.7] : [0.24, 0.64];
    const corner = (x: number, y: number, rot: number) => (
      <div key={`${x}${y}`} style={{ position: 'absolute', left: pct(x), top: pct(y), width: 92, height: 92, marginLeft: -46, marginTop: -46,
        borderTop: `8px solid ${c.color}`, borderLeft: `8px solid ${c.color}`, transform: `rotate(${rot}deg)` }} />
    );
    return (
      <>
        <div style={{ position: 'absolute', left: '50%', top: '44%', width: 360, height: 360, margin: -180, borderRadius: '50%',
          border: `6px dashed ${c.color}`, transform: `rotate(${1.2 * c.t}deg) scale(${settle(c.t, c.fps, 1.55, 0.96, 1.08)})` }} />
        {/* Brackets around the lock circle at 44 % height: rows at near/far, columns as far from the centre. */}
        {corner(0.94 - far, near, 0)}{corner(0.06 + far, near, 90)}{corner(0.06 + far, far, 180)}{corner(0.94 - far, far, 270)}
      </>
    );
  },
  kill_caption: (c) => {
    const scale = interpolate(c.t, [0, 4, 8, c.d], [0.72, 1.15, 1, 0.92]);
    return (
      <div style={{ position: 'absolute', left: '50%', top: '40%', transform: `translate(-50%, -50%) scale(${scale}) skewX(${3 * Math.sin(c.t / 3)}deg)`,
        border: `4px solid ${c.color}`, background: 'rgba(2,6,23,0.7)', padding: '14px 32px', whiteSpace: 'nowrap',
        fontFamily: "Anton, Impact, 'Arial Black', sans-serif", fontSize: 86, fontWeight: 1000, color: '#FFFFFF', textTransform: 'uppercase' }}>
        {label(c, 'ELIMINATED')}
      </div>
    );
  },
  glitch_text: (c) => {
    const j = 8 * c.power * (pseudoRandom(c.t + 3) - 0.5) * 2;
    const word = label(c, 'GLITCH');
    return (
      <div style={{ ...fill }}>
        <Label size={92} color="#FFFFFF" style={{ top: '38%' }}>{word}</Label>
        <Label size={92} color={c.color} style={{ top: '38%', clipPath: 'inset(0 0 50% 0)', transform: `translateX(${j}px)` }}>{word}</Label>
        <Label size={92} color={c.accent} style={{ top: '38%', clipPath: 'inset(50% 0 0 0)', transform: `translateX(${-j}px)` }}>{word}</Label>
      </div>
    );
  },
  rgb_glitch_hit: (c) => (
    <>
      <Scanlines opacity={num(c.p.scanlineOpacity, 0.2)} />
      {Array.from({ length: Math.max(1, Math.round(num(c.p.barCount, 11))) }, (_, k) => (
        <div key={k} style={{ position: 'absolute', left: 0, right: 0, top: pct(pseudoRandom(k + 1)), height: 10 + 30 * pseudoRandom(k + 20),
          background: [c.accent, c.color, '#FFFFFF'][k % 3], opacity: 0.55, transform: `skewX(-18deg) translateX(${(pseudoRandom(k + c.t) - 0.5) * 120 * c.power}px)` }} />
      ))}
      <div style={{ ...fill, margin: 24, border: `6px solid ${c.color}`, boxShadow: `-6px 0 0 ${c.accent}, 6px 0 0 #22D3EE`,
        transform: `translate(${(pseudoRandom(c.t) - 0.5) * 16}px, ${(pseudoRandom(c.t + 9) - 0.5) * 12}px)` }} />
    </>
  ),
  impact_zoom_blur: (c) => (
    <>
      <Rays c={c} count={Math.max(1, Math.round(num(c.p.rayCount, 32)))} cx={0.5} cy={0.45} length={c.h * 0.7} />
      <Ring cx={0.5} cy={0.45} size={220 + (540 * num(c.p.ringScale, 1) * c.t) / Math.max(1, c.d)} border={10} color={c.color} scale={1} />
    </>
  ),
  screen_shake_hit: (c) => {
    const shake = (k: number) => `translate(${(pseudoRandom(c.t * 3 + k) - 0.5) * 2 * 22 * c.power}px, ${(pseudoRandom(c.t * 5 + k) - 0.5) * 2 * 22 * c.power}px)`;
    return (
      <>
        {[0.08, 0.15, 0.22].map((inset, k) => (
          <div key={k} style={{ position: 'absolute', inset: pct(inset), border: `5px solid ${k === 1 ? c.accent : c.color}`, transform: shake(k) }} />
        ))}
        <div style={{ ...fill, background: 'linear-gradient(100deg, transparent 30%, rgba(255,255,255,0.35) 50%, transparent 70%)', transform: 'skewX(-14deg)' }} />
      </>
    );
  },
  replay_badge: (c) => (
    <div style={{ position: 'absolute', top: 374, left: interpolate(c.t, [0, 8], [-80, 38]), background: c.color, color: '#020617',
      fontFamily: "'Inter Variable', Inter, Arial, sans-serif", fontSize: 26, fontWeight: 900, padding: '8px 18px', borderRadius: 6, letterSpacing: 2 }}>
      {label(c, 'REPLAY')}
    </div>
  ),
  speed_lines: (c) => {
    const dir = text(c.p.direction, 'left');
    const angle = dir === 'right' ? 22 : dir === 'up' ? -72 : dir === 'down' ? 72 : -22;
    const count = Math.max(1, Math.round(num(c.p.lineCount, num(c.p.barCount, 20))));
    return (
      <div style={{ ...fill, transform: `rotate(${angle}deg) scale(1.6)` }}>
        {Array.from({ length: count }, (_, k) => {
          const len = 220 + 240 * pseudoRandom(k);
          const x = ((pseudoRandom(k + 7) * c.w + c.t * 60 * (1 + pseudoRandom(k + 3))) % (c.w + len)) - len;
          return <div key={k} style={{ position: 'absolute', top: pct(pseudoRandom(k + 11)), left: dir === 'right' ? x : c.w - x, width: len, height: 3,
            background: `linear-gradient(90deg, transparent, ${c.color}, #FFFFFF)` }} />;
        })}
      </div>
    );
  },
  kill_impact_snap: (c) => {
    const fx = num(c.p.focusX, 0.5);
    const fy = num(c.p.focusY, 0.44);
    return (
      <>
        <div style={{ ...fill, background: `radial-gradient(circle at ${pct(fx)} ${pct(fy)}, #FFFFFF 0%, ${c.color} 18%, transparent 45%)` }} />
        <Rays c={c} count={28} cx={fx} cy={fy} length={c.h * 0.5} spin={c.t * 2} />
        {[0, 4, 8].map((delay) => (
          <Ring key={delay} cx={fx} cy={fy} size={300} border={8} color={delay === 4 ? c.accent : c.color}
            scale={interpolate(c.t - delay, [0, 6, 16], [0.45, 1.22, 2.4])} opacity={c.t >= delay ? 1 : 0} />
        ))}
        <Label size={70} color="#FFFFFF" style={{ top: '62%', textShadow: `0 0 18px ${c.accent}` }}>{label(c, 'ELIMINATED')}</Label>
      </>
    );
  },
  scope_focus_lock: (c) => {
    const fx = num(c.p.focusX, 0.5);
    const fy = num(c.p.focusY, 0.43);
    const s = settle(c.t, c.fps, 1.62, 0.92, 1.02);
    return (
      <>
        <div style={{ ...fill, background: `radial-gradient(circle at ${pct(fx)} ${pct(fy)}, transparent 14%, rgba(2,6,23,0.82) 40%)` }} />
        <div style={{ position: 'absolute', left: pct(fx), top: pct(fy), transform: `translate(-50%, -50%) scale(${s})` }}>
          <Ring cx={0} cy={0} size={168} border={4} color={c.color} scale={1} />
          <Ring cx={0} cy={0} size={92} border={3} color={c.accent} scale={1} />
          <div style={{ position: 'absolute', left: -130, width: 260, top: -1, height: 2, background: c.color }} />
          <div style={{ position: 'absolute', top: -130, height: 260, left: -1, width: 2, background: c.color }} />
        </div>
        <div style={{ position: 'absolute', left: 0, right: 0, height: 6, top: pct((c.t % 30) / 30), background: `linear-gradient(90deg, transparent, ${c.color}, transparent)`, opacity: 0.6 }} />
        <div style={{ position: 'absolute', left: pct(fx), top: `calc(${pct(fy)} + 120px)`, transform: 'translateX(-50%)', background: c.accent, color: '#020617',
          fontFamily: "'Inter Variable', Inter, Arial, sans-serif", fontWeight: 900, fontSize: 24, padding: '6px 14px', borderRadius: 4, whiteSpace: 'nowrap' }}>TARGET ACQUIRED</div>
      </>
    );
  },
  speed_rush_lines: (c) => {
    const fx = num(c.p.focusX, 0.5);
    const fy = num(c.p.focusY, 0.46);
    return (
      <>
        <div style={{ ...fill, background: `radial-gradient(ellipse 45% 35% at ${pct(fx)} ${pct(fy)}, transparent 40%, rgba(2,6,23,0.75) 100%)` }} />
        {Array.from({ length: Math.max(1, Math.round(num(c.p.lineCount, 58))) }, (_, k) => (
          <div key={k} style={{ position: 'absolute', left: pct(fx), top: pct(fy), width: 160 + 200 * pseudoRandom(k), height: 3, transformOrigin: '0 50%',
            transform: `rotate(${360 * pseudoRandom(k + 5)}deg) translateX(${(120 + ((c.t * 40 + 300 * pseudoRandom(k + 9)) % 600))}px)`,
            background: `linear-gradient(90deg, transparent, ${k % 4 ? c.color : c.accent})` }} />
        ))}
      </>
    );
  },
  signal_break: (c) => (
    <>
      <Scanlines opacity={0.35} />
      {Array.from({ length: Math.max(1, Math.round(num(c.p.barCount, 16))) }, (_, k) => (
        <div key={k} style={{ position: 'absolute', left: 0, right: 0, top: pct(pseudoRandom(k + c.t)), height: 6 + 20 * pseudoRandom(k + 4),
          background: [c.accent, c.color, '#FFFFFF'][k % 3], opacity: 0.5, transform: `translateX(${(pseudoRandom(k * 2 + c.t) - 0.5) * 140}px)` }} />
      ))}
      <div style={{ ...fill, background: 'radial-gradient(ellipse at center, transparent 50%, rgba(2,6,23,0.8) 100%)' }} />
      <Label size={48} color="#FFFFFF" style={{ top: '46%', fontFamily: "'Courier New', monospace", textShadow: `-3px 0 ${c.accent}, 3px 0 ${c.color}` }}>{label(c, 'SIGNAL LOST')}</Label>
    </>
  ),
  loot_shine_reveal: (c) => {
    const pop = interpolate(c.t, [0, 8, 16], [0.78, 1.08, 1]);
    return (
      <>
        {Array.from({ length: 34 }, (_, k) => (
          <div key={k} style={{ position: 'absolute', left: pct(0.2 + 0.6 * pseudoRandom(k)), top: pct(0.75 - ((c.t * (0.004 + 0.006 * pseudoRandom(k + 2))) % 0.6)),
            width: 6, height: 6, borderRadius: 3, background: k % 2 ? c.color : c.accent, boxShadow: `0 0 10px ${c.color}` }} />
        ))}
        <div style={{ position: 'absolute', left: '50%', top: '42%', width: 360, height: 480, transform: `translate(-50%, -50%) scale(${pop})`, borderRadius: 24,
          background: 'linear-gradient(160deg, #1E1B4B, #020617)', border: `4px solid ${c.color}`, boxShadow: `0 0 60px ${c.color}`, overflow: 'hidden' }}>
          <div style={{ position: 'absolute', top: 0, bottom: 0, width: '30%', left: `${interpolate(c.t, [0, c.d], [-40, 140])}%`,
            background: 'linear-gradient(90deg, transparent, rgba(255,255,255,0.6), transparent)', transform: 'skewX(-20deg)' }} />
          <Label size={180} color={c.color} style={{ top: 90 }}>?</Label>
          <Label size={40} color="#FFFFFF" style={{ bottom: 40 }}>{label(c, 'MYTHIC DROP')}</Label>
        </div>
      </>
    );
  },
  shockwave_distort: (c) => {
    const fx = num(c.p.focusX, 0.5);
    const fy = num(c.p.focusY, 0.46);
    return (
      <>
        <div style={{ ...fill, opacity: interpolate(c.t, [0, 3, 10], [0, 0.58, 0]), background: `radial-gradient(circle at ${pct(fx)} ${pct(fy)}, #FFFFFF, transparent 40%)` }} />
        {Array.from({ length: 10 }, (_, k) => (
          <Ring key={k} cx={fx} cy={fy} size={200} border={4} color={k % 2 ? c.accent : c.color}
            scale={Math.max(0, (c.t - k * 2) * 0.25)} opacity={clamp(1 - (c.t - k * 2) / 24, 0, 1)} />
        ))}
      </>
    );
  },
  manga_speed_tunnel: (c) => {
    const { focusX: fx, focusY: fy, inner, length, lines } = speedTunnel(c.p, c.t, c.fps, c.w, c.h);
    return (
      <div style={{ ...fill, background: text(c.p.backgroundColor, '#000000'), overflow: 'hidden' }}>
        {lines.map(({ start, height, turnDeg }, k) => (
          <div key={k} style={{ position: 'absolute', left: pct(fx), top: pct(fy), width: length, height,
            transformOrigin: '0 50%', transform: `rotate(${turnDeg}deg) translateX(${start}px)`,
            background: `linear-gradient(90deg, transparent, ${c.color})` }} />
        ))}
        <div style={{ ...fill, background: `radial-gradient(circle at ${pct(fx)} ${pct(fy)}, rgba(255,255,255,0.35), transparent ${inner * 50}%)` }} />
      </div>
    );
  },
  anime_flame_wipe: (c) => {
    const phase = flameWipePhase(c.p, c.t);
    if (phase.phase === 'black') return <div style={{ ...fill, background: '#000000' }} />;
    const u = phase.u;
    const burst = num(c.p.burstFrames, 48);
    const ember = num(c.p.emberFrames, 30);
    const wipe = interpolate(u, [0, 6], [0, 1]);
    const spread = interpolate(u, [26, burst], [1, 1.6]);
    const particles = Math.max(20, Math.round(num(c.p.particleCount, 90)));
    return (
      <div style={{ ...fill, background: text(c.p.backgroundColor, '#21001F'), opacity: phase.fadeOut, overflow: 'hidden' }}>
        {[0, 1, 2].map((k) => (
          <div key={k} style={{ position: 'absolute', left: '-20%', right: '-20%', height: '40%', top: pct(0.1 + 0.3 * k),
            background: `linear-gradient(90deg, ${c.color}, ${c.accent}, transparent)`, borderRadius: '50%', filter: 'blur(18px)',
            transform: `translateX(${(wipe - 1) * 120}%) scale(${spread})` }} />
        ))}
        {u >= 34 && u <= burst + ember - 4 && Array.from({ length: particles }, (_, k) => (
          <div key={k} style={{ position: 'absolute', width: 5, height: 5, borderRadius: 3, background: k % 2 ? c.accent : c.color,
            left: pct(pseudoRandom(k)), top: pct(1 - (((u - 34) * (0.008 + 0.01 * pseudoRandom(k + 3))) % 1)) }} />
        ))}
      </div>
    );
  },
  comic_halftone: (c) => {
    const scale = interpolate(c.t, [0, 14], [1.24, 1]);
    return (
      <div style={{ ...fill, transform: `scale(${scale})` }}>
        <div style={{ ...fill, backgroundImage: `radial-gradient(${c.color} 28%, transparent 30%)`, backgroundSize: '26px 26px' }} />
        <div style={{ ...fill, background: `repeating-conic-gradient(from 0deg at 50% 45%, ${c.accent} 0deg 6deg, transparent 6deg 18deg)`,
          maskImage: 'radial-gradient(circle at 50% 45%, black 10%, transparent 60%)', WebkitMaskImage: 'radial-gradient(circle at 50% 45%, black 10%, transparent 60%)' }} />
      </div>
    );
  },
  light_leak_transition: (c) => {
    const x = interpolate(c.t, [0, c.d], [-45, 115]);
    return (
      <>
        <div style={{ ...fill, background: `radial-gradient(ellipse 50% 70% at ${x}% 30%, ${text(c.p.leakColorA, 'rgba(251,113,133,0.8)')}, transparent 70%)` }} />
        <div style={{ ...fill, background: `radial-gradient(ellipse 45% 60% at ${100 - x}% 70%, ${text(c.p.leakColorB, 'rgba(250,204,21,0.78)')}, transparent 70%)` }} />
      </>
    );
  },
  pixel_dissolve_reveal: (c) => {
    const cols = Math.max(6, Math.round(Math.sqrt(0.84 * num(c.p.blockCount, 120))));
    const size = c.w / cols;
    const rows = Math.ceil(c.h / size);
    const progress = c.d <= 1 ? 1 : c.t / (c.d - 1);
    const blocks: ReactNode[] = [];
    for (let r = 0; r < rows; r += 1) {
      for (let k = 0; k < cols; k += 1) {
        const order = pseudoRandom(r * cols + k + 1);
        if (order < progress) continue;
        blocks.push(<div key={`${r}-${k}`} style={{ position: 'absolute', left: k * size, top: r * size, width: size + 1, height: size + 1,
          background: (r + k) % 5 === 0 ? c.accent : c.color }} />);
      }
    }
    return <>{blocks}</>;
  },
  thermal_killcam: (c) => {
    const pulse = 1 + 0.12 * Math.sin(c.t / 3);
    return (
      <>
        <div style={{ ...fill, background: `linear-gradient(180deg, #FFFFFF, #FACC15 20%, ${c.color} 45%, ${c.accent} 75%, #020617)`,
          mixBlendMode: 'color', filter: `contrast(${pulse})` }} />
        <Scanlines opacity={num(c.p.scanlineOpacity, 0.36)} />
        <Ring cx={0.5} cy={0.42} size={260} border={5} color="#FFFFFF" scale={pulse} />
      </>
    );
  },
  crt_signal_break: (c) => (
    <>
      <Scanlines opacity={num(c.p.scanlineOpacity, 0.25)} color="rgba(255,255,255,0.5)" />
      {Array.from({ length: 7 }, (_, k) => (
        <div key={k} style={{ position: 'absolute', left: 0, right: 0, top: pct((k + pseudoRandom(k + c.t) * 0.6) / 7), height: 24,
          background: k % 2 ? c.color : c.accent, opacity: 0.35, transform: `translateX(${(pseudoRandom(k * 5 + c.t) - 0.5) * 2 * 34 * c.power}px)` }} />
      ))}
      <div style={{ ...fill, background: 'radial-gradient(ellipse at center, transparent 55%, rgba(0,0,0,0.85) 100%)' }} />
    </>
  ),
  three_rank_card: (c) => {
    const strength = num(c.item.strength, 5);
    const statValue = text(c.p.statValue, `${Math.round(strength * 7.8)} KDA`);
    return (
      <div style={{ position: 'absolute', left: '50%', top: '46%', perspective: 1200, transform: 'translate(-50%, -50%)' }}>
        <div style={{ width: 430, height: 560, borderRadius: 28, background: 'linear-gradient(160deg, #1E293B, #020617)', border: `5px solid ${c.color}`,
          transform: `rotateY(${10 * Math.sin(c.t / 14)}deg)`, overflow: 'hidden', position: 'relative', boxShadow: `0 0 50px ${c.color}` }}>
          <div style={{ position: 'absolute', top: 0, bottom: 0, width: '35%', left: `${((c.t * 4) % 200) - 50}%`,
            background: 'linear-gradient(90deg, transparent, rgba(255,255,255,0.35), transparent)', transform: 'skewX(-18deg)' }} />
          <Label size={82} color="#FFFFFF" style={{ top: 28 }}>{text(c.p.title, 'MVP')}</Label>
          <Label size={120} color={c.color} style={{ top: 170 }}>S+</Label>
          <Label size={30} color="#CBD5E1" style={{ bottom: 90 }}>{text(c.p.statLabel, undefined) ?? text(c.item.label, 'CLUTCH')}</Label>
          <Label size={44} color="#FFFFFF" style={{ bottom: 36 }}>{statValue}</Label>
        </div>
      </div>
    );
  },
};
DRAW.target_lock_hud = DRAW.target_lock;

export function EffectItemView({ item, frame, fps, width, height }: EffectViewProps) {
  const draw = DRAW[item.effectType];
  const opacity = effectOpacity(item, frame, fps);
  if (!draw || opacity <= 0) return null;
  const ctx: Ctx = {
    item, t: frame, d: item.durationFrames, fps, w: width, h: height, color: effectColor(item), accent: accentOf(item),
    power: effectPower(item), p: item.params ?? {},
  };
  return (
    <div data-effect={item.effectType} style={{
      position: 'absolute', left: 0, top: 0, width, height, overflow: 'hidden', pointerEvents: 'none', opacity,
      mixBlendMode: NORMAL_BLEND.has(item.effectType) ? 'normal' : 'screen',
    }}>
      {draw(ctx)}
    </div>
  );
}
