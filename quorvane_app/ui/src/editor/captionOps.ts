// Caption and text edits of the inspectors: retyping a caption (its word
// timings follow), adding a caption after the selected one, tidying the intro
// title, and moving the caption block.
import { makeId, totalDurationMs, type CaptionItem, type CaptionParams, type CaptionTrack, type CaptionWord, type VideoSpec } from './model';
import { MIN_CAPTION_MS } from './sceneOps';

export const NO_ROOM_FOR_CAPTION = 'There is no room for another caption after this one';

export function tidyText(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

function tokensOf(text: string): string[] {
  return /\s/.test(text) ? text.split(/\s+/).filter(Boolean) : [...text];
}

// Words for a new text: the old timings when the word count is unchanged,
// else the item's span shared out by the words' lengths.
export function wordTimings(item: Pick<CaptionItem, 'startMs' | 'endMs' | 'words'>, text: string): CaptionWord[] {
  const tokens = tokensOf(text);
  if (item.words?.length && item.words.length === tokens.length) {
    return item.words.map((w, i) => ({ ...w, text: tokens[i] }));
  }
  const weights = tokens.map((t) => Math.max(1, [...t].length));
  const totalWeight = weights.reduce((a, b) => a + b, 0);
  const budget = Math.max(tokens.length, item.endMs - item.startMs);
  let at = item.startMs;
  return tokens.map((token, i) => {
    const left = tokens.length - i - 1;
    const end = left === 0 ? item.endMs : Math.min(item.endMs - left, at + Math.max(1, Math.round(budget * weights[i] / totalWeight)));
    const word: CaptionWord = { text: token, startMs: at, endMs: end, confidence: null };
    at = end;
    return word;
  });
}

// Leaving the caption's text field: an empty or unchanged text changes nothing.
export function retypeCaption(spec: VideoSpec, trackIndex: number, itemIndex: number, raw: string): VideoSpec {
  const item = spec.captions[trackIndex]?.items[itemIndex];
  const text = tidyText(raw);
  if (!item || !text || text === item.text) return spec;
  const next = structuredClone(spec);
  next.captions[trackIndex].items[itemIndex] = { ...item, text, words: wordTimings(item, text) };
  return next;
}

export function addCaptionAfter(
  spec: VideoSpec, trackIndex: number, itemIndex: number, nowMs: number = Date.now(),
): { spec: VideoSpec; itemIndex: number; startMs: number } | { error: string } {
  const item = spec.captions[trackIndex]?.items[itemIndex];
  if (!item) return { error: NO_ROOM_FOR_CAPTION };
  const total = totalDurationMs(spec);
  const start = Math.min(Math.max(Math.round(item.endMs), 0), total);
  const end = Math.min(total, start + 2000);
  if (end - start < MIN_CAPTION_MS) return { error: NO_ROOM_FOR_CAPTION };
  const next = structuredClone(spec);
  const track = next.captions[trackIndex];
  track.enabled = true;
  track.items.splice(itemIndex + 1, 0, {
    id: makeId('caption-', nowMs), text: 'New caption', startMs: start, endMs: end, timestampMs: start, confidence: null, enabled: true,
  });
  return { spec: next, itemIndex: itemIndex + 1, startMs: start };
}

export function polishIntroTitle(text: string): string {
  const tidy = tidyText(text);
  return tidy.length > 72 ? `${tidy.slice(0, 69).trimEnd()}...` : tidy;
}

// ---- the caption block on the canvas ----

export const CAPTION_MIN_PERCENT = 8;
export const CAPTION_MAX_PERCENT = 92;
export const CAPTION_MOVE_THRESHOLD_PERCENT = 0.15;

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

export function trackParams(track: CaptionTrack): CaptionParams {
  return track.overrides ?? track.params ?? {};
}

export function captionPosition(track: CaptionTrack): { x: number; y: number } {
  const p = trackParams(track);
  const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  return { x: num(p.positionX, 50), y: num(p.positionY, 50) };
}

// Width of the caption block in percent of the output.
export function captionBlockWidth(marginX: number, outputWidth: number): number {
  return clamp(Math.min(100 - (2 * marginX / outputWidth) * 100, (760 / outputWidth) * 100), 24, 92);
}

export function moveCaptions(spec: VideoSpec, trackIndex: number, x: number, y: number): VideoSpec {
  const track = spec.captions[trackIndex];
  if (!track) return spec;
  const px = clamp(x, CAPTION_MIN_PERCENT, CAPTION_MAX_PERCENT);
  const py = clamp(y, CAPTION_MIN_PERCENT, CAPTION_MAX_PERCENT);
  const now = captionPosition(track);
  if (track.overrides && now.x === px && now.y === py) return spec;
  const next = structuredClone(spec);
  next.captions[trackIndex].overrides = { ...trackParams(track), positionX: px, positionY: py };
  return next;
}

// ---- caption style of the whole track ----

// A preset replaces the track's look; only the position the user set stays.
export function applyCaptionPreset(
  spec: VideoSpec, trackIndex: number, preset: { id: string; templateId: string; templateVersion: string },
): VideoSpec {
  const track = spec.captions[trackIndex];
  if (!track) return spec;
  const { x, y } = captionPosition(track);
  const { styleId: _s, params: _p, ...rest } = track;
  const next = structuredClone(spec);
  next.captions[trackIndex] = {
    ...structuredClone(rest),
    templateId: preset.templateId,
    templateVersion: preset.templateVersion,
    presetId: preset.id,
    overrides: { positionX: x, positionY: y },
    items: track.items.map(({ styleId: _is, params: _ip, overrides: _io, ...item }) => structuredClone(item)),
  };
  return next;
}

// One parameter for the whole track: items stop overriding it.
export function setCaptionParam(spec: VideoSpec, trackIndex: number, key: string, value: unknown): VideoSpec {
  const track = spec.captions[trackIndex];
  if (!track) return spec;
  if (track.overrides && Object.is(track.overrides[key], value) && !track.items.some((i) => i.overrides && key in i.overrides)) return spec;
  const next = structuredClone(spec);
  const t = next.captions[trackIndex];
  t.overrides = { ...trackParams(track), [key]: value };
  delete t.params;
  for (const item of t.items) {
    if (item.overrides && key in item.overrides) {
      const { [key]: _dropped, ...others } = item.overrides;
      item.overrides = others;
    }
  }
  return next;
}

// The colour field's text on leaving it: "#" added when missing, six hex
// digits stored in upper case, anything else discarded (null).
export function hexColour(text: string): string | null {
  const raw = text.trim();
  const withHash = raw.startsWith('#') ? raw : `#${raw}`;
  return /^#[0-9a-fA-F]{6}$/.test(withHash) ? withHash.toUpperCase() : null;
}
