// The built-in caption template catalog: templates, their presets (named
// parameter sets), the editable controls and the map from legacy style ids.
// Pure data plus the lookups the resolver needs; resolution lives in
// captionStyles.ts and drawing in ../captions/.

export type CaptionControl = {
  key: string;
  label: string;
  type: 'select' | 'number' | 'color' | 'boolean';
  min?: number;
  max?: number;
  step?: number;
  options?: string[];
};

export type CaptionPreset = {
  id: string;
  label: string;
  description: string;
  previewClass: string;
  /** Absent counts as published. */
  maturity?: 'published' | 'draft';
  params: Record<string, unknown>;
};

export type CaptionTemplate = {
  id: string;
  version: string;
  rendererKey: string;
  status: 'published' | 'deprecated' | 'draft';
  displayName: string;
  description: string;
  defaultPresetId: string;
  compatibility: {
    formats: string[];
    languages: string[];
    segmentTypes: string[];
    minDurationMs: number;
    maxDurationMs: number;
    maxLines: number;
    supportsEmoji: boolean;
  };
  controls: CaptionControl[];
  presets: CaptionPreset[];
  showcases: string[];
};

/** A preset with its template's identity, as the preset lists hand it out. */
export type FlatPreset = CaptionPreset & { templateId: string; templateVersion: string; rendererKey: string };

export type CaptionCatalog = {
  schemaVersion: '1.0';
  catalogVersion: string;
  templates: CaptionTemplate[];
  legacyStyleMap: Record<string, { templateId: string; presetId: string }>;
};

export const DEFAULT_PRESET_ID = 'popular-01-hook-bubble';

const FORMATS = ['9:16', '16:9', '1:1', '4:5'];
const LANGUAGES = ['zh-CN', 'en'];

const position: CaptionControl[] = [
  { key: 'positionX', label: 'X', type: 'number', min: 5, max: 95, step: 1 },
  { key: 'positionY', label: 'Y', type: 'number', min: 5, max: 95, step: 1 },
];
const size = (min: number, max: number, label = 'Size'): CaptionControl => ({ key: 'fontSize', label, type: 'number', min, max, step: 1 });
const select = (key: string, label: string, options: string[]): CaptionControl => ({ key, label, type: 'select', options });
const color = (key: string, label: string): CaptionControl => ({ key, label, type: 'color' });

function compatibility(maxDurationMs = 60_000, formats = FORMATS) {
  return { formats, languages: LANGUAGES, segmentTypes: [], minDurationMs: 300, maxDurationMs, maxLines: 2, supportsEmoji: true };
}

// ---- The published template ----

const popularBase = {
  captionEffect: 'karaoke-bounce', grouping: 'word-by-word', breakLines: true, captionLength: 'medium', highlightMode: 'color',
  animationScope: 'word', entryAnimation: 'slide', entryDirection: 'right', animationIntensity: 50, animationSpeed: 50,
  displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Bebas Neue', fontSize: 76, fontWeight: 400, uppercase: true,
  italic: true, textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#7C5CFF', accentColor: '#7C5CFF',
  strokeColor: '#080A12', strokeWidth: 5, shadowEnabled: false, backgroundEnabled: false, letterSpacing: 0, maxLines: 2,
};

