// Time slots: a child drawn only during [from, from + durationFrames), with
// its frame counted from the slot's start. Slots are mounted early (hidden)
// so their videos have loaded and sought their first frame when they appear.
import { useContext, type CSSProperties, type ReactNode } from 'react';
import { SlotContext, usePlayer } from './context';

export const PREMOUNT_FRAMES = 30;

export type SlotVisibility = 'hidden' | 'premounted' | 'visible';

/** Where an absolute frame falls relative to a slot. */
export function slotVisibility(frame: number, from: number, durationFrames: number, premountFrames = PREMOUNT_FRAMES): SlotVisibility {
  const local = frame - from;
  if (local >= durationFrames || local < -premountFrames) return 'hidden';
  return local < 0 ? 'premounted' : 'visible';
}

export const fill: CSSProperties = { position: 'absolute', inset: 0, width: '100%', height: '100%' };

export function Sequence(props: {
  from: number;
  durationFrames: number;
  premountFrames?: number;
  name?: string;
  style?: CSSProperties;
  children: ReactNode;
}) {
  const { frame } = usePlayer();
  const parent = useContext(SlotContext);
  const from = parent.from + props.from;
  const visibility = slotVisibility(frame, from, props.durationFrames, props.premountFrames);
  if (visibility === 'hidden') return null;
  const premounted = visibility === 'premounted' || parent.premounted;
  return (
    <SlotContext.Provider value={{ from, durationFrames: props.durationFrames, premounted }}>
      <div
        data-slot={props.name}
        style={{ ...fill, pointerEvents: 'none', ...props.style, ...(premounted ? { visibility: 'hidden' } : null) }}
      >
        {props.children}
      </div>
    </SlotContext.Provider>
  );
}
