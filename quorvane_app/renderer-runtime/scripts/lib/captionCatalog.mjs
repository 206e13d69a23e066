// The caption templates' presets (their parameters), and the resolution of a
// track (or a legacy item style) to one merged parameter set. The editor's
// catalog takes its presets' parameters from here and resolves through the
// same function, so the render draws each caption with the parameters the
// preview draws it with.

const popularBase = {
  captionEffect: 'karaoke-bounce', grouping: 'word-by-word', breakLines: true, captionLength: 'medium', highlightMode: 'color',
  animationScope: 'word', entryAnimation: 'slide', entryDirection: 'right', animationIntensity: 50, animationSpeed: 50,
  displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Bebas Neue', fontSize: 76, fontWeight: 400, uppercase: true,
  italic: true, textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#7C5CFF', accentColor: '#7C5CFF',
  strokeColor: '#080A12', strokeWidth: 5, shadowEnabled: false, backgroundEnabled: false, letterSpacing: 0, maxLines: 2,
};

const POPULAR_PUBLISHED = {
  'popular-01-hook-bubble': { ...popularBase },
  'popular-02-singback-green': {
    captionEffect: 'karaoke-bounce', grouping: 'word-by-word', breakLines: false, captionLength: 'long', highlightMode: 'color',
    animationScope: 'sentence', entryAnimation: 'glow-reveal', animationIntensity: 20, animationSpeed: 50, displayEffect: 'holographic',
    positionX: 50, positionY: 50, fontFamily: 'Bebas Neue', fontSize: 58, fontWeight: 400, uppercase: false, italic: false,
    textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#55E6D3', accentColor: '#55E6D3', strokeColor: '#07110A',
    strokeWidth: 3, shadowEnabled: true, shadowColor: '#020617', backgroundEnabled: false, glowColor: '#55E6D3', glowRadius: 6, maxLines: 1,
  },
  'popular-03-singback-italic': {
    captionEffect: 'one-word-at-a-time', grouping: 'active-word', breakLines: false, captionLength: 'short', highlightMode: 'none',
    animationScope: 'word', entryAnimation: 'reveal-slow-zoom', animationIntensity: 15, animationSpeed: 18, displayEffect: 'none',
    positionX: 50, positionY: 50, fontFamily: 'Bangers', fontSize: 104, fontWeight: 400, uppercase: false, italic: false,
    textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4, shadowEnabled: false, backgroundEnabled: false,
    letterSpacing: 0, maxLines: 1,
  },
  'popular-04-every-hand': {
    captionEffect: 'one-word-at-a-time', grouping: 'active-word', breakLines: false, captionLength: 'short', highlightMode: 'none',
    animationScope: 'word', entryAnimation: 'zoom-blur', entryAnimations: ['glitch', 'zoom-blur'], animationIntensity: 22,
    animationSpeed: 12, displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Anton', fontSize: 102, fontWeight: 400,
    uppercase: true, italic: false, textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4,
    shadowEnabled: true, shadowColor: '#020617', backgroundEnabled: false, glowColor: '#FFFFFF', glowRadius: 7, letterSpacing: 0, maxLines: 1,
  },
  'popular-05-every-globe': {
    captionEffect: 'random-bounce', grouping: 'line', breakLines: true, captionLength: 'medium', highlightMode: 'none',
    animationScope: 'sentence', entryAnimation: 'none', entryLeadFrames: 2, animationIntensity: 50, animationSpeed: 65,
    displayEffect: 'none', positionX: 50, positionY: 50, fontFamily: 'Anton', fontSize: 48, fontWeight: 400, uppercase: false,
    italic: false, textColor: '#FFFFFF', accentColor: '#FFFFFF', strokeColor: '#050505', strokeWidth: 4, shadowEnabled: false,
    backgroundEnabled: false, letterSpacing: 0, maxLines: 2,
  },
};

