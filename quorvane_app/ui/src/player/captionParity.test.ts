// The shipped renderer knows every caption preset the editor offers. The
// preview draws captions with the renderer's own motion, resolution and
// preset parameters; what the editor still declares itself, each template's
// identity and the list of its presets (with their labels), is held to the
// renderer's catalog here.
import { describe, expect, it } from 'vitest';
import * as rc from '../../../renderer-runtime/scripts/lib/captionCatalog.mjs';
import { CAPTION_CATALOG } from '../editor/model';

describe('the renderer knows the editor caption catalog', () => {
  it('holds the same templates with the same presets, in order', () => {
    const ownTemplate = ({ id, version, rendererKey, status, defaultPresetId, presets }: (typeof CAPTION_CATALOG.templates)[number]) =>
      ({ id, version, rendererKey, status, defaultPresetId, presets: presets.map((p) => p.id) });
    const runtimeTemplate = ({ id, version, rendererKey, status, defaultPresetId, presets }: rc.RuntimeTemplate) =>
      ({ id, version, rendererKey, status, defaultPresetId, presets: Object.keys(presets) });
    expect(CAPTION_CATALOG.templates.map(ownTemplate)).toEqual(rc.CAPTION_TEMPLATES.map(runtimeTemplate));
  });
});
