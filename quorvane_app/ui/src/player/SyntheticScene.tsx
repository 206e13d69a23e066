// The demo project's scenes: a drawn imitation of gameplay on the scene's
// layout frames (floor grid, crosshair, enemy tags, minimap, health bar,
// countdown; a drawn face for facecam roles, a map for the map role), timed
// around the scene's impact frame.
import type { SyntheticSegmentItem } from '../editor/model';
import { interpolate } from './animation';
import { useCompositionConfig, useCurrentFrame } from './context';
import { layoutFramesAt, type LayoutFrame } from './layouts';
import { fill } from './Sequence';
import { HudDivider, SHADE } from './VideoScene';

/** A stable pseudo-random value in 0..1 for index k. */
export function stableRandom(k: number): number {
  const v = Math.sin(999.17 * k) * 10000;
  return v - Math.floor(v);
}

export function impactFrame(item: Pick<SyntheticSegmentItem, 'localMarkers' | 'durationFrames'>): number {
  const marker = item.localMarkers.find((m) => m.type === 'payoff' || m.type === 'kill' || m.type === 'final');
  return marker ? marker.atFrame : Math.round(item.durationFrames * 0.62);
}

function Gameplay({ item, frame, impact }: { item: SyntheticSegmentItem; frame: number; impact: number }) {
  const { fps } = useCompositionConfig();
  const freezeEnd = impact + Math.round(0.42 * fps);
  const frozen = frame >= impact + 6 && frame < freezeEnd;
  const f = frozen ? impact + 6 : frame;
  const amp = f < impact ? 4 + item.intensity * 1.5 : interpolate(f, [impact, impact + 18], [4 + item.intensity * 1.5, 0]);
  const dx = (stableRandom(f) - 0.5) * 2 * amp;
  const dy = (stableRandom(f + 500) - 0.5) * 2 * amp;
  const push = interpolate(f, [0, Math.max(1, item.durationFrames - 1)], [1.04, 1.15]);
  const cross = interpolate(f, [impact - 4, impact, impact + 10], [1, 1.6, 1]);
  const downs = item.segmentType === 'double_elimination' ? 2 : 1;
  const countdown = String(Math.max(0, 90 - Math.floor(f / fps))).padStart(2, '0');
  const p = item.palette;
  return (
    <div style={{ ...fill, overflow: 'hidden', filter: frozen ? 'contrast(1.35) saturate(1.2)' : undefined }}>
      <svg viewBox="0 0 1920 1080" preserveAspectRatio="xMidYMid slice" width="100%" height="100%"
        style={{ transform: `translate(${dx}px, ${dy}px) scale(${push})` }}>
        <defs>
          <linearGradient id="qv-sky" x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor="#0B1026" /><stop offset="1" stopColor={p?.secondary ?? '#1E293B'} />
          </linearGradient>
        </defs>
        <rect width="1920" height="1080" fill="url(#qv-sky)" />
        {Array.from({ length: 13 }, (_, i) => (
          <line key={`v${i}`} x1={960} y1={520} x2={-480 + i * 240} y2={1080} stroke={p?.primary ?? '#22D3EE'} strokeOpacity={0.35} />
        ))}
        {Array.from({ length: 8 }, (_, i) => {
          const y = 520 + 560 * ((i + ((f / 20) % 1)) / 8) ** 2;
          return <line key={`h${i}`} x1={0} y1={y} x2={1920} y2={y} stroke={p?.primary ?? '#22D3EE'} strokeOpacity={0.3} />;
        })}
        {Array.from({ length: 24 }, (_, i) => (
          <circle key={`p${i}`} cx={stableRandom(i) * 1920} cy={(((stableRandom(i + 50) * 1080 - f * (2 + stableRandom(i + 9) * 4)) % 1080) + 1080) % 1080}
            r={2 + stableRandom(i + 3) * 3} fill={p?.accent ?? '#FACC15'} fillOpacity={0.7} />
        ))}
        {[0, 1, 2].map((k) => {
          const down = frame >= impact && k < downs;
          return (
            <g key={k} transform={`translate(${560 + k * 380}, ${430 + (k % 2) * 60})`}>
              <rect x={-70} y={-22} width={140} height={40} rx={6} fill={down ? (p?.danger ?? '#FB1749') : 'rgba(2,6,23,0.75)'} />
              <text x={0} y={8} textAnchor="middle" fontSize={22} fontWeight={900} fill="#fff" fontFamily="Inter Variable, Arial">
                {down ? 'DOWN' : `ENEMY ${k + 1}`}
              </text>
            </g>
          );
        })}
        <g transform={`translate(960 540) scale(${cross})`} stroke={p?.accent ?? '#FACC15'} strokeWidth={4} fill="none">
          <circle r={38} /><line x1={-64} y1={0} x2={-20} y2={0} /><line x1={20} y1={0} x2={64} y2={0} />
          <line x1={0} y1={-64} x2={0} y2={-20} /><line x1={0} y1={20} x2={0} y2={64} />
        </g>
        <g transform="translate(1660 40)">
          <rect width={220} height={220} rx={12} fill="rgba(2,6,23,0.7)" stroke="#fff" strokeOpacity={0.6} />
          <circle cx={110} cy={110} r={70} fill="none" stroke={p?.primary ?? '#22D3EE'} strokeDasharray="8 6" />
          <text x={110} y={205} textAnchor="middle" fontSize={20} fontWeight={800} fill="#fff" fontFamily="Inter Variable, Arial">ZONE 04</text>
        </g>
        <g transform="translate(60 980)">
          <rect width={420} height={28} rx={6} fill="rgba(2,6,23,0.7)" />
          <rect width={420 * (item.segmentType === 'clutch_moment' ? 0.08 : 0.72)} height={28} rx={6} fill="#22C55E" />
        </g>
        <text x={1860} y={1010} textAnchor="end" fontSize={44} fontWeight={900} fill="#fff" fontFamily="Inter Variable, Arial">
          {countdown} / 90
        </text>
      </svg>
    </div>
  );
}