// Draft looks over the comic karaoke base: resolvable, never offered.
const DRAFT_LOOKS = {
  'popular-06-hook-shadow': { shadowEnabled: true, shadowColor: '#020617', activeTextColor: '#FACC15', accentColor: '#FACC15' },
  'popular-07-every-outline': { fontFamily: 'Anton', strokeWidth: 8, italic: false, highlightMode: 'none' },
  'popular-08-good-part-rose': { activeTextColor: '#FB7185', accentColor: '#FB7185', entryAnimation: 'pop' },
  'popular-09-hook-condensed': { fontSize: 64, letterSpacing: -1, italic: false },
  'popular-10-stack-gold': { grouping: 'stacked', activeTextColor: '#FACC15', accentColor: '#FACC15' },
  'popular-11-spotlight-box': { highlightMode: 'pill', secondaryColor: '#7C5CFF', entryAnimation: 'pop' },
  'popular-12-bloom-bubble': { entryAnimation: 'glow-reveal', glowColor: '#F472B6', glowRadius: 10 },
  'popular-13-bloom-cyan': { entryAnimation: 'glow-reveal', glowColor: '#22D3EE', glowRadius: 10, activeTextColor: '#22D3EE' },
  'popular-14-every-lime': { grouping: 'active-word', captionEffect: 'one-word-at-a-time', activeTextColor: '#A3E635' },
  'popular-15-every-soft': { grouping: 'active-word', captionEffect: 'one-word-at-a-time', entryAnimation: 'fade', strokeWidth: 2 },
  'popular-16-unleash-yellow': { textColor: '#FDE047', inactiveTextColor: '#FDE047', entryAnimation: 'blast-in' },
  'popular-17-beast-italic': { fontFamily: 'Anton', italic: true, entryAnimation: 'diagonal' },
  'popular-18-ninja-cyan': { activeTextColor: '#06B6D4', accentColor: '#06B6D4', entryAnimation: 'snap-in' },
  'popular-19-cracked-white': { highlightMode: 'none', entryAnimation: 'shockwave', displayEffect: 'shake' },
  'popular-20-joyful-duotone': { gradientFrom: '#F472B6', gradientTo: '#FACC15', highlightMode: 'none' },
  'popular-21-ember-orange': { activeTextColor: '#FB923C', accentColor: '#FB923C', glowColor: '#F97316', glowRadius: 8 },
  'popular-22-holographic': { displayEffect: 'holographic' },
  'popular-23-neon-pulse': { displayEffect: 'neon-pulse', glowColor: '#A78BFA' },
  'popular-24-vhs-alert': { displayEffect: 'vhs', fontFamily: 'Monospace', italic: false },
  'popular-25-glitter-gold': { displayEffect: 'glitter', textColor: '#FACC15', inactiveTextColor: '#FACC15' },
  'popular-26-wobble-white': { displayEffect: 'wobble', highlightMode: 'none' },
  'popular-27-snap-wave-blue': { entryAnimation: 'snap-wave', displayEffect: 'snap-wave', activeTextColor: '#3B82F6' },
  'popular-28-floating-words': { entryAnimation: 'floating', displayEffect: 'floating' },
  'popular-29-comic-punch': { fontFamily: 'Bangers', entryAnimation: 'bounce-in', supersize: true },
  'popular-30-arcade-pixel': { fontFamily: 'mono', displayEffect: 'rgb-shift', italic: false },
  'popular-31-horror-drip': { textColor: '#DC2626', inactiveTextColor: '#DC2626', fontFamily: 'Georgia', displayEffect: 'shake-blur' },
  'popular-32-cozy-serif': { fontFamily: 'Georgia', uppercase: false, italic: false, entryAnimation: 'fade-in' },
  'popular-33-mono-terminal': { fontFamily: 'Monospace', captionEffect: 'typewriter', textColor: '#4ADE80', inactiveTextColor: '#4ADE80' },
  'popular-34-streamer-pink': { activeTextColor: '#EC4899', accentColor: '#EC4899', highlightMode: 'underline' },
  'popular-35-clutch-alert': { activeTextColor: '#FB1749', accentColor: '#FB1749', displayEffect: 'supersize' },
};

const legacyCommon = { positionX: 50, shadowEnabled: true, shadowColor: '#020617', strokeColor: '#020617', highlightEnabled: true, maxLines: 2 };

const template = (id, rendererKey, status, defaultPresetId, presets) => ({ id, version: '1.0.0', rendererKey, status, defaultPresetId, presets });

