// What a composition reads while it draws: the composition's size and rate,
// the frame (absolute, and local to the enclosing time slot), whether the
// clock runs, and the clock itself for media that must hold time still.
import { createContext, useContext } from 'react';
import type { FrameClock } from './clock';

export type CompositionConfig = { width: number; height: number; fps: number; durationFrames: number };

export type PlayerState = {
  config: CompositionConfig;
  /** Absolute frame of the composition. */
  frame: number;
  playing: boolean;
  clock: FrameClock;
  /** Reports a failure that must replace the picture with the error view. */
  fail: (error: unknown) => void;
};

export const PlayerContext = createContext<PlayerState | null>(null);

/** The time slot a component is drawn in: its start on the absolute timeline. */
export type SlotState = { from: number; durationFrames: number; premounted: boolean };

export const SlotContext = createContext<SlotState>({ from: 0, durationFrames: Infinity, premounted: false });

export function usePlayer(): PlayerState {
  const state = useContext(PlayerContext);
  if (!state) throw new Error('player components must be drawn inside the preview player');
  return state;
}

export function useCompositionConfig(): CompositionConfig {
  return usePlayer().config;
}

/** The frame relative to the start of the enclosing time slot (negative while mounted early). */
export function useCurrentFrame(): number {
  const { frame } = usePlayer();
  return frame - useContext(SlotContext).from;
}

export function useSlot(): SlotState {
  return useContext(SlotContext);
}

/** Composition pixels per canvas pixel worth drawing: below 1 when the preview is shown smaller. */
export const DisplayScaleContext = createContext(1);

export function useDisplayScale(): number {
  return useContext(DisplayScaleContext);
}
