// The video specs of the render parity test: together they use the element
// kinds, transitions, layouts, masks and the audio layers the preview draws.
// Every spec plays over the generated source (SOURCE) as media "main".
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

export const SOURCE = { width: 1280, height: 720, seconds: 12 };
const FPS = 30;
const palette = { primary: '#22D3EE', secondary: '#1E293B', accent: '#FACC15', danger: '#FB1749' };

function spec(parts) {
  return {
    schemaVersion: '1.0', projectId: 'parity', renderId: 'parity', title: 'Parity', format: '9:16', fps: FPS,
    templateId: 'gameplay_facecam_stack', templateVersion: '0.1.0',
    sourceMedia: [{ id: 'main', type: 'video', label: 'source', width: SOURCE.width, height: SOURCE.height, durationMs: SOURCE.seconds * 1000 }],
    captions: [], elements: [], transitions: [], soundEffects: [], music: null,
    brand: { creatorName: '', hudEnabled: false, segmentHeaderEnabled: false, colors: { primary: '#22D3EE', accent: '#FACC15', text: '#FFFFFF' } },
    ...parts,
  };
}

function segment(id, fromMs, toMs, reframe = {}, extra = {}) {
  return {
    id, type: 'combat_payoff', sourceMediaId: 'main', sourceStartMs: fromMs, sourceEndMs: toMs, targetDurationMs: toMs - fromMs,
    intensity: 1, title: '', subtitle: '', palette, markers: [], effects: [],
    reframe: { strategy: 'cover', layoutPreset: 'fullscreen', focusX: 0.5, focusY: 0.5, zoom: 1, ...reframe },
    ...extra,
  };
}

// `count` frames spread over the clip, away from its very first and last frames.
export const spread = (count) => (d) => Array.from({ length: count }, (_, k) => Math.round(((k + 0.5) * (d - 1)) / count));

// A PNG made by ffmpeg as a data URL, as the editor stores picked images.
function pngDataUrl(home, name, lavfi) {
  const file = path.join(home, `${name}.png`);
  const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', lavfi, '-frames:v', '1', file]);
  if (r.status !== 0) throw new Error(`cannot make ${name}: ${r.stderr}`);
  return `data:image/png;base64,${readFileSync(file).toString('base64')}`;
}

