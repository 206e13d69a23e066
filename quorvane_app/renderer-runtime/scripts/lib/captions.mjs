// The render's caption layers: the shared drawing (captionDrawing.mjs) on
// @napi-rs/canvas with the faces the editor's CSS names.
import './canvasFonts.mjs';

export { canvasFamily, captionDrawer, captionLayers } from './captionDrawing.mjs';