function Face({ item, frame }: { item: SyntheticSegmentItem; frame: number }) {
  const react = item.localMarkers.find((m) => m.type === 'reaction' || m.type === 'quote');
  const zoom = react ? interpolate(frame, [react.atFrame - 8, react.atFrame + 18, react.atFrame + 55], [1, 1.2, 1.05]) : 1;
  return (
    <div style={{ ...fill, background: 'radial-gradient(circle at 50% 40%, #334155, #0F172A)', overflow: 'hidden' }}>
      <svg viewBox="0 0 400 300" preserveAspectRatio="xMidYMid slice" width="100%" height="100%" style={{ transform: `scale(${zoom})` }}>
        <circle cx={200} cy={140} r={80} fill="#F5C9A5" />
        <circle cx={172} cy={128} r={9} fill="#0F172A" /><circle cx={228} cy={128} r={9} fill="#0F172A" />
        <path d={`M165 ${175} Q200 ${200 + 10 * Math.sin(frame / 4)} 235 175`} stroke="#0F172A" strokeWidth={6} fill="none" />
        <rect x={8} y={262} width={120} height={30} rx={4} fill="#FB1749" />
        <text x={68} y={283} textAnchor="middle" fontSize={18} fontWeight={900} fill="#fff" fontFamily="Inter Variable, Arial">LIVE REACT</text>
      </svg>
    </div>
  );
}

function MapTile() {
  return (
    <div style={{ ...fill, background: '#0F172A' }}>
      <svg viewBox="0 0 300 300" preserveAspectRatio="xMidYMid slice" width="100%" height="100%">
        <path d="M20 60 L140 30 L280 90 L250 250 L60 270 Z" fill="#1E3A2F" stroke="#4ADE80" strokeWidth={3} />
        <circle cx={150} cy={150} r={60} fill="none" stroke="#FACC15" strokeDasharray="6 5" strokeWidth={3} />
        <circle cx={130} cy={170} r={7} fill="#22D3EE" />
      </svg>
    </div>
  );
}

function SyntheticFrame({ layoutFrame, item, frame, impact }: { layoutFrame: LayoutFrame; item: SyntheticSegmentItem; frame: number; impact: number }) {
  const { width: W, height: H } = useCompositionConfig();
  const r = layoutFrame.outputRect;
  const radius = layoutFrame.mask === 'circle' ? '50%' : layoutFrame.mask === 'rounded' ? layoutFrame.borderRadius || 12 : layoutFrame.borderRadius;
  const role = layoutFrame.role;
  return (
    <div style={{ position: 'absolute', left: r.x * W, top: r.y * H, width: r.width * W, height: r.height * H, overflow: 'hidden',
      borderRadius: radius, zIndex: layoutFrame.zIndex, boxShadow: layoutFrame.zIndex > 1 ? '0 18px 42px rgba(2, 6, 23, 0.55)' : undefined,
      border: layoutFrame.borderWidth ? `${layoutFrame.borderWidth}px solid rgba(255, 255, 255, 0.9)` : undefined, boxSizing: 'border-box' }}>
      {role === 'map' ? <MapTile /> : role.startsWith('facecam') ? <Face item={item} frame={frame} /> : <Gameplay item={item} frame={frame} impact={impact} />}
    </div>
  );
}

export function SyntheticScene({ item }: { item: SyntheticSegmentItem }) {
  const { fps } = useCompositionConfig();
  const frame = Math.max(0, useCurrentFrame());
  const { layout, frames } = layoutFramesAt(item.reframe, (frame / fps) * 1000);
  const impact = impactFrame(item);
  const caption = interpolate(frame, [0, 12, item.durationFrames - 20, item.durationFrames], [0, 1, 1, 0]);
  return (
    <div style={{ ...fill, background: '#020617', overflow: 'hidden' }} data-scene={item.segmentId} data-layout={layout.id}>
      {[...frames].sort((a, b) => a.zIndex - b.zIndex).map((f) => (
        <SyntheticFrame key={f.id} layoutFrame={f} item={item} frame={frame} impact={impact} />
      ))}
      <div style={{ ...fill, background: SHADE, zIndex: 3 }} />
      {layout.hudDivider ? <HudDivider /> : null}
      <div style={{ position: 'absolute', left: 28, top: 40, zIndex: 5, opacity: caption, color: '#fff',
        fontFamily: '"Inter Variable", Inter, Arial, sans-serif' }}>
        <div style={{ fontSize: 22, fontWeight: 900, color: item.palette?.accent ?? '#FACC15' }}>{item.segmentType.replace('_', ' ').toUpperCase()}</div>
        <div style={{ fontSize: 30, fontWeight: 700 }}>{item.subtitle}</div>
      </div>
    </div>
  );
}