/** The templates in the editor's order, each with its presets' ids and parameters. */
export const CAPTION_TEMPLATES = [
  template('animated-letters', 'animated_text_caption', 'deprecated', 'animated-pop', {
    'animated-pop': { ...legacyCommon, variant: 'drop_impact', positionY: 52, fontFamily: 'Inter', fontSize: 64, fontWeight: 900, uppercase: true,
      textColor: '#F8FAFC', accentColor: '#38BDF8', strokeWidth: 2, backgroundEnabled: false, backgroundColor: '#020617', marginX: 54 },
  }),
  template('meme-impact', 'meme_split_callout', 'deprecated', 'meme-impact', {
    'meme-impact': { ...legacyCommon, colorPreset: 'yellow_impact', revealMode: 'pop', positionY: 50, fontFamily: 'Impact', fontSize: 74,
      fontWeight: 900, uppercase: true, textColor: '#FFF7CC', accentColor: '#FACC15', strokeColor: '#4A2E05', strokeWidth: 5,
      backgroundEnabled: true, backgroundColor: '#3A2A06', marginX: 48 },
  }),
  template('popping-scale', 'popping_scale_caption', 'deprecated', 'ranked-bounce', {
    'ranked-bounce': { ...legacyCommon, palette: 'ranked_gold', staggerFrames: 5, positionY: 50, fontFamily: 'Impact', fontSize: 82,
      fontWeight: 900, uppercase: true, accentColor: '#F59E0B', strokeColor: '#FFFFFF', strokeWidth: 2, backgroundEnabled: false,
      backgroundColor: '#020617', marginX: 40 },
  }),
  template('signal-glitch', 'glitch_text_caption', 'deprecated', 'signal-hit', {
    'signal-hit': { ...legacyCommon, variant: 'red_cyan', intensity: 1.05, positionY: 48, fontFamily: 'Monospace', fontSize: 68,
      fontWeight: 900, uppercase: true, textColor: '#FFFFFF', accentColor: '#22D3EE', strokeWidth: 2, backgroundEnabled: false,
      backgroundColor: '#020617', marginX: 48 },
  }),
  template('zivudorarizo-popular', 'animated_text_caption', 'published', 'popular-01-hook-bubble', {
    ...POPULAR_PUBLISHED,
    ...Object.fromEntries(Object.entries(DRAFT_LOOKS).map(([id, look]) => [id, { ...popularBase, ...look }])),
  }),
  template('typewriter', 'typewriter_subtitle', 'deprecated', 'clean-type', {
    'clean-type': { speedFrames: 2, fontFamily: 'Inter', positionX: 50, positionY: 74, fontSize: 44, fontWeight: 700, uppercase: false,
      textColor: '#F8FAFC', accentColor: '#60A5FA', strokeColor: '#020617', strokeWidth: 0, shadowEnabled: true, shadowColor: '#020617',
      backgroundEnabled: true, backgroundColor: 'rgba(2,6,23,0.78)', marginX: 60, maxLines: 2, highlightEnabled: false },
  }),
];

export const LEGACY_STYLE_MAP = {
  karaoke_neon: { templateId: 'typewriter', presetId: 'clean-type' },
  meme_split_callout: { templateId: 'meme-impact', presetId: 'meme-impact' },
  glitch_text_caption: { templateId: 'signal-glitch', presetId: 'signal-hit' },
  animated_text_caption: { templateId: 'animated-letters', presetId: 'animated-pop' },
  popping_scale_caption: { templateId: 'popping-scale', presetId: 'ranked-bounce' },
  slide_text_caption: { templateId: 'animated-letters', presetId: 'animated-pop' },
  typewriter_subtitle: { templateId: 'typewriter', presetId: 'clean-type' },
};

const DEFAULT_PRESET_ID = 'popular-01-hook-bubble';
const named = (v) => typeof v === 'string' && v !== '';
const paramsOf = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const findTemplate = (id) => CAPTION_TEMPLATES.find((t) => t.id === id);
const presetTemplate = (presetId) => CAPTION_TEMPLATES.find((t) => Object.hasOwn(t.presets, presetId));
const legacyEntry = (styleId) => (named(styleId) && Object.hasOwn(LEGACY_STYLE_MAP, styleId) ? LEGACY_STYLE_MAP[styleId] : undefined);

function pickTemplate(style) {
  if (named(style.templateId)) {
    const t = findTemplate(style.templateId);
    if (!t) throw new Error(`CAPTION_TEMPLATE_NOT_FOUND: ${style.templateId}`);
    if (named(style.templateVersion) && style.templateVersion !== t.version) {
      throw new Error(`CAPTION_TEMPLATE_VERSION_UNSUPPORTED: ${t.id}@${style.templateVersion}`);
    }
    return t;
  }
  const byPreset = named(style.presetId) ? presetTemplate(style.presetId) : undefined;
  return byPreset ?? findTemplate(legacyEntry(style.styleId)?.templateId) ?? presetTemplate(DEFAULT_PRESET_ID);
}

function pickPreset(t, style) {
  if (named(style.presetId)) {
    if (!Object.hasOwn(t.presets, style.presetId)) throw new Error(`CAPTION_PRESET_NOT_FOUND: ${t.id}/${style.presetId}`);
    return style.presetId;
  }
  const legacy = legacyEntry(style.styleId);
  if (legacy && Object.hasOwn(t.presets, legacy.presetId)) return legacy.presetId;
  return Object.hasOwn(t.presets, t.defaultPresetId) ? t.defaultPresetId : Object.keys(t.presets)[0];
}

/** { templateId, templateVersion, presetId, params } of a track style; throws the editor's failure texts. */
export function resolveCaptionStyle(style) {
  const t = pickTemplate(style);
  const presetId = pickPreset(t, style);
  return {
    templateId: t.id, templateVersion: t.version, presetId,
    params: { ...t.presets[presetId], ...paramsOf(style.params), ...paramsOf(style.overrides) },
  };
}