export function PARITY_SPECS(home) {
  const logo = pngDataUrl(home, 'logo', 'color=c=0xF43F5E:s=200x100,drawbox=x=20:y=20:w=160:h=60:color=0xFACC15:t=fill');
  const picture = pngDataUrl(home, 'picture', 'testsrc=s=320x240');
  return [
    {
      name: 'plain',
      spec: spec({ segments: [segment('a', 1000, 4000)] }),
      frames: spread(8),
    },
    {
      name: 'elements',
      spec: spec({
        segments: [segment('a', 0, 3000, {}, { effects: [{ id: 'flash', type: 'flash_white', startMs: 500, durationMs: 600 }] }),
          segment('b', 5000, 8000, { focusX: 0.3 }, { effects: [{ id: 'bloom', type: 'white_flash_bloom', startMs: 500, durationMs: 800 },
            { id: 'zoom', type: 'impact_zoom_blur', startMs: 1800, durationMs: 600 }] })],
        brand: { creatorName: '', hudEnabled: true, segmentHeaderEnabled: false, colors: { primary: '#22D3EE', accent: '#FACC15', text: '#FFFFFF' } },
        elements: [
          { id: 'intro', type: 'intro_title', enabled: true, text: 'Team wipe in three seconds flat', startMs: 0, endMs: 2200,
            position: { x: 0.5, y: 0.12 }, style: { fontFamily: 'Impact', fontSize: 96, fontWeight: 900, uppercase: true, depth: '3d', strokeWidth: 3 } },
          { id: 'logo', type: 'logo', enabled: true, startMs: 0, endMs: 6000, position: { x: 0.72, y: 0.08 }, size: { width: 0.2, height: 0.06 },
            media: { src: logo, fit: 'contain', opacity: 0.8, borderRadius: 0 } },
          { id: 'pic', type: 'media', enabled: true, startMs: 1000, endMs: 5000, position: { x: 0.1, y: 0.55 }, size: { width: 0.5, height: 0.2 },
            media: { src: picture, fit: 'cover', opacity: 1, borderRadius: 24 } },
        ],
      }),
      frames: (d) => [2, 17, 20, 26, 31, 33, 36, 45, 90, 108, 115, 140, 147, 158, 175].filter((f) => f < d),
    },
    {
      // One scene per layout preset, the facecam regions set.
      name: 'layouts',
      spec: spec({
        segments: LAYOUTS.map((layoutPreset, i) => segment(`l${i}`, i * 900, i * 900 + 800, {
          layoutPreset, focusX: 0.4, primaryRegion: { x: 0, y: 0, width: 1, height: 1 },
          secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 } })),
      }),
      frames: (d) => LAYOUTS.map((_, i) => i * 24 + 12).filter((f) => f < d),
    },
    {
      // Each published caption preset on its own track, one after another,
      // and the intro title, a text element and the scene headers.
      name: 'captions',
      spec: spec({
        segments: [segment('a', 0, 5000, {}, { title: 'Clutch round' }), segment('b', 6000, 9000, {}, { title: 'Final push', type: 'payoff' })],
        brand: { creatorName: '', hudEnabled: false, segmentHeaderEnabled: true, colors: { primary: '#22D3EE', accent: '#FACC15', text: '#FFFFFF' } },
        captions: PRESETS.map((presetId, i) => ({
          id: `c${i}`, enabled: true, templateId: 'zivudorarizo-popular', templateVersion: '1.0.0', presetId,
          items: [caption(i * 1600, i * 1600 + 1400, ['nice', 'shot', 'right', 'there'])],
        })),
        elements: [
          { id: 'intro', type: 'intro_title', enabled: true, text: 'ACE ROUND', startMs: 0, endMs: 1500, position: { x: 0.5, y: 0.18 },
            style: { color: '#FFFFFF', fontSize: 72, fontWeight: 900, strokeWidth: 4, strokeColor: '#020617' } },
          { id: 'note', type: 'text', enabled: true, text: 'watch this', startMs: 2000, endMs: 7000, position: { x: 0.08, y: 0.7 },
            style: { color: '#FACC15', fontSize: 44, fontWeight: 700 } },
        ],
      }),
      frames: () => PRESETS.flatMap((_, i) => [Math.round((i * 1600 + 1000) * 0.03), Math.round((i * 1600 + 1300) * 0.03)]),
    },
    {
      // A camera path over focus keyframes (every easing, zoom in and out)
      // and a layout plan switching the layout twice within one scene.
      name: 'camera',
      spec: spec({
        segments: [
          segment('k', 0, 4000, { focusX: 0.5, focusKeyframes: [{ atMs: 0, focusX: 0.1, focusY: 0.5, zoom: 1 },
            { atMs: 1200, focusX: 0.8, focusY: 0.3, zoom: 1.8, easing: 'ease-in-out' }, { atMs: 2400, focusX: 0.4, zoom: 1.3, easing: 'linear' },
            { atMs: 3400, focusX: 0.9, focusY: 0.7, zoom: 1, easing: 'ease-out' }] }),
          segment('p', 5000, 8000, { layoutPreset: 'fullscreen', secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 },
            layoutPlan: [{ startMs: 1000, endMs: 2000, layoutPreset: 'game-ui' }, { startMs: 2000, endMs: 3000, layoutPreset: 'circle-facecam' }],
            focusKeyframes: [{ atMs: 0, focusX: 0.3, zoom: 1.2 }, { atMs: 3000, focusX: 0.7, zoom: 1.2, easing: 'ease-in' }] }),
        ],
      }),
      frames: (d) => [5, 20, 36, 50, 70, 85, 100, 115, 140, 160, 190, 215, 240].filter((f) => f < d),
    },
    {
      // One transition of every kind between one-second scenes; frames inside each.
      name: 'transitions',
      spec: spec({
        segments: TRANSITIONS.map((_, i) => segment(`t${i}`, i * 1000, i * 1000 + 1000, { focusX: 0.2 + 0.06 * i })),
        transitions: TRANSITIONS.slice(0, -1).map((type, i) => ({ id: `x${i}`, type, afterSegmentId: `t${i}`, durationMs: 500 })),
      }),
      // Inside each cut, and just before it where the transition's overlay is
      // at its strongest.
      frames: (d) => TRANSITIONS.slice(0, -1).flatMap((_, i) => [(i + 1) * 30 - 2, (i + 1) * 30 + 7]).filter((f) => f < d),
    },
    {
      // The layers drawn on the canvas or blurred: the three light effects
      // (with their parameters) at their peaks, raised frames casting their
      // shadow, the zoom cut's entering scene in and out of focus and the
      // loadout flip's card at its strongest.
      name: 'canvas-layers',
      spec: spec({
        segments: [
          segment('a', 0, 1500, { layoutPreset: 'small-facecam', secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 } },
            { effects: [{ id: 'flash', type: 'flash_white', startMs: 300, durationMs: 600, params: { palette: 'danger' } }] }),
          segment('b', 2000, 3500, { layoutPreset: 'circle-facecam', secondaryRegion: { x: 0.7, y: 0.05, width: 0.25, height: 0.3 } },
            { effects: [{ id: 'bloom', type: 'white_flash_bloom', startMs: 400, durationMs: 900, params: { ringScale: 3 } }] }),
          segment('c', 4000, 5500, {}, { effects: [{ id: 'zoom', type: 'impact_zoom_blur', startMs: 600, durationMs: 900,
            params: { rayCount: 20, color: '#F472B6', strength: 5 } }] }),
        ],
        transitions: [{ id: 'z', type: 'zoom_blur_snap', afterSegmentId: 'a', durationMs: 500 },
          { id: 'f', type: 'loadout_flip_card', afterSegmentId: 'b', durationMs: 500 }],
      }),
      frames: (d) => [12, 20, 30, 48, 52, 60, 75, 86, 113, 125].filter((f) => f < d),
    },
    ...HUD_EFFECTS.map(([name, effects]) => ({
      // One scene per effect; frames at each one's strongest moment and later on.
      name,
      spec: spec({ segments: effects.map(([type, , params = {}, extra = {}], i) => segment(`${name}-${i}`, i * 1200, i * 1200 + 1200, {},
        { effects: [{ id: `fx${i}`, type, startMs: 100, durationMs: 1100, params }], ...extra })) }),
      frames: (d) => effects.flatMap(([, at], i) => at.map((t) => i * 36 + 3 + t)).filter((f) => f < d),
    })),
    ...STYLIZED_EFFECTS.map(effectSceneSpec),
    ...animatedCaptionSpecs(),
  ];
}

