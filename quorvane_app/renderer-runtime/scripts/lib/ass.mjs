// The burnt-in text of a render as one ASS subtitle document: caption items
// with karaoke word timing, the intro title, text elements and scene headers.
// Times are on the output timeline (milliseconds from the first scene).

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Parameters of the caption presets the analysis writes; a track's
// overrides win. Anything else falls back to the first preset.
const BASE = { positionX: 50, positionY: 50, fontWeight: 400, strokeColor: '#020617', strokeWidth: 3, shadowEnabled: false, uppercase: false, italic: false };
const PRESETS = {
  'popular-01-hook-bubble': { grouping: 'word-by-word', fontFamily: 'Bebas Neue', fontSize: 76, uppercase: true, italic: true, textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#7C5CFF', strokeColor: '#080A12', strokeWidth: 5 },
  'popular-02-singback-green': { grouping: 'word-by-word', fontFamily: 'Bebas Neue', fontSize: 58, textColor: '#FFFFFF', inactiveTextColor: '#FFFFFF', activeTextColor: '#55E6D3', strokeColor: '#07110A', strokeWidth: 3, shadowEnabled: true, shadowColor: '#020617' },
  'popular-03-singback-italic': { grouping: 'active-word', fontFamily: 'Bangers', fontSize: 104, textColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4 },
  'popular-04-every-hand': { grouping: 'active-word', fontFamily: 'Anton', fontSize: 102, uppercase: true, textColor: '#FFFFFF', strokeColor: '#090B11', strokeWidth: 4, shadowEnabled: true, shadowColor: '#020617' },
  'popular-05-every-globe': { grouping: 'line', fontFamily: 'Anton', fontSize: 48, textColor: '#FFFFFF', strokeColor: '#050505', strokeWidth: 4 },
};
const DEFAULT_PRESET = 'popular-01-hook-bubble';

export function captionParams(track) {
  const preset = PRESETS[track?.presetId] ?? PRESETS[DEFAULT_PRESET];
  const own = (o) => (o && typeof o === 'object' && !Array.isArray(o) ? o : {});
  return { ...BASE, ...preset, ...own(track?.params), ...own(track?.overrides) };
}

// "#RRGGBB" (or "#RGB") as ASS &HAABBGGRR; other texts give `fallback`.
export function assColor(text, fallback = '&H00FFFFFF', alpha = 0) {
  const m = typeof text === 'string' ? /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim()) : null;
  if (!m) return fallback;
  let hex = m[1];
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  const [r, g, b] = [hex.slice(0, 2), hex.slice(2, 4), hex.slice(4, 6)];
  const a = clamp(Math.round(alpha), 0, 255).toString(16).padStart(2, '0');
  return `&H${a}${b}${g}${r}`.toUpperCase();
}

// Text as ASS dialogue text: no override blocks, line breaks as \N.
export function assText(text) {
  return String(text ?? '')
    .replace(/\\/g, '\u29F5')
    .replace(/\{/g, '(')
    .replace(/\}/g, ')')
    .replace(/\r?\n/g, '\\N');
}

export function assTime(ms) {
  const cs = Math.max(0, Math.round(ms / 10));
  const h = Math.floor(cs / 360000);
  const m = Math.floor((cs % 360000) / 6000);
  const s = Math.floor((cs % 6000) / 100);
  return `${h}:${String(m).padStart(2, '0')}:${String(s).padStart(2, '0')}.${String(cs % 100).padStart(2, '0')}`;
}

// A font name as one Style field: control characters are dropped (a line
// break would start a line of its own in the script) and commas, the field
// separator, become blanks.
export function assFontName(name) {
  const clean = String(name ?? '').replace(/\p{Cc}/gu, '').replace(/,/g, ' ').trim();
  return clean || 'Sans';
}

// An ASS font size is the height of the face's Windows ascent plus descent,
// a CSS one its em: the shipped faces' ratios make both draw the same glyphs.
// Each shipped face's Windows ascent and descent per em.
export const FACE_METRICS = { Anton: [2876 / 2048, 674 / 2048], Bangers: [1401 / 1000, 356 / 1000], 'Bebas Neue': [950 / 1000, 350 / 1000],
  Inter: [2269 / 2048, 660 / 2048] };
