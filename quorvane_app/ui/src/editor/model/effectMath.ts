// The numbers behind overlay effects and scene transitions: colours, power,
// opacity envelopes, the stable pseudo-random sequence, the flame wipe's
// phases, and which presentation each transition variant uses. The drawings
// in ../effects/ take everything that must match the renderer from here, and
// here it is the renderer's own code.
import { TRANSITION_KINDS, transitionKind } from '../../../../renderer-runtime/scripts/lib/timing.mjs';

export {
  accentOf, EFFECT_DEFAULT_COLORS, effectColor, effectOpacity, effectPower, envelope, flameWipePhase, NORMAL_BLEND, pseudoRandom,
  speedTunnel, type FlamePhase,
} from '../../../../renderer-runtime/scripts/lib/effectMath.mjs';
export { zoomLooks as zoomFallback, type SceneLook } from '../../../../renderer-runtime/scripts/lib/timing.mjs';
export { transitionOverlayOpacity, transitionProgress } from '../../../../renderer-runtime/scripts/lib/scenes.mjs';

// ---- Transitions ----

export type TransitionPresentation =
  | { kind: 'slide'; from: 'from-right' }
  | { kind: 'wipe'; from: 'from-left' }
  | { kind: 'fade' }
  | { kind: 'iris'; referenceWidth: 720; referenceHeight: 1280 }
  | { kind: 'clock-wipe'; referenceWidth: 720; referenceHeight: 1280 }
  | { kind: 'flip'; from: 'from-right'; perspective: 960 }
  | { kind: 'zoom-blur'; rotation: 0.12 }
  | { kind: 'zoom-in-out' }
  | { kind: 'none' };

export type TransitionVariant = { id: string; presentation: TransitionPresentation; overlay: boolean };

// How the player presents each cut the renderer knows.
const PRESENTATIONS: Readonly<Record<string, TransitionPresentation>> = {
  slide: { kind: 'slide', from: 'from-right' },
  wipe: { kind: 'wipe', from: 'from-left' },
  fade: { kind: 'fade' },
  iris: { kind: 'iris', referenceWidth: 720, referenceHeight: 1280 },
  'zoom-blur': { kind: 'zoom-blur', rotation: 0.12 },
  'zoom-in-out': { kind: 'zoom-in-out' },
  'clock-wipe': { kind: 'clock-wipe', referenceWidth: 720, referenceHeight: 1280 },
  flip: { kind: 'flip', from: 'from-right', perspective: 960 },
  none: { kind: 'none' },
};

export const TRANSITION_VARIANTS: Readonly<Record<string, TransitionVariant>> = Object.fromEntries(
  Object.entries(TRANSITION_KINDS).map(([id, kind]) => [id, { id, presentation: PRESENTATIONS[kind], overlay: true }]),
);

/** The variant of a transition type; an unknown type slides like game_slide_cut and draws no overlay. */
export function transitionVariant(type: string): TransitionVariant {
  return Object.hasOwn(TRANSITION_VARIANTS, type)
    ? TRANSITION_VARIANTS[type]
    : { id: type, presentation: PRESENTATIONS[transitionKind(type).kind], overlay: false };
}
