// The three display faces the caption presets name, shipped with the UI's
// assets and loaded once per page. Drawing waits for them (or their failure)
// so a preview frame never shows a fallback face that the next frame swaps.
import '@fontsource/anton/latin-400.css';
import '@fontsource/bangers/latin-400.css';
import '@fontsource/bebas-neue/latin-400.css';

export const CAPTION_FONT_FAMILIES = ['Bebas Neue', 'Bangers', 'Anton'] as const;

type Fonts = Pick<FontFaceSet, 'check' | 'load'>;

// One load per page (per font set).
const loading = new WeakMap<Fonts, Promise<void>>();

/** Resolves when every caption face has loaded or failed; a failure is written to the console and drawing goes on. */
export function loadCaptionFonts(fonts: Fonts | undefined = globalThis.document?.fonts): Promise<void> {
  if (!fonts) return Promise.resolve();
  const pending = loading.get(fonts);
  if (pending) return pending;
  const all = Promise.all(
    CAPTION_FONT_FAMILIES.map(async (family) => {
      const spec = `normal 400 32px "${family}"`;
      if (fonts.check(spec)) return;
      try {
        await fonts.load(spec);
      } catch (error) {
        console.error(`caption font ${family} failed to load`, error);
      }
    }),
  ).then(() => undefined);
  loading.set(fonts, all);
  return all;
}