const FACE_SCALE = Object.fromEntries(Object.entries(FACE_METRICS).map(([face, [a, d]]) => [face, a + d]));

// The editor draws "Impact" with the shipped Anton first; so does the render.
const FACE_ALIASES = { Impact: 'Anton' };
// The shipped static instances of Inter. libass matches a face by the family
// name of its name table and tells only regular from bold within a family,
// so each weight is reached by the family its instance names.
const INTER_WEIGHTS = [
  [100, 'Inter Thin', 0],
  [200, 'Inter ExtraLight', 0],
  [300, 'Inter Light', 0],
  [400, 'Inter', 0],
  [500, 'Inter Medium', 0],
  [600, 'Inter SemiBold', 0],
  [700, 'Inter', -1],
  [800, 'Inter ExtraBold', 0],
  [900, 'Inter Black', 0],
];
// Shipped faces of one weight, drawn as they are: the preview does not
// thicken them either.
const SINGLE_WEIGHT = new Set(['Anton', 'Bangers', 'Bebas Neue']);

// The face a family and weight (CSS numbers) resolve to: the style's font
// name, its bold flag, and the family whose metrics size it.
export function assFace(family, weight) {
  const named = String(family ?? '').trim();
  const logical = FACE_ALIASES[named] ?? named;
  const w = num(weight, 400);
  if (logical === 'Inter') {
    // The nearest instance, the heavier one on a tie, as a browser picks it.
    const [, name, bold] = INTER_WEIGHTS.reduce((best, row) => (Math.abs(row[0] - w) <= Math.abs(best[0] - w) ? row : best));
    return { name, bold, metrics: logical };
  }
  const bold = !SINGLE_WEIGHT.has(logical) && w >= 700 ? -1 : 0;
  return { name: assFontName(logical), bold, metrics: logical };
}

function style(name, p) {
  const face = assFace(p.fontFamily, p.fontWeight);
  const shadow = p.shadowEnabled ? 4 : 0;
  const scale = FACE_SCALE[face.metrics] ?? 1;
  return `Style: ${name},${face.name},${+(clamp(num(p.fontSize, 68), 8, 400) * scale).toFixed(2)},${p.primary},${p.secondary},${assColor(p.strokeColor, '&H00170602')},${assColor(p.shadowColor, '&H00170602', 0x60)},${face.bold},${p.italic ? -1 : 0},${p.underline ? -1 : 0},0,100,100,${num(p.letterSpacing, 0)},0,1,${clamp(num(p.strokeWidth, 3), 0, 12)},${shadow},5,0,0,0,1`;
}

const visible = (o) => o && typeof o === 'object' && o.enabled !== false;
const upper = (p, t) => (p.uppercase ? String(t).toUpperCase() : String(t));

// An item without word times, as the editor shows it: its words (its
// characters when it has no spaces) spread evenly over its frames.
function spreadWords(text, start, end, fps) {
  const parts = /\s/.test(text) ? text.split(/\s+/).filter((w) => w !== '') : text === '' ? [''] : Array.from(text);
  const d = Math.max(1, Math.round(((end - start) / 1000) * fps));
  const at = (k) => start + (Math.round((k * d) / parts.length) / fps) * 1000;
  return parts.map((w, k) => ({ text: w, startMs: at(k), endMs: k + 1 < parts.length ? at(k + 1) : end }));
}