const popularPublished: CaptionPreset[] = [
  {
    id: 'popular-01-hook-bubble', label: '01 Comic Karaoke', description: 'Comic two-line karaoke with a short rightward word entrance.',
    previewClass: 'caption-preset-comic-karaoke', params: { ...popularBase },
  },
  {
    id: 'popular-02-singback-green', label: '02 Spark Glow Reveal', description: 'Long sentence reveal with holographic color motion.',
    previewClass: 'caption-preset-spark-glow',
    params: {
      captionEffect: 'karaoke-bounce', grouping: 'word-by-word', breakLines: false, captionLength: 'long', highlightMode: 'color',
      animationScope: 'sentence', entryAnimation: 'glow-reveal', animationIntensity: 20, animationSpeed: 50, displayEffect: 'holographic',
      positionX: 50, positionY: 50, fontFamily: 'Bebas Neue', fontSize: 58, fontWeight: 400, uppercase: false, italic: false,
      textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#55E6D3', accentColor: '#55E6D3', strokeColor: '#07110A',
      strokeWidth: 3, shadowEnabled: true, shadowColor: '#020617', backgroundEnabled: false, glowColor: '#55E6D3', glowRadius: 6, maxLines: 1,
    },
  },
  {
    id: 'popular-03-singback-italic', label: '03 Funky One Word', description: 'Minimal active-word-only caption for dense speech.',
    previewClass: 'caption-preset-funky-one-word',
    params: {
      captionEffect: 'one-word-at-a-time', grouping: 'active-word', breakLines: false, captionLength: 'short', highlightMode: 'none',
      animationScope: 'word', entryAnimation: 'reveal-slow-zoom', animationIntensity: 15, animationSpeed: 18, displayEffect: 'none',
      positionX: 50, positionY: 50, fontFamily: 'Bangers', fontSize: 104, fontWeight: 400, uppercase: false, italic: false,
      textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4, shadowEnabled: false, backgroundEnabled: false,
      letterSpacing: 0, maxLines: 1,
    },
  },
  {
    id: 'popular-04-every-hand', label: '04 Anton Zoom Blur', description: 'Single-word caption with a fast glitch and zoom-blur entrance.',
    previewClass: 'caption-preset-anton-zoom-blur',
    params: {
      captionEffect: 'one-word-at-a-time', grouping: 'active-word', breakLines: false, captionLength: 'short', highlightMode: 'none',
      animationScope: 'word', entryAnimation: 'zoom-blur', entryAnimations: ['glitch', 'zoom-blur'], animationIntensity: 22,
      animationSpeed: 12, displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Anton', fontSize: 102, fontWeight: 400,
      uppercase: true, italic: false, textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4,
      shadowEnabled: true, shadowColor: '#020617', backgroundEnabled: false, glowColor: '#FFFFFF', glowRadius: 7, letterSpacing: 0, maxLines: 1,
    },
  },
  {
    id: 'popular-05-every-globe', label: '05 Shuffle Random Bounce', description: 'Medium caption blocks that spring in from a deterministic random offset.',
    previewClass: 'caption-preset-shuffle-bounce',
    params: {
      captionEffect: 'random-bounce', grouping: 'line', breakLines: true, captionLength: 'medium', highlightMode: 'none',
      animationScope: 'sentence', entryAnimation: 'none', entryLeadFrames: 2, animationIntensity: 50, animationSpeed: 65,
      displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Anton', fontSize: 48, fontWeight: 400, uppercase: false,
      italic: false, textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#050505', strokeWidth: 4, shadowEnabled: false,
      backgroundEnabled: false, letterSpacing: 0, maxLines: 2,
    },
  },
];

