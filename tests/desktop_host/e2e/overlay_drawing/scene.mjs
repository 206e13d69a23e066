// Overlay drawings that blur and space letters, drawn by the renderer's own
// drawing modules on whichever canvas is installed (the WebKitGTK window's
// here, @napi-rs/canvas for the render's side), and what two canvases must
// agree on: text widths with and without letter spacing, and for each
// drawing its ink box, how much of its ink is a soft edge, how sharply its
// colour changes and its colour in 8 x 8 cells.
export const SIZE = { w: 360, h: 640, fps: 30 };
const SPACING = 12;
const WORD = 'HEADSHOT';

// A word entering with the zoom blur (strong, so the blur is wide), spaced,
// in its outline with the preset's glow and drop shadows.
const CAPTION_SPEC = {
  captions: [{
    id: 'c', enabled: true, templateId: 'zivudorarizo-popular', templateVersion: '1.0.0', presetId: 'popular-04-every-hand',
    overrides: { letterSpacing: SPACING, entryAnimations: ['zoom-blur'], animationIntensity: 100, animationSpeed: 50, fontSize: 48 },
    items: [{ text: WORD, startMs: 0, endMs: 3000, enabled: true, words: [{ text: WORD, startMs: 0, endMs: 3000 }] }],
  }],
};
const FLAME = { effectType: 'anime_flame_wipe', durationFrames: 108, params: {} };

/** The drawings as canvases by name, and the measured widths. */
export function drawScenes({ captionItems, captionDrawer, drawEffect, effectContext, createCanvas }) {
  const { w, h, fps } = SIZE;
  const [item] = captionItems(CAPTION_SPEC, fps);
  const drawer = captionDrawer(w, h, fps);
  const font = '400 72px Anton';
  const widths = { plain: drawer.measure(font, WORD, 0).width, spaced: drawer.measure(font, WORD, SPACING).width };
  const scenes = {};
  const canvas = (name) => (scenes[name] = createCanvas(w, h)).getContext('2d');
  // Frame 45: settled, sharp; frame 2: mid-entrance, blurred by 9 px.
  for (const [name, frame] of [['caption-settled', 45], ['caption-blurred', 2]]) drawer.draw(canvas(name), item, frame);
  // The sweep's sheets, then the burst's (wider, blurred more) under the embers.
  for (const t of [40, 66]) drawEffect(canvas(`flame-${t}`), effectContext(FLAME, SIZE), t);
  return { widths, scenes };
}

/** What is compared of one drawing's RGBA pixels. */
export function lookOf({ data }, w = SIZE.w, h = SIZE.h) {
  const ink = { left: w, right: -1, top: h, bottom: -1 };
  let [inked, soft, change] = [0, 0, 0];
  const luma = new Float32Array(w * h);
  for (let i = 0; i < w * h; i++) {
    const a = data[4 * i + 3];
    luma[i] = ((0.3 * data[4 * i] + 0.59 * data[4 * i + 1] + 0.11 * data[4 * i + 2]) * a) / 255;
    if (a >= 16) inked++;
    if (a >= 16 && a < 240) soft++;
    if (a >= 128) {
      const [x, y] = [i % w, Math.floor(i / w)];
      ink.left = Math.min(ink.left, x);
      ink.right = Math.max(ink.right, x);
      ink.top = Math.min(ink.top, y);
      ink.bottom = Math.max(ink.bottom, y);
    }
  }
  for (let y = 0; y < h - 1; y++) {
    for (let x = 0; x < w - 1; x++) change += Math.abs(luma[y * w + x + 1] - luma[y * w + x]) + Math.abs(luma[(y + 1) * w + x] - luma[y * w + x]);
  }
  const cells = [];
  for (let cy = 0; cy < h; cy += 8) {
    for (let cx = 0; cx < w; cx += 8) {
      const sum = [0, 0, 0, 0];
      for (let y = cy; y < cy + 8; y++) {
        for (let x = cx; x < cx + 8; x++) {
          const i = 4 * (y * w + x);
          const a = data[i + 3] / 255;
          for (let c = 0; c < 3; c++) sum[c] += data[i + c] * a;
          sum[3] += data[i + 3];
        }
      }
      cells.push(...sum.map((v) => Math.round(v / 64)));
    }
  }
  return { ink, softShare: inked ? soft / inked : 0, sharpness: change / (w * h), cells };
}

/**
 * Checks of the shown drawings against the reference's, as
 * [{ name, ok, detail }]: the same widths to 2 px, letter spacing adding its
 * pixels to each letter's advance, and per drawing the same ink box to 4 px,
 * soft-edge share to 0.08, sharpness to a fifth and few 8 x 8 cells apart.
 */
export function compareLooks(shown, reference) {
  const checks = [];
  const check = (name, ok, detail) => checks.push({ name, ok, detail });
  const { plain, spaced } = shown.widths;
  check('letter spacing adds its pixels after every letter', Math.abs(spaced - plain - SPACING * WORD.length) <= 1,
    `${plain} -> ${spaced}`);
  for (const key of ['plain', 'spaced']) {
    check(`the ${key} width is the reference's`, Math.abs(shown.widths[key] - reference.widths[key]) <= 2,
      `${shown.widths[key]} vs ${reference.widths[key]}`);
  }
  for (const [name, ref] of Object.entries(reference.looks)) {
    const got = shown.looks[name];
    const edges = ['left', 'right', 'top', 'bottom'];
    check(`${name}: the ink box is the reference's`, edges.every((e) => Math.abs(got.ink[e] - ref.ink[e]) <= 4),
      `${JSON.stringify(got.ink)} vs ${JSON.stringify(ref.ink)}`);
    check(`${name}: as much of the ink is a soft edge`, Math.abs(got.softShare - ref.softShare) <= 0.08,
      `${got.softShare.toFixed(3)} vs ${ref.softShare.toFixed(3)}`);
    const ratio = got.sharpness / ref.sharpness;
    check(`${name}: the colour changes as sharply`, ratio > 0.8 && ratio < 1.25,
      `${got.sharpness.toFixed(3)} vs ${ref.sharpness.toFixed(3)}`);
    let apart = 0;
    for (let i = 0; i < ref.cells.length; i += 4) {
      if ([0, 1, 2, 3].some((c) => Math.abs(got.cells[i + c] - ref.cells[i + c]) > 24)) apart++;
    }
    const share = apart / (ref.cells.length / 4);
    check(`${name}: its 8 x 8 cells show the reference's colours`, share < 0.03, `${(100 * share).toFixed(1)} % of cells apart`);
  }
  return checks;
}
