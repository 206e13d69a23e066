// Caption motion as numbers: the item fade, the word timing of the published
// template, its grouping, per-word entry and display transforms, the seeded
// random bounce, the emoji overlay's placement and the deprecated templates'
// letter motion. They are the renderer's own; ../captions/ turns them into
// DOM.
export {
  activeWordIndex, captionAnchor, captionFade, captionGrouping, captionHighlightMode, captionWords, emojiPlacement, entryAnimations, jitterDeg,
  popularCaptionFrame, randomBounce, randomBounceSeed, randomBounceValue, shadowLayers, templateDefaultY, wordColors,
  animatedLetter, legacyBlock, LETTER_VARIANTS, MEME_COLORS, memeRevealCount, POP_PALETTES, poppingLetter, SIGNAL_VARIANTS, typewriterCount,
  type EmojiPlacement, type Grouping, type PopularCaptionFrame, type TimedWord, type Transform, type WordLook,
} from '../../../../renderer-runtime/scripts/lib/captionMotion.mjs';