function captionEvents(track, index, W, H, fps, events, styles) {
  const p = captionParams(track);
  const name = `Caption${index}`;
  const active = p.activeTextColor ?? p.accentColor ?? p.textColor;
  const inactive = p.inactiveTextColor ?? p.textColor;
  styles.push(style(name, { ...p, fontSize: clamp(num(p.fontSize, 68), 24, 160), primary: assColor(active), secondary: assColor(inactive) }));
  const x = Math.round((clamp(num(p.positionX, 50), 8, 92) / 100) * W);
  const y = Math.round((clamp(num(p.positionY, 50), 8, 92) / 100) * H);
  const pos = `{\\pos(${x},${y})}`;
  const grouping = p.grouping ?? (p.captionEffect === 'one-word-at-a-time' ? 'active-word' : 'line');
  for (const item of Array.isArray(track.items) ? track.items : []) {
    if (!visible(item)) continue;
    const start = num(item.startMs, 0);
    const end = num(item.endMs, start);
    if (!(end > start) || typeof item.text !== 'string') continue;
    let words = (Array.isArray(item.words) ? item.words : []).filter(
      (w) => w && typeof w.text === 'string' && Number.isFinite(w.startMs) && Number.isFinite(w.endMs),
    );
    if (words.length === 0) words = spreadWords(item.text, start, end, fps);
    if (grouping === 'line') {
      events.push([start, end, name, pos + assText(upper(p, item.text))]);
      continue;
    }
    if (grouping === 'active-word') {
      // One word on screen at a time, each until the next one starts.
      words.forEach((w, i) => {
        const from = Math.max(start, w.startMs);
        const to = Math.min(end, i + 1 < words.length ? Math.max(words[i + 1].startMs, w.endMs) : end);
        if (to > from) events.push([from, to, name, pos + `{\\1c${assColor(active)}}` + assText(upper(p, w.text))]);
      });
      continue;
    }
    // Only the active word (the last one started, the first before any) takes
    // the active colour, switching at the word times.
    const on = `\\1c${assColor(active)}`;
    const off = `\\1c${assColor(inactive)}`;
    let text = '';
    for (const [i, w] of words.entries()) {
      const from = i === 0 ? 0 : Math.max(0, w.startMs - start);
      const to = i + 1 < words.length ? Math.max(from, words[i + 1].startMs - start) : end - start;
      const moves = [from > 0 ? `\\t(${from},${from + 1},${on})` : '', to < end - start ? `\\t(${to},${to + 1},${off})` : ''].join('');
      text += `{${from > 0 ? off : on}${moves}}${assText(upper(p, w.text))}${i + 1 < words.length ? ' ' : ''}`;
    }
    events.push([start, end, name, pos + text]);
  }
}

function elementEvents(elements, W, H, faces, events, styles, withIntro) {
  let n = 0;
  for (const el of Array.isArray(elements) ? elements : []) {
    // Only elements switched on are drawn, as in the editor.
    if (el?.enabled !== true || (el.type !== 'intro_title' && el.type !== 'text') || typeof el.text !== 'string') continue;
    if (el.type === 'intro_title' && !withIntro) continue;
    const start = num(el.startMs, 0);
    const end = num(el.endMs, start);
    if (!(end > start)) continue;
    const s = el.style && typeof el.style === 'object' ? el.style : {};
    const name = `Element${n++}`;
    const intro = el.type === 'intro_title';
    styles.push(
      style(name, {
        // The editor's first face that this system has: Inter (shipped) where none is named.
        fontFamily: typeof s.fontFamily === 'string' && faces(FACE_ALIASES[s.fontFamily.trim()] ?? s.fontFamily) ? s.fontFamily : 'Inter',
        fontSize: num(s.fontSize, intro ? 72 : 44),
        fontWeight: num(s.fontWeight, intro ? 900 : 700),
        italic: s.italic === true,
        underline: s.underline === true,
        strokeColor: s.strokeColor ?? '#020617',
        strokeWidth: num(s.strokeWidth, intro ? 4 : 0),
        shadowEnabled: s.shadow?.enabled === true || (intro && s.depth === '3d'),
        shadowColor: s.shadow?.color ?? '#020617',
        primary: assColor(s.color),
        secondary: assColor(s.color),
      }),
    );
    const text = assText(s.uppercase ? el.text.toUpperCase() : el.text);
    const y = Math.round(clamp(num(el.position?.y, intro ? 0.18 : 0.1), 0, 1) * H);
    const place = intro
      ? `{\\an8\\pos(${Math.round(W / 2)},${y})\\fad(200,200)}`
      : `{\\an7\\pos(${Math.round(clamp(num(el.position?.x, 0.08), 0, 1) * W)},${y})\\fad(150,150)}`;
    events.push([start, end, name, place + text]);
  }
}

