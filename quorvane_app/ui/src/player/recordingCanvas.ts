// A 2D canvas for tests without a browser: every call succeeds and draws
// nothing, and the fonts a drawing sets, the text it fills and the pixels
// it puts are recorded.
import { setCanvasFactory } from '../../../renderer-runtime/scripts/lib/canvasFactory.mjs';

export type Recording = { fonts: string[]; texts: string[]; images: ImageData[] };

export const newRecording = (): Recording => ({ fonts: [], texts: [], images: [] });

export function recordingContext(width: number, height: number, rec: Recording = newRecording()) {
  const state: Record<string | symbol, unknown> = { fillStyle: '#000000', strokeStyle: '#000000', font: '10px sans-serif' };
  const canvas = { width, height, getContext: () => g };
  const special: Record<string, (...a: any[]) => unknown> = {
    // Every character 10 px wide.
    measureText: (s) => ({ width: 10 * [...String(s)].length, fontBoundingBoxAscent: 8, fontBoundingBoxDescent: 2 }),
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    getImageData: (_x, _y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    createLinearGradient: () => ({ addColorStop() {} }),
    createRadialGradient: () => ({ addColorStop() {} }),
    createConicGradient: () => ({ addColorStop() {} }),
    createPattern: () => ({}),
    putImageData: (img) => { rec.images.push(img as unknown as ImageData); },
    fillText: (s) => { rec.texts.push(String(s)); },
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  };
  const g: CanvasRenderingContext2D = new Proxy({} as CanvasRenderingContext2D, {
    get(_t, key) {
      if (key === 'canvas') return canvas;
      if (typeof key === 'string' && Object.hasOwn(special, key)) return special[key];
      if (Object.hasOwn(state, key)) return state[key];
      return () => undefined;
    },
    set(_t, key, value) {
      if (key === 'font') rec.fonts.push(String(value));
      state[key] = value;
      return true;
    },
  });
  return { g, canvas, rec };
}

/** Makes the drawings' scratch canvases recording ones too. */
export function installRecordingCanvas(rec: Recording) {
  setCanvasFactory((w, h) => recordingContext(w, h, rec).canvas as unknown as HTMLCanvasElement);
}
