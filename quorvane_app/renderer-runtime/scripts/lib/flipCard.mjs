// The render's loadout flip overlay: the shared drawing (flipCardPixels.mjs)
// on @napi-rs/canvas with the faces the editor's CSS names.
import './canvasFonts.mjs';

export { flipCardFrames } from './flipCardPixels.mjs';