function headerEvents(spec, W, events, styles) {
  if (spec.brand?.segmentHeaderEnabled !== true) return;
  styles.push(style('HeaderType', { fontFamily: 'Inter', fontSize: 22, fontWeight: 900, strokeWidth: 0, primary: '&H0015CCFA', secondary: '&H0015CCFA' }));
  styles.push(style('HeaderTitle', { fontFamily: 'Inter', fontSize: 34, fontWeight: 900, strokeWidth: 2, primary: '&H00FFFFFF', secondary: '&H00FFFFFF' }));
  let at = 0;
  for (const seg of spec.segments) {
    const end = at + seg.outputMs;
    const type = String(seg.type ?? '').replace('_', ' ').toUpperCase();
    const accent = assColor(seg.palette?.accent, '&H0015CCFA');
    if (type) events.push([at, end, 'HeaderType', `{\\an7\\pos(28,34)\\1c${accent}}${assText(type)}`]);
    if (typeof seg.title === 'string' && seg.title) {
      events.push([at, end, 'HeaderTitle', `{\\an7\\pos(28,${34 + 30})}${assText(seg.title)}`]);
    }
    at = end;
  }
  void W;
}

// The HUD's two labels along the bottom edge, over the whole clip.
function hudEvents(spec, W, H, events, styles) {
  if (spec.brand?.hudEnabled !== true) return;
  const end = spec.segments.reduce((ms, seg) => ms + seg.outputMs, 0);
  styles.push(style('HudLabel', { fontFamily: 'Inter', fontSize: 22, fontWeight: 900, letterSpacing: 2, strokeWidth: 0, primary: '&H00FFFFFF', secondary: '&H00FFFFFF' }));
  // The tag's yellow plate is the opaque box of border style 3.
  styles.push(style('HudTag', { fontFamily: 'Inter', fontSize: 22, fontWeight: 900, letterSpacing: 2, strokeWidth: 6, strokeColor: '#FACC15', primary: '&H00170602', secondary: '&H00170602' }).replace(/,1,6,0,5,/, ',3,6,0,5,'));
  events.push([0, end, 'HudLabel', `{\\an1\\pos(32,${H - 38})}AUTO HIGHLIGHT ENGINE`]);
  events.push([0, end, 'HudTag', `{\\an3\\pos(${W - 32 - 12},${H - 36 - 6})}9:16 CUT`]);
}

// The ASS document, or null when nothing is drawn. `faces` tells whether a
// face can be drawn (shipped or installed); others fall back to Inter, as
// the editor's font lists do. Without `captions` the caption tracks are left
// out (the render draws them animated on a layer of their own); the plain
// word-timed captions remain for a reference burn. The intro title goes with
// the captions: without them it is drawn on the caption layer too.
export function buildAss(spec, W, H, faces = () => true, { captions = true } = {}) {
  const events = [];
  const styles = [];
  if (captions) {
    (Array.isArray(spec.captions) ? spec.captions : []).forEach((track, i) => {
      if (visible(track)) captionEvents(track, i, W, H, num(spec.fps, 30), events, styles);
    });
  }
  elementEvents(spec.elements, W, H, faces, events, styles, captions);
  headerEvents(spec, W, events, styles);
  hudEvents(spec, W, H, events, styles);
  if (events.length === 0) return null;
  return [
    '[Script Info]',
    'ScriptType: v4.00+',
    `PlayResX: ${W}`,
    `PlayResY: ${H}`,
    'WrapStyle: 0',
    'ScaledBorderAndShadow: yes',
    '',
    '[V4+ Styles]',
    'Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding',
    ...styles,
    '',
    '[Events]',
    'Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text',
    ...events.map(([s, e, name, text]) => `Dialogue: 0,${assTime(s)},${assTime(e)},${name},,0,0,0,,${text}`),
    '',
  ].join('\n');
}