// Draft presets: resolvable when a stored track names them, never offered.
// Each is the comic karaoke base with its own look.
const draftLooks: [string, string, Record<string, unknown>][] = [
  ['popular-06-hook-shadow', '06 Hook Shadow', { shadowEnabled: true, shadowColor: '#020617', activeTextColor: '#FACC15', accentColor: '#FACC15' }],
  ['popular-07-every-outline', '07 Every Outline', { fontFamily: 'Anton', strokeWidth: 8, italic: false, highlightMode: 'none' }],
  ['popular-08-good-part-rose', '08 Good Part Rose', { activeTextColor: '#FB7185', accentColor: '#FB7185', entryAnimation: 'pop' }],
  ['popular-09-hook-condensed', '09 Hook Condensed', { fontSize: 64, letterSpacing: -1, italic: false }],
  ['popular-10-stack-gold', '10 Stack Gold', { grouping: 'stacked', activeTextColor: '#FACC15', accentColor: '#FACC15' }],
  ['popular-11-spotlight-box', '11 Spotlight Box', { highlightMode: 'pill', secondaryColor: '#7C5CFF', entryAnimation: 'pop' }],
  ['popular-12-bloom-bubble', '12 Bloom Bubble', { entryAnimation: 'glow-reveal', glowColor: '#F472B6', glowRadius: 10 }],
  ['popular-13-bloom-cyan', '13 Bloom Cyan', { entryAnimation: 'glow-reveal', glowColor: '#22D3EE', glowRadius: 10, activeTextColor: '#22D3EE' }],
  ['popular-14-every-lime', '14 Every Lime', { grouping: 'active-word', captionEffect: 'one-word-at-a-time', activeTextColor: '#A3E635' }],
  ['popular-15-every-soft', '15 Every Soft', { grouping: 'active-word', captionEffect: 'one-word-at-a-time', entryAnimation: 'fade', strokeWidth: 2 }],
  ['popular-16-unleash-yellow', '16 Unleash Yellow', { textColor: '#FDE047', inactiveTextColor: '#FDE047', entryAnimation: 'blast-in' }],
  ['popular-17-beast-italic', '17 Beast Italic', { fontFamily: 'Anton', italic: true, entryAnimation: 'diagonal' }],
  ['popular-18-ninja-cyan', '18 Ninja Cyan', { activeTextColor: '#06B6D4', accentColor: '#06B6D4', entryAnimation: 'snap-in' }],
  ['popular-19-cracked-white', '19 Cracked White', { highlightMode: 'none', entryAnimation: 'shockwave', displayEffect: 'shake' }],
  ['popular-20-joyful-duotone', '20 Joyful Duotone', { gradientFrom: '#F472B6', gradientTo: '#FACC15', highlightMode: 'none' }],
  ['popular-21-ember-orange', '21 Ember Orange', { activeTextColor: '#FB923C', accentColor: '#FB923C', glowColor: '#F97316', glowRadius: 8 }],
  ['popular-22-holographic', '22 Holographic', { displayEffect: 'holographic' }],
  ['popular-23-neon-pulse', '23 Neon Pulse', { displayEffect: 'neon-pulse', glowColor: '#A78BFA' }],
  ['popular-24-vhs-alert', '24 VHS Alert', { displayEffect: 'vhs', fontFamily: 'Monospace', italic: false }],
  ['popular-25-glitter-gold', '25 Glitter Gold', { displayEffect: 'glitter', textColor: '#FACC15', inactiveTextColor: '#FACC15' }],
  ['popular-26-wobble-white', '26 Wobble White', { displayEffect: 'wobble', highlightMode: 'none' }],
  ['popular-27-snap-wave-blue', '27 Snap Wave Blue', { entryAnimation: 'snap-wave', displayEffect: 'snap-wave', activeTextColor: '#3B82F6' }],
  ['popular-28-floating-words', '28 Floating Words', { entryAnimation: 'floating', displayEffect: 'floating' }],
  ['popular-29-comic-punch', '29 Comic Punch', { fontFamily: 'Bangers', entryAnimation: 'bounce-in', supersize: true }],
  ['popular-30-arcade-pixel', '30 Arcade Pixel', { fontFamily: 'mono', displayEffect: 'rgb-shift', italic: false }],
  ['popular-31-horror-drip', '31 Horror Drip', { textColor: '#DC2626', inactiveTextColor: '#DC2626', fontFamily: 'Georgia', displayEffect: 'shake-blur' }],
  ['popular-32-cozy-serif', '32 Cozy Serif', { fontFamily: 'Georgia', uppercase: false, italic: false, entryAnimation: 'fade-in' }],
  ['popular-33-mono-terminal', '33 Mono Terminal', { fontFamily: 'Monospace', captionEffect: 'typewriter', textColor: '#4ADE80', inactiveTextColor: '#4ADE80' }],
  ['popular-34-streamer-pink', '34 Streamer Pink', { activeTextColor: '#EC4899', accentColor: '#EC4899', highlightMode: 'underline' }],
  ['popular-35-clutch-alert', '35 Clutch Alert', { activeTextColor: '#FB1749', accentColor: '#FB1749', displayEffect: 'supersize' }],
];

const popularDrafts: CaptionPreset[] = draftLooks.map(([id, label, look]) => ({
  id, label, description: `${label.slice(3)} caption look.`, previewClass: `caption-preset-${id}`, maturity: 'draft',
  params: { ...popularBase, ...look },
}));

// ---- Deprecated templates (reached through legacy style ids) ----

const legacyCommon = { positionX: 50, shadowEnabled: true, shadowColor: '#020617', strokeColor: '#020617', highlightEnabled: true, maxLines: 2 };

