// Scene transitions of the video track: how the leaving and the entering
// scene are drawn while they overlap. A presentation maps the progress p
// (0..1, linear over the transition) to the style of each side; the series
// places scenes in their slots and applies it. The overlays drawn on the
// transitions track are not here.
import type { CSSProperties, ReactNode } from 'react';
import { transitionVariant, zoomFallback } from '../editor/model/effectMath';
import { useCompositionConfig, usePlayer, useSlot } from './context';
import { fill, Sequence } from './Sequence';

export type Side = 'entering' | 'exiting';

export type Presentation = {
  id: string;
  style(p: number, side: Side, size: { width: number; height: number }): CSSProperties;
  /** The leaving scene stays above the entering one (a fade-out). */
  exitingOnTop?: boolean;
};

const pct = (v: number) => `${(v * 100).toFixed(3)}%`;
const n = (v: number) => +v.toFixed(4);

// Pie wedge from twelve o'clock, clockwise, as a polygon in percent.
function clockWedge(p: number): string {
  const points = ['50% 50%', '50% -50%'];
  const steps = Math.max(1, Math.ceil(p * 36));
  for (let i = 1; i <= steps; i++) {
    const a = (Math.min(p, i / 36) * 2 * Math.PI);
    points.push(`${(50 + 100 * Math.sin(a)).toFixed(3)}% ${(50 - 100 * Math.cos(a)).toFixed(3)}%`);
  }
  return `polygon(${points.join(', ')})`;
}

// No GPU transitions in this player: the zoom variants always take their
// drawn stand-in.
function zoomPresentation(kind: 'zoom-blur' | 'zoom-in-out'): Presentation {
  return {
    id: kind,
    style(p, side) {
      const looks = zoomFallback(kind, p);
      const look = side === 'entering' ? looks.entering : looks.leaving;
      const blur = look.blurPx > 0 ? `blur(${n(look.blurPx)}px) ` : '';
      return { opacity: look.opacity, transform: `scale(${n(look.scale)}) rotate(${n(look.rotateDeg)}deg)`,
        filter: `${blur}saturate(${n(look.saturate)}) contrast(${n(look.contrast)})` };
    },
  };
}

export const presentations: Record<string, Presentation> = {
  slide: {
    id: 'slide',
    style: (p, side) => ({ transform: `translateX(${side === 'entering' ? pct(1 - p) : pct(-p)})` }),
  },
  wipe: {
    id: 'wipe',
    style: (p, side) => (side === 'entering' ? { clipPath: `inset(0 ${pct(1 - p)} 0 0)` } : {}),
  },
  fade: {
    id: 'fade',
    exitingOnTop: true,
    style: (p, side) => (side === 'exiting' ? { opacity: 1 - p } : {}),
  },
  iris: {
    id: 'iris',
    // Full reveal reaches the corners of the output.
    style: (p, side, size) => (side === 'entering'
      ? { clipPath: `circle(${(p * Math.hypot(size.width, size.height) / 2).toFixed(2)}px at 50% 50%)` } : {}),
  },
  'clock-wipe': {
    id: 'clock-wipe',
    style: (p, side) => (side === 'entering' ? { clipPath: p >= 1 ? 'none' : clockWedge(p) } : {}),
  },
  flip: {
    id: 'flip',
    style: (p, side) => ({
      backfaceVisibility: 'hidden',
      transform: side === 'entering' ? `perspective(960px) rotateY(${180 * (1 - p)}deg)` : `perspective(960px) rotateY(${-180 * p}deg)`,
    }),
  },
  'zoom-blur': zoomPresentation('zoom-blur'),
  'zoom-in-out': zoomPresentation('zoom-in-out'),
  none: { id: 'none', style: (_p, side) => (side === 'exiting' ? { visibility: 'hidden' } : {}) },
};

/** The presentation of a transition variant; unknown variants slide. */
export function presentationFor(variant: string): Presentation {
  return presentations[transitionVariant(variant).presentation.kind] ?? presentations.slide;
}

export type SeriesScene = {
  key: string;
  from: number;
  /** The scene's own length; a transition after it lengthens its slot. */
  durationFrames: number;
  /** The transition into the next scene. */
  exit?: { presentation: Presentation; durationFrames: number };
  render: () => ReactNode;
};

/** Progress of a transition for a slot-local frame, or null outside it. */
export function presentationProgress(local: number, start: number, length: number): number | null {
  if (local < start || local >= start + length) return null;
  return length <= 0 ? 1 : (local - start) / length;
}

function SceneSide(props: { scene: SeriesScene; entry?: SeriesScene['exit']; children: ReactNode }) {
  const { frame } = usePlayer();
  const { from } = useSlot();
  const size = useCompositionConfig();
  const local = frame - from;
  let style: CSSProperties = {};
  let z = 0;
  const { entry, scene } = props;
  const pIn = entry ? presentationProgress(local, 0, entry.durationFrames) : null;
  if (entry && pIn !== null) style = entry.presentation.style(pIn, 'entering', size);
  const pOut = scene.exit ? presentationProgress(local, scene.durationFrames, scene.exit.durationFrames) : null;
  if (scene.exit && pOut !== null) {
    style = { ...style, ...scene.exit.presentation.style(pOut, 'exiting', size) };
    if (scene.exit.presentation.exitingOnTop) z = 1;
  }
  return <div style={{ ...fill, zIndex: z, ...style }}>{props.children}</div>;
}

/** The video track: each scene in its slot, entering through the previous scene's transition. */
export function TransitionSeries(props: { scenes: SeriesScene[] }) {
  return (
    <>
      {props.scenes.map((scene, i) => (
        <Sequence key={scene.key} name={scene.key} from={scene.from}
          durationFrames={scene.durationFrames + (scene.exit?.durationFrames ?? 0)}>
          <SceneSide scene={scene} entry={i > 0 ? props.scenes[i - 1].exit : undefined}>{scene.render()}</SceneSide>
        </Sequence>
      ))}
    </>
  );
}
