// The font gate: text of the composition must not be measured or shown in a
// fallback font and then jump when the real one arrives, so the clock is held
// until the named families are loaded. A family that never loads (not
// installed, no network) releases the gate after a while and the browser's
// fallback is drawn instead of a frozen preview.
import { useEffect, type ReactNode } from 'react';
import { usePlayer } from './context';

export const FONT_WAIT_MS = 3000;

type FontSet = { load(font: string): Promise<unknown> };

/** Loads each family once per page; resolves true when all of them loaded in time. */
export async function loadFonts(families: readonly string[], fonts: FontSet | undefined = globalThis.document?.fonts,
  waitMs = FONT_WAIT_MS): Promise<boolean> {
  if (!fonts || families.length === 0) return true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => {
    timer = setTimeout(() => resolve(false), waitMs);
  });
  const loaded = Promise.all(families.map((family) => fonts.load(`16px "${family}"`)))
    .then((faces) => faces.every((f) => !Array.isArray(f) || f.length > 0), () => false);
  try {
    return await Promise.race([loaded, late]);
  } finally {
    clearTimeout(timer);
  }
}

export function FontGate(props: { families: readonly string[]; children: ReactNode }) {
  const { clock } = usePlayer();
  const key = props.families.join('\n');
  useEffect(() => {
    const release = clock.hold();
    let live = true;
    void loadFonts(key ? key.split('\n') : []).then((ok) => {
      if (live && !ok) console.warn(`preview fonts not loaded, drawing with fallbacks: ${key.replace(/\n/g, ', ')}`);
      release();
    });
    return () => {
      live = false;
      release();
    };
  }, [clock, key]);
  return <>{props.children}</>;
}
