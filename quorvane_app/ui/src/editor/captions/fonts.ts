// The three display faces the caption presets name, shipped with the UI's
// assets and loaded once per page. Drawing waits for them (or their failure)
// so a preview frame never shows a fallback face that the next frame swaps.
import '@fontsource/anton/latin-400.css';
import '@fontsource/bangers/latin-400.css';
import '@fontsource/bebas-neue/latin-400.css';

export const CAPTION_FONT_FAMILIES = ['Bebas Neue', 'Bangers', 'Anton'] as const;

let loading: Promise<void> | null = null;

/** Resolves when every caption face has loaded or failed; a failure is written to the console and drawing goes on. */
export function loadCaptionFonts(fonts: FontFaceSet | undefined = globalThis.document?.fonts): Promise<void> {
  if (!fonts) return Promise.resolve();
  loading ??= Promise.all(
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
  return loading;
}