export const CAPTION_CATALOG: CaptionCatalog = {
  schemaVersion: '1.0',
  catalogVersion: 'f5bc79c3f21e909f',
  templates: [
    {
      id: 'animated-letters', version: '1.0.0', rendererKey: 'animated_text_caption', status: 'deprecated',
      displayName: 'Animated Letters', description: 'Letters that spring in one after another.', defaultPresetId: 'animated-pop',
      compatibility: compatibility(),
      controls: [select('variant', 'Motion', ['bounce_spin', 'rise_soft', 'drop_impact', 'wave_flip']), size(32, 160),
        color('textColor', 'Text'), color('accentColor', 'Highlight'), ...position],
      presets: [{
        id: 'animated-pop', label: 'Animated Pop', description: 'Reaction / quote', previewClass: 'caption-preset-animated-pop',
        params: { ...legacyCommon, variant: 'drop_impact', positionY: 52, fontFamily: 'Inter', fontSize: 64, fontWeight: 900, uppercase: true,
          textColor: '#F8FAFC', accentColor: '#38BDF8', strokeWidth: 2, backgroundEnabled: false, backgroundColor: '#020617', marginX: 54 },
      }],
      showcases: ['NO WAY HE HIT THAT'],
    },
    {
      id: 'meme-impact', version: '1.0.0', rendererKey: 'meme_split_callout', status: 'deprecated',
      displayName: 'Meme Impact', description: 'An italic callout on a skewed plate.', defaultPresetId: 'meme-impact',
      compatibility: compatibility(),
      controls: [select('colorPreset', 'Palette', ['blue_white', 'yellow_impact', 'red_alert', 'green_clutch', 'pink_meme']),
        select('revealMode', 'Reveal', ['typewriter', 'pop', 'none']), size(32, 160), ...position],
      presets: [{
        id: 'meme-impact', label: 'Meme Impact', description: 'Hook / payoff', previewClass: 'caption-preset-meme-impact',
        params: { ...legacyCommon, colorPreset: 'yellow_impact', revealMode: 'pop', positionY: 50, fontFamily: 'Impact', fontSize: 74,
          fontWeight: 900, uppercase: true, textColor: '#FFF7CC', accentColor: '#FACC15', strokeColor: '#4A2E05', strokeWidth: 5,
          backgroundEnabled: true, backgroundColor: '#3A2A06', marginX: 48 },
      }],
      showcases: ['WAIT FOR IT'],
    },
    {
      id: 'popping-scale', version: '1.0.0', rendererKey: 'popping_scale_caption', status: 'deprecated',
      displayName: 'Popping Scale', description: 'Characters that drop in and keep bouncing.', defaultPresetId: 'ranked-bounce',
      compatibility: compatibility(),
      controls: [select('palette', 'Palette', ['aqua_blue', 'candy_pop', 'lime_arcade', 'ranked_gold']), size(32, 160), ...position],
      presets: [{
        id: 'ranked-bounce', label: 'Ranked Bounce', description: 'Clutch / win', previewClass: 'caption-preset-ranked-bounce',
        params: { ...legacyCommon, palette: 'ranked_gold', staggerFrames: 5, positionY: 50, fontFamily: 'Impact', fontSize: 82,
          fontWeight: 900, uppercase: true, accentColor: '#F59E0B', strokeColor: '#FFFFFF', strokeWidth: 2, backgroundEnabled: false,
          backgroundColor: '#020617', marginX: 40 },
      }],
      showcases: ['1 HP CLUTCH'],
    },
    {
      id: 'signal-glitch', version: '1.0.0', rendererKey: 'glitch_text_caption', status: 'deprecated',
      displayName: 'Signal Glitch', description: 'Colour-split text with signal tearing.', defaultPresetId: 'signal-hit',
      compatibility: compatibility(),
      controls: [select('variant', 'Signal', ['cyan_magenta', 'red_cyan', 'acid_green', 'white_noise']),
        { key: 'intensity', label: 'Intensity', type: 'number', min: 0.2, max: 2, step: 0.05 }, size(32, 160), ...position],
      presets: [{
        id: 'signal-hit', label: 'Signal Hit', description: 'Fail / surprise', previewClass: 'caption-preset-signal-hit',
        params: { ...legacyCommon, variant: 'red_cyan', intensity: 1.05, positionY: 48, fontFamily: 'Monospace', fontSize: 68,
          fontWeight: 900, uppercase: true, textColor: '#FFFFFF', accentColor: '#22D3EE', strokeWidth: 2, backgroundEnabled: false,
          backgroundColor: '#020617', marginX: 48 },
      }],
      showcases: ['SIGNAL LOST'],
    },
    {
      id: 'zivudorarizo-popular', version: '1.0.0', rendererKey: 'animated_text_caption', status: 'published',
      displayName: 'Popular Captions', description: 'Word-timed captions with entry animations and visual effects.',
      defaultPresetId: DEFAULT_PRESET_ID,
      compatibility: compatibility(),
      controls: [
        select('grouping', 'Grouping', ['line', 'active-word', 'word-by-word', 'stacked']),
        select('captionEffect', 'Caption effect', ['none', 'one-word-at-a-time', 'accessible-short', 'karaoke-bounce', 'marker-reveal',
          'scale-to-fit', 'underline', 'highlight', 'typewriter', 'random-bounce', 'cascade-slide', 'morph-bloom']),
        select('animationScope', 'Animation scope', ['word', 'sentence']),
        select('entryAnimation', 'Animation', ['none', 'pop', 'bounce', 'slide-right', 'fade', 'fade-in', 'reveal', 'reveal-slow-zoom',
          'slide', 'shrink', 'opacity', 'motion-blur', 'shockwave', 'glitch', 'zoom-blur', 'slide-in', 'bounce-in', 'snap-in', 'blast-in',
          'diagonal', 'glow-reveal', 'wave', 'snap-wave', 'floating']),
        select('displayEffect', 'Visual effect', ['none', 'wobble', 'vhs', 'glitter', 'holographic', 'neon-pulse', 'wave', 'snap-wave',
          'floating', 'shake', 'shake-blur', 'rainbow', 'rgb-shift', 'supersize', 'random-rotation']),
        size(28, 160), color('textColor', 'Text'), color('accentColor', 'Highlight'), color('strokeColor', 'Outline'),
        { key: 'strokeWidth', label: 'Outline width', type: 'number', min: 0, max: 12, step: 1 },
        ...position,
      ],
      presets: [...popularPublished, ...popularDrafts],
      showcases: ['THIS IS THE PLAY OF THE GAME', 'he really thought he had me'],
    },
    {
      id: 'typewriter', version: '1.0.0', rendererKey: 'typewriter_subtitle', status: 'deprecated',
      displayName: 'Typewriter', description: 'Characters typed one by one on a plate.', defaultPresetId: 'clean-type',
      compatibility: compatibility(90_000, [...FORMATS, 'original']),
      controls: [{ key: 'speedFrames', label: 'Speed', type: 'number', min: 1, max: 8, step: 1 }, size(24, 120),
        color('textColor', 'Text'), { key: 'backgroundEnabled', label: 'Background', type: 'boolean' }, ...position],
      presets: [{
        id: 'clean-type', label: 'Clean Type', description: 'Narration / guide', previewClass: 'caption-preset-clean-type',
        params: { speedFrames: 2, fontFamily: 'Inter', positionX: 50, positionY: 74, fontSize: 44, fontWeight: 700, uppercase: false,
          textColor: '#F8FAFC', accentColor: '#60A5FA', strokeColor: '#020617', strokeWidth: 0, shadowEnabled: true, shadowColor: '#020617',
          backgroundEnabled: true, backgroundColor: 'rgba(2,6,23,0.78)', marginX: 60, maxLines: 2, highlightEnabled: false },
      }],
      showcases: ['Rotate left after the bridge'],
    },
  ],
  legacyStyleMap: {
    karaoke_neon: { templateId: 'typewriter', presetId: 'clean-type' },
    meme_split_callout: { templateId: 'meme-impact', presetId: 'meme-impact' },
    glitch_text_caption: { templateId: 'signal-glitch', presetId: 'signal-hit' },
    animated_text_caption: { templateId: 'animated-letters', presetId: 'animated-pop' },
    popping_scale_caption: { templateId: 'popping-scale', presetId: 'ranked-bounce' },
    slide_text_caption: { templateId: 'animated-letters', presetId: 'animated-pop' },
    typewriter_subtitle: { templateId: 'typewriter', presetId: 'clean-type' },
  },
};

function flatten(template: CaptionTemplate, preset: CaptionPreset): FlatPreset {
  return { ...preset, templateId: template.id, templateVersion: template.version, rendererKey: template.rendererKey };
}

/** Every preset a stored track may name: all presets of templates that are not drafts. */
export const RESOLVABLE_PRESETS: readonly FlatPreset[] = CAPTION_CATALOG.templates
  .filter((t) => t.status !== 'draft')
  .flatMap((t) => t.presets.map((p) => flatten(t, p)));

/** The preset grid: published templates' presets that are not drafts. */
export const OFFERED_PRESETS: readonly FlatPreset[] = CAPTION_CATALOG.templates
  .filter((t) => t.status === 'published')
  .flatMap((t) => t.presets.filter((p) => p.maturity !== 'draft').map((p) => flatten(t, p)));

export const DEFAULT_PRESET: FlatPreset | undefined =
  OFFERED_PRESETS.find((p) => p.id === DEFAULT_PRESET_ID) ?? OFFERED_PRESETS[0];

export function findTemplate(id: string): CaptionTemplate | undefined {
  return CAPTION_CATALOG.templates.find((t) => t.id === id);
}