// The overlay effects drawn as heads-up marks: [type, frames within the item, params, scene fields].
const HUD_EFFECTS = [
  ['effects-hud', [
    ['target_lock', [8, 20]],
    ['target_lock_hud', [5, 30], { variant: 'wide' }],
    ['kill_caption', [4, 14], {}, { markers: [{ id: 'k', type: 'kill', atMs: 600, label: 'Double kill' }] }],
    ['glitch_text', [8, 20], { strength: 5 }, { title: 'Clutch' }],
    ['rgb_glitch_hit', [3, 12]],
    ['screen_shake_hit', [1, 9], { strength: 5 }],
  ]],
  ['effects-hud-motion', [
    ['replay_badge', [8, 20]],
    ['speed_lines', [16, 24], { direction: 'right' }],
    ['kill_impact_snap', [4, 12], { accentColor: '#A855F7' }],
    ['scope_focus_lock', [10, 20], { focusX: 0.4 }],
    ['speed_rush_lines', [8, 20]],
  ]],
];

const PRESETS = ['popular-01-hook-bubble', 'popular-02-singback-green', 'popular-03-singback-italic', 'popular-04-every-hand',
  'popular-05-every-globe'];

// A caption item whose words share its time evenly.
function caption(startMs, endMs, words) {
  const step = (endMs - startMs) / words.length;
  return { text: words.join(' '), startMs, endMs, enabled: true,
    words: words.map((text, k) => ({ text, startMs: Math.round(startMs + k * step), endMs: Math.round(startMs + (k + 1) * step) })) };
}

