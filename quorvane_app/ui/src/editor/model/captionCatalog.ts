// The built-in caption template catalog: templates, their presets (named
// parameter sets), the editable controls and the map from legacy style ids.
// Pure data plus the lookups the resolver needs; the presets' parameters and
// the legacy map are the renderer's, resolution lives in captionStyles.ts and
// drawing in ../captions/.
import { CAPTION_TEMPLATES, LEGACY_STYLE_MAP } from '../../../../renderer-runtime/scripts/lib/captionCatalog.mjs';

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

type OwnPreset = Omit<CaptionPreset, 'params'>;
type OwnTemplate = Omit<CaptionTemplate, 'presets'> & { presets: OwnPreset[] };

const RUNTIME_TEMPLATES = new Map(CAPTION_TEMPLATES.map((t) => [t.id, t]));

// Each preset draws with the parameters the renderer holds for it.
function withParams(template: OwnTemplate): CaptionTemplate {
  const params = RUNTIME_TEMPLATES.get(template.id)?.presets ?? {};
  return { ...template, presets: template.presets.map((p) => ({ ...p, params: params[p.id] ?? {} })) };
}

function compatibility(maxDurationMs = 60_000, formats = FORMATS) {
  return { formats, languages: LANGUAGES, segmentTypes: [], minDurationMs: 300, maxDurationMs, maxLines: 2, supportsEmoji: true };
}

// ---- The published template ----

const popularPublished: OwnPreset[] = [
  {
    id: 'popular-01-hook-bubble', label: '01 Comic Karaoke', description: 'Comic two-line karaoke with a short rightward word entrance.',
    previewClass: 'caption-preset-comic-karaoke',
  },
  {
    id: 'popular-02-singback-green', label: '02 Spark Glow Reveal', description: 'Long sentence reveal with holographic color motion.',
    previewClass: 'caption-preset-spark-glow',
  },
  {
    id: 'popular-03-singback-italic', label: '03 Funky One Word', description: 'Minimal active-word-only caption for dense speech.',
    previewClass: 'caption-preset-funky-one-word',
  },
  {
    id: 'popular-04-every-hand', label: '04 Anton Zoom Blur', description: 'Single-word caption with a fast glitch and zoom-blur entrance.',
    previewClass: 'caption-preset-anton-zoom-blur',
  },
  {
    id: 'popular-05-every-globe', label: '05 Shuffle Random Bounce', description: 'Medium caption blocks that spring in from a deterministic random offset.',
    previewClass: 'caption-preset-shuffle-bounce',
  },
];

// Draft presets: resolvable when a stored track names them, never offered.
// Each is the comic karaoke base with its own look.
const draftLooks: [string, string][] = [
  ['popular-06-hook-shadow', '06 Hook Shadow'],
  ['popular-07-every-outline', '07 Every Outline'],
  ['popular-08-good-part-rose', '08 Good Part Rose'],
  ['popular-09-hook-condensed', '09 Hook Condensed'],
  ['popular-10-stack-gold', '10 Stack Gold'],
  ['popular-11-spotlight-box', '11 Spotlight Box'],
  ['popular-12-bloom-bubble', '12 Bloom Bubble'],
  ['popular-13-bloom-cyan', '13 Bloom Cyan'],
  ['popular-14-every-lime', '14 Every Lime'],
  ['popular-15-every-soft', '15 Every Soft'],
  ['popular-16-unleash-yellow', '16 Unleash Yellow'],
  ['popular-17-beast-italic', '17 Beast Italic'],
  ['popular-18-ninja-cyan', '18 Ninja Cyan'],
  ['popular-19-cracked-white', '19 Cracked White'],
  ['popular-20-joyful-duotone', '20 Joyful Duotone'],
  ['popular-21-ember-orange', '21 Ember Orange'],
  ['popular-22-holographic', '22 Holographic'],
  ['popular-23-neon-pulse', '23 Neon Pulse'],
  ['popular-24-vhs-alert', '24 VHS Alert'],
  ['popular-25-glitter-gold', '25 Glitter Gold'],
  ['popular-26-wobble-white', '26 Wobble White'],
  ['popular-27-snap-wave-blue', '27 Snap Wave Blue'],
  ['popular-28-floating-words', '28 Floating Words'],
  ['popular-29-comic-punch', '29 Comic Punch'],
  ['popular-30-arcade-pixel', '30 Arcade Pixel'],
  ['popular-31-horror-drip', '31 Horror Drip'],
  ['popular-32-cozy-serif', '32 Cozy Serif'],
  ['popular-33-mono-terminal', '33 Mono Terminal'],
  ['popular-34-streamer-pink', '34 Streamer Pink'],
  ['popular-35-clutch-alert', '35 Clutch Alert'],
];

const popularDrafts: OwnPreset[] = draftLooks.map(([id, label]) => ({
  id, label, description: `${label.slice(3)} caption look.`, previewClass: `caption-preset-${id}`, maturity: 'draft',
}));

// ---- Deprecated templates (reached through legacy style ids) ----

export const CAPTION_CATALOG: CaptionCatalog = {
  schemaVersion: '1.0',
  catalogVersion: 'f5bc79c3f21e909f',
  templates: ([
    {
      id: 'animated-letters', version: '1.0.0', rendererKey: 'animated_text_caption', status: 'deprecated',
      displayName: 'Animated Letters', description: 'Letters that spring in one after another.', defaultPresetId: 'animated-pop',
      compatibility: compatibility(),
      controls: [select('variant', 'Motion', ['bounce_spin', 'rise_soft', 'drop_impact', 'wave_flip']), size(32, 160),
        color('textColor', 'Text'), color('accentColor', 'Highlight'), ...position],
      presets: [{
        id: 'animated-pop', label: 'Animated Pop', description: 'Reaction / quote', previewClass: 'caption-preset-animated-pop',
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
      }],
      showcases: ['Rotate left after the bridge'],
    },
  ] satisfies OwnTemplate[]).map(withParams),
  legacyStyleMap: LEGACY_STYLE_MAP,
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