// Caption tracks, one item each, back to back in slots of `slotMs` over
// scenes long enough to hold them: every caption template, and the published
// template's groupings, entrances, fills and display effects (its draft
// presets). Frames fall mid-entrance (a few frames after an item or a word
// starts) and during the display effects.
function captionRun(name, tracks, slotMs, picks) {
  const total = tracks.length * slotMs;
  const half = Math.ceil(total / 2 / 100) * 100;
  return {
    name,
    spec: spec({
      segments: [segment('a', 0, half), segment('b', 1000, 1000 + total - half)],
      captions: tracks.map(({ words = ['nice', 'shot', 'right', 'there'], emoji, ...style }, i) => ({
        id: `k${i}`, enabled: true, ...style,
        items: [{ ...caption(i * slotMs + 100, i * slotMs + slotMs - 100, words), ...(emoji ? { emoji } : {}) }],
      })),
    }),
    frames: (d) => tracks.flatMap((_, i) => picks.map((ms) => Math.round((i * slotMs + 100 + ms) * 0.03))).filter((f) => f < d),
  };
}

function animatedCaptionSpecs() {
  const popular = (presetId, extra = {}) => ({ templateId: 'zivudorarizo-popular', templateVersion: '1.0.0', presetId, ...extra });
  return [
    captionRun('captions-animated', [
      popular('popular-01-hook-bubble'),
      popular('popular-05-every-globe'),
      popular('popular-04-every-hand', { words: ['clutch', 'round'] }),
      { templateId: 'animated-letters', words: ['no', 'way'] },
      { templateId: 'meme-impact', overrides: { revealMode: 'typewriter' }, words: ['wait', 'for', 'it'] },
      { templateId: 'popping-scale', words: ['1', 'hp'] },
      { templateId: 'signal-glitch', words: ['signal', 'lost'] },
      { templateId: 'typewriter', words: ['rotate', 'left', 'now'] },
    ], 1400, [90, 230, 700]),
    captionRun('captions-effects', [
      popular('popular-10-stack-gold'),
      popular('popular-11-spotlight-box'),
      popular('popular-16-unleash-yellow'),
      popular('popular-17-beast-italic'),
      popular('popular-20-joyful-duotone'),
      popular('popular-22-holographic'),
      popular('popular-23-neon-pulse'),
      popular('popular-24-vhs-alert'),
      popular('popular-25-glitter-gold'),
      popular('popular-26-wobble-white'),
      popular('popular-27-snap-wave-blue'),
      popular('popular-28-floating-words'),
      popular('popular-29-comic-punch'),
      popular('popular-30-arcade-pixel'),
      popular('popular-31-horror-drip'),
      popular('popular-34-streamer-pink'),
      popular('popular-35-clutch-alert'),
      popular('popular-03-singback-italic', { emoji: '\u{1F525}' }),
    ], 1000, [130, 420]),
  ];
}

const LAYOUTS = ['small-facecam', 'circle-facecam', 'game-ui', 'split', 'blurred', 'fullscreen', 'basecam', 'mosaic', 'dual-facecam',
  'duo-split', 'half'];
const TRANSITIONS = ['game_slide_cut', 'hud_wipe_cut', 'impact_flash_fade', 'scope_iris_reveal', 'zoom_blur_snap', 'zoom_in_out_pulse',
  'radar_clock_wipe', 'loadout_flip_card', 'anime_slash_cut', 'shockwave_ripple_cut', 'plain-slide'];

// Music (a 440 Hz tone, volume 0.4, ducked to 0.1 around a kill marker) and a
// sound effect (an 880 Hz tone at volume 0.8) over a silent source.
export const AUDIO_CASE = {
  name: 'audio',
  make(home, ffmpeg) {
    const tone = (name, hz, seconds) => {
      const file = path.join(home, `${name}.wav`);
      // Mono, as most sound files are: the player sends it to both sides at full level.
      ffmpeg(['-loglevel', 'error', '-f', 'lavfi', '-i', `aevalsrc=0.5*sin(2*PI*${hz}*t):s=48000:d=${seconds}`, file], name);
      return file;
    };
    const music = tone('music', 440, 2);
    const hit = tone('hit', 880, 0.5);
    const s = spec({
      segments: [
        segment('a', 0, 3000, {}, { markers: [{ id: 'k', type: 'kill', atMs: 1500, label: 'KILL' }] }),
        segment('b', 4000, 7000),
      ],
      music: { id: 'm', src: music, volume: 0.4, ducking: { enabled: true, duckTo: 0.1, attackMs: 120, releaseMs: 360 } },
      soundEffects: [{ id: 'fx', type: 'hit', segmentId: 'b', offsetMs: 1000, durationMs: 400, src: hit, volume: 0.8 }],
    });
    // A 0.5 amplitude sine has an RMS of 0.5/sqrt(2).
    const db = (v) => 20 * Math.log10((0.5 / Math.SQRT2) * v);
    const both = (a, b) => 10 * Math.log10(10 ** (db(a) / 10) + 10 ** (db(b) / 10));
    return {
      spec: s,
      windows: [
        { label: 'music', from: 0.3, to: 1.2, db: db(0.4) },
        { label: 'ducked music', from: 1.4, to: 1.95, db: db(0.1) },
        { label: 'music after ducking', from: 2.2, to: 3.8, db: db(0.4) },
        { label: 'music and effect', from: 4.05, to: 4.35, db: both(0.4, 0.8) },
        { label: 'music after the effect', from: 4.45, to: 4.5, db: db(0.4) },
        // The closing fade: the last 45 frames (1.5 s) to silence; its middle is at half the volume.
        { label: 'closing fade', from: 5.15, to: 5.35, db: db(0.2) },
      ],
    };
  },
};

// The stylized overlay effects, one scene each with the effect over the whole
// scene: its length (ms) and the frames within it to compare, its strongest
// ones among them (the flame wipe's black, sweep, burst and closing fade);
// the cards' labels long enough to wrap.
const STYLIZED_EFFECTS = [
  { name: 'effects-stylized', effects: [
    { type: 'signal_break', ms: 1500, at: [8, 30] },
    { type: 'loot_shine_reveal', ms: 1500, at: [8, 30], params: { label: 'Legendary skin unlocked right now' } },
    { type: 'shockwave_distort', ms: 1500, at: [3, 10, 22] },
    { type: 'manga_speed_tunnel', ms: 1000, at: [5, 24] },
    { type: 'anime_flame_wipe', ms: 3600, at: [10, 30, 64, 96] },
    { type: 'comic_halftone', ms: 1500, at: [4, 24], params: { palette: 'comic' } },
  ] },
  { name: 'effects-stylized-2', effects: [
    { type: 'light_leak_transition', ms: 1500, at: [16, 36] },
    { type: 'pixel_dissolve_reveal', ms: 1500, at: [2, 20, 36] },
    { type: 'thermal_killcam', ms: 1500, at: [12, 30] },
    { type: 'crt_signal_break', ms: 1500, at: [12, 30] },
    { type: 'three_rank_card', ms: 2000, at: [20, 40, 55], params: { title: 'Grand champion', statValue: '12 kills' } },
  ] },
];

function effectSceneSpec({ name, effects }) {
  let startMs = 0;
  const frames = [];
  const segments = effects.map(({ type, ms, at, params }, i) => {
    frames.push(...at.map((t) => Math.round((startMs / 1000) * FPS) + t));
    const source = (i * 1000) % (SOURCE.seconds * 1000 - ms);
    const scene = segment(`s${i}`, source, source + ms, { focusX: 0.3 + 0.05 * i }, {
      title: 'Clutch', effects: [{ id: `e${i}`, type, startMs: 0, durationMs: ms, ...(params ? { params } : {}) }] });
    startMs += ms;
    return scene;
  });
  return { name, spec: spec({ segments }), frames: () => frames };
}
