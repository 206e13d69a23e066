// The captions and elements inspectors: caption text with its word timing,
// visibility, presets and the track's style; the intro title, text layers,
// the logo and image layers.
// Every change is one history step of the editor core.
import * as Popover from '@radix-ui/react-popover';
import * as Switch from '@radix-ui/react-switch';
import { ArrowLeft, Eye, EyeOff, Plus, Smile, Sparkles, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  addCaptionAfter, applyCaptionPreset, captionPosition, hexColour, moveCaptions, polishIntroTitle, retypeCaption, setCaptionParam, trackParams,
  wordTimings,
} from './captionOps';
import { shortTime, useEditor } from './editorContext';
import {
  activeAnchor, ANCHORS, anchorLabel, anchorPosition, elementBox, introTitle, newTextElement, sizedLogo, TEXT_PRESET_IDS, textPresetLabel,
  toggledAspectLock, withImage, withTextPreset,
} from './elementOps';
import {
  findTemplate, OFFERED_PRESETS, outputSize, presetForInterface, resolveCaptionStyle, totalDurationMs, type CaptionTrack,
  type EditorElement, type VideoSpec,
} from './model';
import { catchLateKeys } from './lateKeys';
import { MIN_CAPTION_MS } from './sceneOps';
import { presetSampleStyle } from './captions/typography';

function Toggle(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <Switch.Root className="switch" aria-label={props.label} checked={props.checked} onCheckedChange={props.onChange}>
      <Switch.Thumb className="switch-thumb" />
    </Switch.Root>
  );
}

// ---- captions ----

export function CaptionsPanel() {
  const ed = useEditor();
  const [tab, setTab] = useState<'text' | 'presets' | 'style'>('text');
  const tracks = ed.spec.captions;
  const trackIndex = ed.selectedCaption?.trackIndex ?? 0;
  const items = tracks.flatMap((t, ti) => t.items.map((item, ii) => ({ item, ti, ii })));
  const enabled = tracks.some((t) => t.enabled !== false);
  const cues = items.reduce((n, { item }) => n + (item.words?.length || wordTimings(item, item.text).length), 0);
  const speaking = items.find(({ item }) => item.enabled !== false && item.startMs <= ed.currentMs && ed.currentMs < item.endMs);

  const addCaption = () => {
    const sel = ed.selectedCaption;
    if (!sel) return;
    const result = addCaptionAfter(ed.spec, sel.trackIndex, sel.itemIndex);
    if ('error' in result) {
      ed.say(result.error);
      return;
    }
    ed.commitSpec(() => result.spec);
    ed.selectCaption({ trackIndex: sel.trackIndex, itemIndex: result.itemIndex });
    ed.setTool('captions');
    ed.seek(result.startMs);
  };
  const setEnabled = (on: boolean) => ed.commitSpec((s) => ({ ...s, captions: s.captions.map((t) => ({ ...t, enabled: on })) }));
  const itemChange = (patch: (spec: VideoSpec) => void) => ed.commitSpec((s) => {
    const next = structuredClone(s);
    patch(next);
    return next;
  });

  const track = tracks[trackIndex];
  const pos = track ? captionPosition(track) : { x: 50, y: 50 };
  return (
    <div className="inspector-panel" aria-label="Captions inspector">
      <div className="inspector-head">
        <h2>Captions</h2>
        <Toggle label="Toggle captions" checked={enabled} onChange={setEnabled} />
      </div>
      <div className="inspector-tabs" role="tablist">
        <button role="tab" aria-selected={tab === 'text'} onClick={() => setTab('text')}>Text <span className="chip">{items.length}</span></button>
        <button role="tab" aria-selected={tab === 'presets'} onClick={() => setTab('presets')}>Presets</button>
        <button role="tab" aria-selected={tab === 'style'} onClick={() => setTab('style')}>Style</button>
      </div>
      {tab === 'text' ? (
        <>
          <div className="inspector-toolbar">
            <span>{items.length} captions{cues ? ` · ${cues} word cues` : ''}</span>
            <button className="btn btn-small" onClick={addCaption} disabled={!ed.selectedCaption}
              title={ed.selectedCaption ? 'Add a 2-second caption after the selected caption' : 'Select a caption first'}>
              <Plus size={14} /> Add caption
            </button>
          </div>
          <ol className="caption-list">
            {items.map(({ item, ti, ii }) => (
              <CaptionRow key={`${ti}-${ii}-${item.id ?? ''}`} ti={ti} ii={ii}
                speaking={speaking?.ti === ti && speaking.ii === ii}
                selected={ed.selectedCaption?.trackIndex === ti && ed.selectedCaption.itemIndex === ii}
                onToggle={() => itemChange((s) => { s.captions[ti].items[ii].enabled = item.enabled === false; })}
                onDelete={() => {
                  itemChange((s) => { s.captions[ti].items.splice(ii, 1); });
                  ed.selectCaption(null);
                }} />
            ))}
          </ol>
        </>
      ) : tab === 'presets' ? (
        track ? <PresetGrid track={track} onApply={(preset) => ed.commitSpec((sp) => applyCaptionPreset(sp, trackIndex, preset))} /> : null
      ) : track ? (
        <CaptionStyle track={track} trackIndex={trackIndex} position={pos} />
      ) : null}
    </div>
  );
}

function PresetSample({ preset }: { preset: (typeof OFFERED_PRESETS)[number] }) {
  const look = useMemo(() => presetSampleStyle(
    resolveCaptionStyle({ templateId: preset.templateId, templateVersion: preset.templateVersion, presetId: preset.id }).params, 22), [preset]);
  return (
    <span className="preset-sample">
      <span style={look.block}><b style={look.active}>CLUTCH</b> <span style={look.rest}>PLAY</span></span>
    </span>
  );
}

function PresetGrid(props: { track: CaptionTrack; onApply: (preset: (typeof OFFERED_PRESETS)[number]) => void }) {
  const current = presetForInterface(props.track);
  return (
    <div className="inspector-section">
      <h3>Theme library <small>Applies to all captions</small></h3>
      <div className="preset-grid">
        {OFFERED_PRESETS.map((preset) => (
          <button key={`${preset.templateId}/${preset.id}`} className={`preset-tile ${preset.previewClass}`}
            aria-pressed={current?.id === preset.id && current.templateId === preset.templateId} title={preset.description}
            onClick={() => props.onApply(preset)}>
            <PresetSample preset={preset} />
            <strong>{preset.label}</strong>
            <small>{preset.description}</small>
          </button>
        ))}
      </div>
    </div>
  );
}

const EMOJI = ['🎯', '😂', '🔥', '😮', '😎', '💥', '⚡', '🏆', '💀', '👀', '🚀', '✨'];
const CAPTION_FONTS = ['Inter', 'Poppins', 'Impact', 'Monospace', 'Oswald', 'Georgia', 'Cursive'];
const WEIGHTS: Array<[string, number]> = [['Regular', 400], ['Semi Bold', 600], ['Bold', 700], ['Black', 900]];
const COMMON_PARAMS = new Set(['positionX', 'positionY', 'fontFamily', 'fontSize', 'fontWeight', 'uppercase', 'textColor', 'accentColor',
  'strokeColor', 'strokeWidth', 'shadowEnabled', 'shadowColor', 'backgroundEnabled', 'backgroundColor', 'marginX', 'maxLines', 'highlightEnabled']);
export const SWATCHES = ['#FFFFFF', '#E2E8F0', '#94A3B8', '#020617', '#38BDF8', '#22D3EE', '#A3E635', '#FACC15', '#FB923C', '#F43F5E', '#A78BFA', '#F472B6'];

export function ColourField(props: { label: string; value: unknown; fallback: string; onChange: (hex: string) => void }) {
  const shown = typeof props.value === 'string' && /^#[0-9a-fA-F]{6}$/.test(props.value) ? props.value.toUpperCase() : props.fallback;
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <label className="colour-field">
      {props.label}
      <span className="colour-row">
        <input type="color" aria-label={`${props.label} colour`} value={shown.toLowerCase()} onChange={(e) => props.onChange(e.target.value.toUpperCase())} />
        <input aria-label="Hex" maxLength={7} value={draft ?? shown}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={() => { const hex = draft === null ? null : hexColour(draft); if (hex) props.onChange(hex); setDraft(null); }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
            if (e.key === 'Escape') setDraft(null);
          }} />
      </span>
      <span className="swatches">
        {SWATCHES.map((c) => <button key={c} className="swatch" style={{ background: c }} aria-label={c} onClick={(e) => { e.preventDefault(); props.onChange(c); }} />)}
      </span>
    </label>
  );
}

function CaptionStyle(props: { track: CaptionTrack; trackIndex: number; position: { x: number; y: number } }) {
  const ed = useEditor();
  let params: Record<string, unknown> = trackParams(props.track);
  let templateName = 'Template';
  try {
    const resolved = resolveCaptionStyle(props.track);
    params = resolved.params;
    templateName = resolved.template.displayName || templateName;
  } catch {
    // a track naming something unknown still shows its own parameters
  }
  const set = (key: string, value: unknown) => ed.commitSpec((s) => setCaptionParam(s, props.trackIndex, key, value));
  const num = (key: string, fallback: number) => (typeof params[key] === 'number' ? (params[key] as number) : fallback);
  const controls = (findTemplate(String(props.track.templateId ?? ''))?.controls ?? []).filter((c) => !COMMON_PARAMS.has(c.key));
  const preset = presetForInterface(props.track);
  return (
    <div className="inspector-section caption-style">
      <h3>{templateName}</h3>
      {controls.map((c) => (
        <label key={c.key}>
          {c.label}
          {c.type === 'select' ? (
            <select value={String(params[c.key] ?? '')} onChange={(e) => set(c.key, e.target.value)}>
              {(c.options ?? []).map((o) => <option key={o} value={o}>{o.replace(/_/g, ' ')}</option>)}
            </select>
          ) : c.type === 'number' ? (
            <input type="number" min={c.min} max={c.max} step={c.step} value={num(c.key, c.min ?? 0)} onChange={(e) => set(c.key, Number(e.target.value))} />
          ) : c.type === 'color' ? (
            <input type="color" value={String(params[c.key] ?? '#ffffff').toLowerCase()} onChange={(e) => set(c.key, e.target.value.toUpperCase())} />
          ) : (
            <Toggle label={`Toggle ${c.label}`} checked={params[c.key] === true} onChange={(on) => set(c.key, on)} />
          )}
        </label>
      ))}
      <h3>Position <small>All scenes</small></h3>
      <label>X <input type="number" min={8} max={92} value={props.position.x}
        onChange={(e) => ed.commitSpec((s) => moveCaptions(s, props.trackIndex, Number(e.target.value), props.position.y))} /></label>
      <label>Y <input type="number" min={8} max={92} value={props.position.y}
        onChange={(e) => ed.commitSpec((s) => moveCaptions(s, props.trackIndex, props.position.x, Number(e.target.value)))} /></label>
      <h3>Typography <small>{preset?.label}</small></h3>
      <label>Font <select value={String(params.fontFamily ?? 'Inter')} onChange={(e) => set('fontFamily', e.target.value)}>
        {CAPTION_FONTS.map((f) => <option key={f}>{f}</option>)}
      </select></label>
      <label>Weight <select value={num('fontWeight', 900)} onChange={(e) => set('fontWeight', Number(e.target.value))}>
        {WEIGHTS.map(([n, w]) => <option key={w} value={w}>{n}</option>)}
      </select></label>
      <label>Size <input type="range" min={24} max={128} value={num('fontSize', 64)} onChange={(e) => set('fontSize', Number(e.target.value))} /></label>
      <label>AA <Toggle label="AA" checked={params.uppercase === true} onChange={(on) => set('uppercase', on)} /></label>
      <label>Highlight <Toggle label="Highlight" checked={params.highlightEnabled !== false} onChange={(on) => set('highlightEnabled', on)} /></label>
      <h3>Colors &amp; effects</h3>
      <ColourField label="Text" value={params.textColor} fallback="#FFFFFF" onChange={(c) => set('textColor', c)} />
      <ColourField label="Accent" value={params.accentColor} fallback="#FACC15" onChange={(c) => set('accentColor', c)} />
      <ColourField label="Stroke" value={params.strokeColor} fallback="#020617" onChange={(c) => set('strokeColor', c)} />
      <ColourField label="Background" value={params.backgroundColor} fallback="#020617" onChange={(c) => set('backgroundColor', c)} />
      <label>Stroke <input type="range" min={0} max={10} value={num('strokeWidth', 0)} onChange={(e) => set('strokeWidth', Number(e.target.value))} /></label>
      <label>Shadow <Toggle label="Shadow" checked={params.shadowEnabled !== false} onChange={(on) => set('shadowEnabled', on)} /></label>
      <label>Background <Toggle label="Background" checked={params.backgroundEnabled !== false} onChange={(on) => set('backgroundEnabled', on)} /></label>
      <h3>Display <small>{num('marginX', 52)}px margin · {num('maxLines', 2)} lines</small></h3>
      <label>Side margin <input type="range" min={16} max={180} step={2} value={num('marginX', 52)} onChange={(e) => set('marginX', Number(e.target.value))} /></label>
      <label>Maximum lines <select value={num('maxLines', 2)} onChange={(e) => set('maxLines', Number(e.target.value))}>
        {[1, 2, 3].map((n) => <option key={n} value={n}>{n}</option>)}
      </select></label>
    </div>
  );
}

function CaptionRow(props: { ti: number; ii: number; speaking: boolean; selected: boolean; onToggle: () => void; onDelete: () => void }) {
  const ed = useEditor();
  const item = ed.spec.captions[props.ti].items[props.ii];
  const [draft, setDraft] = useState<string | null>(null);
  const pick = () => {
    ed.selectCaption({ trackIndex: props.ti, itemIndex: props.ii });
    ed.seek(item.startMs);
  };
  const commitText = () => {
    if (draft !== null) ed.commitSpec((s) => retypeCaption(s, props.ti, props.ii, draft));
    setDraft(null);
  };
  const length = Math.max(0.1, (item.endMs - item.startMs) / 1000);
  const setEmoji = (emoji: string | null) => ed.commitSpec((s) => {
    const next = structuredClone(s);
    const target = next.captions[props.ti].items[props.ii];
    if (emoji) target.emoji = emoji;
    else delete target.emoji;
    return (target.emoji ?? null) === (item.emoji ?? null) ? s : next;
  });
  const words = item.words?.length ? item.words : wordTimings(item, item.text);
  return (
    <li className={`caption-row${props.speaking ? ' speaking' : ''}${props.selected ? ' selected' : ''}${item.enabled === false ? ' dimmed' : ''}`}
      ref={(el) => { if (el && props.speaking) el.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' }); }}>
      <button className="caption-time" onClick={pick}>{shortTime(item.startMs)} <small>{length.toFixed(1)}s</small></button>
      <input className="caption-text" aria-label="Caption text" value={draft ?? item.text}
        onFocus={() => { pick(); setDraft(item.text); }}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commitText}
        onKeyDown={(e) => {
          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          if (e.key === 'Escape') { setDraft(item.text); requestAnimationFrame(() => (e.target as HTMLInputElement).blur()); }
        }} />
      <Popover.Root>
        <Popover.Trigger asChild>
          <button className="icon-button emoji-button" aria-label={item.emoji ? 'Change emoji' : 'Add emoji'}>{item.emoji ?? <Smile size={14} />}</button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover emoji-picker" sideOffset={4}>
            <strong>Reaction emoji</strong> <small>One per caption</small>
            <div className="emoji-grid">
              {EMOJI.map((e) => <Popover.Close key={e} asChild><button onClick={() => setEmoji(e)}>{e}</button></Popover.Close>)}
            </div>
            <Popover.Close asChild><button className="btn btn-small" onClick={() => setEmoji(null)}>Remove emoji</button></Popover.Close>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <button className="icon-button" aria-label={item.enabled === false ? 'Show caption' : 'Hide caption'} onClick={props.onToggle}>
        {item.enabled === false ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
      {draft !== null ? (
        <button className="icon-button" aria-label="Clear caption text" onMouseDown={(e) => e.preventDefault()} onClick={() => setDraft('')}><X size={14} /></button>
      ) : (
        <button className="icon-button danger" aria-label="Delete caption" onClick={props.onDelete}><Trash2 size={14} /></button>
      )}
      <span className="word-chips">
        {words.map((w, i) => (
          <button key={i} className={`word-chip${ed.currentMs >= w.endMs ? ' past' : ed.currentMs >= w.startMs ? ' active' : ''}`}
            title={`${shortTime(w.startMs)} - ${shortTime(w.endMs)}`}
            onClick={() => { ed.selectCaption({ trackIndex: props.ti, itemIndex: props.ii }); ed.seek(w.startMs); }}>{w.text}</button>
        ))}
      </span>
    </li>
  );
}

// ---- elements ----

function ImageDetail({ element, onReplace }: { element: EditorElement; onReplace: () => void }) {
  const ed = useEditor();
  const output = outputSize(String(ed.spec.format ?? ''), ed.spec.sourceMedia);
  const size = elementBox(element, output);
  const pos = element.position ?? { x: 0, y: 0 };
  const update = (patch: (el: EditorElement) => EditorElement) => ed.commitSpec((s) => withElement(s, element.id, patch));
  const logo = element.type === 'logo';
  const active = activeAnchor(pos, size, output);
  return (
    <div className="inspector-panel" aria-label="Element detail">
      <button className="btn btn-ghost btn-small" onClick={() => ed.selectElement(null)}><ArrowLeft size={14} /> Back to elements</button>
      <h2>{element.name || (logo ? 'Logo image' : 'Media')}</h2>
      <button className="btn btn-small" onClick={onReplace}>{logo ? 'Replace logo image' : 'Replace media'}</button>
      {logo ? (
        <div className="inspector-section">
          <h3>Position <button className="btn btn-ghost btn-small" onClick={() => update((el) => ({ ...el, position: anchorPosition('top-right', size, output) }))}>
            Reset logo position</button></h3>
          <div className="anchor-grid">
            {ANCHORS.map((a) => (
              <button key={a} aria-label={anchorLabel(a)} aria-pressed={active === a}
                onClick={() => update((el) => ({ ...el, position: anchorPosition(a, size, output) }))} />
            ))}
          </div>
          <p className="muted">Drag or resize the logo directly on the video.</p>
        </div>
      ) : null}
      <div className="inspector-section">
        <h3>Layout <small>Drag directly on canvas</small></h3>
        <label>X <input type="number" min={0} max={100} value={Math.round(pos.x * 100)}
          onChange={(e) => update((el) => ({ ...el, position: { ...pos, x: Math.min(1 - size.width, Math.max(0, Number(e.target.value) / 100)) } }))} /></label>
        <label>Y <input type="number" min={0} max={100} value={Math.round(pos.y * 100)}
          onChange={(e) => update((el) => ({ ...el, position: { ...pos, y: Math.min(1 - size.height, Math.max(0, Number(e.target.value) / 100)) } }))} /></label>
        {logo ? (
          <>
            <label>Width <input type="number" min={24} max={output.width} value={Math.round(size.width * output.width)}
              onChange={(e) => update((el) => sizedLogo(el, 'width', Number(e.target.value), output))} /></label>
            <label>Height <input type="number" min={24} max={output.height} value={Math.round(size.height * output.height)}
              onChange={(e) => update((el) => sizedLogo(el, 'height', Number(e.target.value), output))} /></label>
          </>
        ) : (
          <>
            <label>Width <input type="range" min={5} max={100} value={Math.round((element.size?.width ?? 0.42) * 100)}
              onChange={(e) => update((el) => ({ ...el, size: { width: Number(e.target.value) / 100, height: el.size?.height ?? 0.3 } }))} /></label>
            <label>Height <input type="range" min={5} max={100} value={Math.round((element.size?.height ?? 0.3) * 100)}
              onChange={(e) => update((el) => ({ ...el, size: { width: el.size?.width ?? 0.42, height: Number(e.target.value) / 100 } }))} /></label>
            <span className="button-row">
              <button className="btn btn-small" aria-pressed={element.media?.fit !== 'cover'}
                onClick={() => update((el) => ({ ...el, media: { ...(el.media ?? { src: '' }), fit: 'contain' } }))}>Fit</button>
              <button className="btn btn-small" aria-pressed={element.media?.fit === 'cover'}
                onClick={() => update((el) => ({ ...el, media: { ...(el.media ?? { src: '' }), fit: 'cover' } }))}>Fill</button>
            </span>
          </>
        )}
        <button className="btn btn-small" onClick={() => update((el) => toggledAspectLock(el, output))}>
          {element.media?.lockAspectRatio === false ? 'Lock aspect ratio' : 'Unlock aspect ratio'}</button>
        <h3>Appearance</h3>
        <label>Opacity <input type="range" min={0} max={100} value={Math.round((element.media?.opacity ?? 1) * 100)}
          onChange={(e) => update((el) => ({ ...el, media: { ...(el.media ?? { src: '' }), opacity: Number(e.target.value) / 100 } }))} /></label>
        {logo ? null : (
          <label>Corners <input type="range" min={0} max={80} value={element.media?.borderRadius ?? 12}
            onChange={(e) => update((el) => ({ ...el, media: { ...(el.media ?? { src: '' }), borderRadius: Number(e.target.value) } }))} /></label>
        )}
      </div>
      <button className="btn btn-small btn-danger" onClick={() => {
        ed.commitSpec((s) => withElement(s, element.id, () => null));
        ed.selectElement(null);
      }}><Trash2 size={14} /> {logo ? 'Remove logo' : 'Delete element'}</button>
    </div>
  );
}

function withElement(spec: VideoSpec, id: string, patch: (el: EditorElement) => EditorElement | null): VideoSpec {
  const elements = spec.elements ?? [];
  const index = elements.findIndex((e) => e.id === id);
  if (index < 0) return spec;
  const changed = patch(elements[index]);
  if (changed === elements[index]) return spec;
  const next = [...elements];
  if (changed) next[index] = changed;
  else next.splice(index, 1);
  return { ...spec, elements: next };
}

// A chosen image as a data URL with its shape (1 when it cannot be decoded).
function readImage(file: File): Promise<{ name: string; src: string; aspect: number }> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error);
    reader.onload = () => {
      const src = String(reader.result);
      const img = new Image();
      img.onload = () => resolve({ name: file.name, src, aspect: img.naturalHeight > 0 ? img.naturalWidth / img.naturalHeight : 1 });
      img.onerror = () => resolve({ name: file.name, src, aspect: 1 });
      img.src = src;
    };
    reader.readAsDataURL(file);
  });
}

const IMAGE_TYPES = 'image/png,image/jpeg,image/gif,image/webp';

export function ElementsPanel() {
  const ed = useEditor();
  const elements = ed.spec.elements ?? [];
  const output = outputSize(String(ed.spec.format ?? ''), ed.spec.sourceMedia);
  const [picking, setPicking] = useState<'logo' | 'media' | null>(null);
  const logo = elements.find((e) => e.type === 'logo');
  const pick = (kind: 'logo' | 'media') => {
    setPicking(kind);
    document.getElementById('editor-image-picker')?.click();
  };
  const onPicked = async (file: File | undefined) => {
    const kind = picking;
    setPicking(null);
    if (!file || !kind) return;
    const image = await readImage(file);
    if (kind === 'logo' && logo) {
      ed.commitSpec((s) => withElement(s, logo.id, (x) => {
        const width = x.size?.width ?? 0.18;
        const locked = x.media?.lockAspectRatio !== false;
        const height = locked ? Math.min(1, Math.max(0.04, (width * output.width) / image.aspect / output.height)) : x.size?.height ?? 0.1;
        return { ...x, enabled: true, name: image.name || 'Logo', size: { width, height },
          media: { ...(x.media ?? { src: '' }), src: image.src, sourceAspectRatio: image.aspect } };
      }));
      ed.selectElement(logo.id);
      return;
    }
    const added = withImage(ed.spec, kind, image, ed.currentMs, output);
    ed.commitSpec(() => added.spec);
    ed.selectElement(added.id);
    if (kind === 'logo') ed.seek(0);
  };
  const selected = elements.find((e) => e.id === ed.selectedElement) ?? null;
  const intro = elements.find((e) => e.type === 'intro_title');

  const ensureIntro = (enabled: boolean) => {
    ed.commitSpec((s) => {
      const has = (s.elements ?? []).some((e) => e.type === 'intro_title');
      const list = has ? s.elements! : [...(s.elements ?? []), introTitle(s)];
      return { ...s, elements: list.map((e) => (e.type === 'intro_title' && e.enabled !== enabled ? { ...e, enabled } : e)) };
    });
    ed.selectElement(intro?.id ?? 'intro-title');
    ed.seek(0);
  };
  const addText = () => {
    const el = newTextElement(ed.spec, ed.currentMs);
    ed.commitSpec((s) => ({ ...s, elements: [...(s.elements ?? []), el] }));
    ed.selectElement(el.id);
  };

  const picker = (
    <input id="editor-image-picker" type="file" accept={IMAGE_TYPES} hidden
      onChange={(e) => { void onPicked(e.target.files?.[0]); e.target.value = ''; }} />
  );
  if (selected) return <>{picker}<ElementDetail element={selected} onReplaceImage={() => pick(selected.type === 'logo' ? 'logo' : 'media')} /></>;
  return (
    <div className="inspector-panel" aria-label="Elements inspector">
      {picker}
      <div className="inspector-head">
        <h2>Elements</h2>
        <span className="add-element">
          <button className="btn btn-small" onClick={addText} title="Add a movable text layer"><Plus size={14} /> Text</button>
          <button className="btn btn-small" onClick={() => pick('media')} title="Image, sticker, or overlay"><Plus size={14} /> Media</button>
        </span>
      </div>
      <ul className="element-list">
        <li className="element-row" onClick={() => {
          if (!logo) pick('logo');
          else {
            if (!logo.enabled) ed.commitSpec((s) => withElement(s, logo.id, (x) => ({ ...x, enabled: true })));
            ed.selectElement(logo.id);
          }
        }}>
          <div><strong>Logo</strong><small>{logo ? logo.name || 'Brand logo' : 'Upload a brand mark'}</small></div>
          {logo?.media?.src ? <img className="element-thumb" src={logo.media.src} alt="" /> : null}
          <button className="btn btn-small" onClick={(e) => {
            e.stopPropagation();
            if (logo) {
              ed.commitSpec((s) => withElement(s, logo.id, () => null));
              ed.selectElement(null);
            } else pick('logo');
          }}>{logo ? 'Remove logo' : 'Upload logo'}</button>
        </li>
        <li className="element-row" onClick={() => ensureIntro(intro?.enabled ?? true)}>
          <div><strong>Intro title</strong><small>{intro?.text || 'Opening hook text'}</small></div>
          <span className="chip">Text</span>
          <span onClick={(e) => e.stopPropagation()}><Toggle label="Toggle intro title" checked={!!intro?.enabled} onChange={ensureIntro} /></span>
        </li>
        {elements.filter((e) => e.type === 'text' || e.type === 'media').map((el) => (
          <li key={el.id} className="element-row" onClick={() => ed.selectElement(el.id)}>
            <div><strong>{el.name || (el.type === 'media' ? 'Media' : 'Text')}</strong><small>{el.type === 'media' ? 'Image overlay' : el.text}</small></div>
            <span className="chip">{el.type === 'media' ? 'Media' : 'Text'}</span>
            <span onClick={(e) => e.stopPropagation()}>
              <Toggle label={`Toggle ${el.name || el.text || 'element'}`} checked={el.enabled}
                onChange={(on) => ed.commitSpec((s) => withElement(s, el.id, (x) => ({ ...x, enabled: on })))} />
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

const ELEMENT_FONTS = ['Inter', 'Poppins', 'Arial', 'Impact'];

// Look of a text layer or the intro title: presets, position, typography,
// colours and effects.
function TextStyle({ element, update }: { element: EditorElement; update: (patch: (el: EditorElement) => EditorElement | null) => void }) {
  const style = element.style ?? {};
  const intro = element.type === 'intro_title';
  const setStyle = (patch: Partial<NonNullable<EditorElement['style']>>) => update((el) => ({ ...el, style: { ...(el.style ?? {}), ...patch } }));
  const pos = element.position ?? { x: 0.12, y: 0.22 };
  const weightName = WEIGHTS.find(([, w]) => w === style.fontWeight)?.[0] ?? String(style.fontWeight ?? 700);
  const clampPct = (v: number) => Math.min(0.92, Math.max(0, v / 100));
  return (
    <>
      <div className="inspector-section">
        <div className="preset-grid">
          {TEXT_PRESET_IDS.map((id) => (
            <button key={id} className={`preset-tile text-preset-${id}`} aria-pressed={style.preset === id}
              onClick={() => update((el) => ({ ...el, style: withTextPreset(el.style, id) }))}>
              <strong>{textPresetLabel(id)}</strong>
            </button>
          ))}
        </div>
      </div>
      <div className="inspector-section">
        <h3>Position</h3>
        {intro ? (
          <>
            <button className="btn btn-small" aria-pressed={element.positionMode !== 'manual'}
              onClick={() => update((el) => ({ ...el, positionMode: 'auto', position: { x: 0.5, y: 0.39 } }))}>Auto</button>
            <label>Y <input type="number" min={0} max={92} value={Math.round(pos.y * 100)}
              onChange={(e) => update((el) => ({ ...el, positionMode: 'manual', position: { x: 0.5, y: clampPct(Number(e.target.value)) } }))} /></label>
          </>
        ) : (
          <>
            <label>X <input type="number" min={0} max={92} value={Math.round(pos.x * 100)}
              onChange={(e) => update((el) => ({ ...el, position: { ...pos, x: clampPct(Number(e.target.value)) } }))} /></label>
            <label>Y <input type="number" min={0} max={92} value={Math.round(pos.y * 100)}
              onChange={(e) => update((el) => ({ ...el, position: { ...pos, y: clampPct(Number(e.target.value)) } }))} /></label>
          </>
        )}
      </div>
      <div className="inspector-section">
        <h3>Typography <small>{style.fontFamily ?? 'Inter'} · {weightName} · {style.fontSize ?? 52}px</small></h3>
        <label>Font <select value={style.fontFamily ?? 'Inter'} onChange={(e) => setStyle({ fontFamily: e.target.value })}>
          {ELEMENT_FONTS.map((f) => <option key={f}>{f}</option>)}
        </select></label>
        <label>Weight <select value={style.fontWeight ?? 700} onChange={(e) => setStyle({ fontWeight: Number(e.target.value) })}>
          {WEIGHTS.map(([n, w]) => <option key={w} value={w}>{n}</option>)}
        </select></label>
        <label>Size <input type="number" min={16} max={180} value={style.fontSize ?? 52}
          onChange={(e) => setStyle({ fontSize: Math.min(180, Math.max(16, Number(e.target.value))) })} /></label>
        <span className="button-row">
          {intro ? (
            <>
              <button className="btn btn-small" aria-pressed={style.uppercase === true} onClick={() => setStyle({ uppercase: true })}>AA</button>
              <button className="btn btn-small" aria-pressed={style.uppercase !== true} onClick={() => setStyle({ uppercase: false })}>Aa</button>
            </>
          ) : (
            <>
              <button className="btn btn-small" onClick={() => setStyle({ fontWeight: (style.fontWeight ?? 400) >= 700 ? 400 : 700 })}>Bold</button>
              <button className="btn btn-small" aria-pressed={!!style.italic} onClick={() => setStyle({ italic: !style.italic })}>Italic</button>
              <button className="btn btn-small" aria-pressed={!!style.underline} onClick={() => setStyle({ underline: !style.underline })}>Underline</button>
              <button className="btn btn-small" aria-pressed={!!style.uppercase} onClick={() => setStyle({ uppercase: !style.uppercase })}>Uppercase</button>
            </>
          )}
          <button className="btn btn-small" aria-pressed={style.depth !== '3d'} onClick={() => setStyle({ depth: '2d' })}>2D</button>
          <button className="btn btn-small" aria-pressed={style.depth === '3d'} onClick={() => setStyle({ depth: '3d' })}>3D</button>
        </span>
      </div>
      <div className="inspector-section">
        <h3>Colors &amp; Effects</h3>
        <ColourField label="Fill" value={style.color} fallback="#F8FAFC" onChange={(c) => setStyle({ color: c })} />
        {intro ? (
          <button className="btn btn-small" onClick={() => setStyle({ strokeWidth: (style.strokeWidth ?? 0) > 0 ? 0 : 3 })}>
            {(style.strokeWidth ?? 0) > 0 ? 'Disable stroke' : 'Enable stroke'}</button>
        ) : (
          <label>Stroke width <input type="range" min={0} max={16} value={style.strokeWidth ?? 0} onChange={(e) => setStyle({ strokeWidth: Number(e.target.value) })} /></label>
        )}
        {(style.strokeWidth ?? 0) > 0 || !intro ? (
          <ColourField label="Stroke" value={style.strokeColor} fallback="#020617" onChange={(c) => setStyle({ strokeColor: c })} />
        ) : null}
        <label>Shadow <Toggle label="Shadow" checked={style.shadow?.enabled === true}
          onChange={(on) => setStyle({ shadow: { ...(style.shadow ?? {}), enabled: on } })} /></label>
        {style.shadow?.enabled ? (
          <>
            <ColourField label="Shadow colour" value={style.shadow.color} fallback="#020617" onChange={(c) => setStyle({ shadow: { ...style.shadow, color: c } })} />
            {intro ? null : (['x', 'y', 'blur'] as const).map((k) => (
              <label key={k}>{k === 'blur' ? 'Blur' : k.toUpperCase()} <input type="number" min={k === 'blur' ? 0 : -40} max={k === 'blur' ? 60 : 40}
                value={style.shadow?.[k] ?? 0} onChange={(e) => setStyle({ shadow: { ...style.shadow, [k]: Number(e.target.value) } })} /></label>
            ))}
          </>
        ) : null}
        <label>Background <Toggle label="Background" checked={style.background?.enabled === true}
          onChange={(on) => setStyle({ background: { color: '#020617', ...(style.background ?? {}), enabled: on } })} /></label>
        {style.background?.enabled ? (
          <ColourField label="Background colour" value={style.background.color} fallback="#020617"
            onChange={(c) => setStyle({ background: { ...style.background, color: c } })} />
        ) : null}
      </div>
    </>
  );
}

// How long typing rests before the project takes the text: each change of
// the project draws the preview and the timeline again, too slow per key.
const TEXT_SETTLE_MS = 300;

// A text box that keeps what is typed in its own state. The project takes the
// text once typing rests, when the box loses the focus, before Ctrl+S saves
// (the window's save runs after the box's own key handler) and when the box
// goes away. The project's text replaces the box's only while nothing typed
// waits, so an undo shows but an earlier commit never undoes newer typing.
// Keys typed before a click elsewhere but handed over after it still count.
function DraftText({ value, label, multiline, onCommit }: { value: string; label: string; multiline?: boolean; onCommit: (text: string) => void }) {
  const [text, setText] = useState(value);
  const textRef = useRef(text);
  textRef.current = text;
  const waiting = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commit = useRef(onCommit);
  commit.current = onCommit;
  const flush = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const next = waiting.current;
    waiting.current = null;
    if (next !== null) commit.current(next);
  }, []);
  useEffect(() => {
    if (waiting.current === null) setText(value);
  }, [value]);
  useEffect(() => flush, [flush]);
  const props = {
    'aria-label': label,
    value: text,
    onChange: (e: { target: { value: string } }) => {
      textRef.current = e.target.value;
      setText(e.target.value);
      waiting.current = e.target.value;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(flush, TEXT_SETTLE_MS);
    },
    onBlur: (e: { timeStamp: number; target: { selectionStart: number | null } }) => {
      flush();
      catchLateKeys(e, { text: textRef.current, caret: e.target.selectionStart ?? textRef.current.length }, (late) => {
        textRef.current = late.text;
        setText(late.text);
        commit.current(late.text);
      });
    },
    onKeyDown: (e: { key: string; ctrlKey: boolean; metaKey: boolean }) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') flush();
    },
  };
  return multiline ? <textarea rows={3} {...props} /> : <input {...props} />;
}

function ElementDetail({ element, onReplaceImage }: { element: EditorElement; onReplaceImage: () => void }) {
  const ed = useEditor();
  const isIntro = element.type === 'intro_title';
  const update = (patch: (el: EditorElement) => EditorElement | null) => ed.commitSpec((s) => withElement(s, element.id, patch));
  const commitText = (text: string) => update((el) => (el.text === text ? el : { ...el, text }));
  const total = totalDurationMs(ed.spec);
  if (element.type === 'logo' || element.type === 'media') return <ImageDetail element={element} onReplace={onReplaceImage} />;
  return (
    <div className="inspector-panel" aria-label="Element detail">
      <button className="btn btn-ghost btn-small" onClick={() => ed.selectElement(null)}><ArrowLeft size={14} /> Back to elements</button>
      <h2>{isIntro ? 'Intro title' : element.name || 'Text'}</h2>
      <label className="field">
        Text
        <DraftText key={element.id} value={element.text ?? ''} label={isIntro ? 'Intro title text' : 'Text'} multiline={!isIntro} onCommit={commitText} />
      </label>
      {isIntro ? (
        <button className="btn btn-small" onClick={() => update((el) => ({ ...el, text: polishIntroTitle(el.text ?? '') }))}>
          <Sparkles size={14} /> Polish intro title
        </button>
      ) : null}
      <TextStyle element={element} update={update} />
      {!isIntro ? (
        <div className="inspector-section">
          <h3>Timing <small>{shortTime(element.endMs - element.startMs)}</small></h3>
          <label>Start <input type="number" step={0.01} value={(element.startMs / 1000).toFixed(2)}
            onChange={(e) => update((el) => ({ ...el, startMs: Math.round(Math.min(Math.max(0, Number(e.target.value) * 1000), Math.max(0, el.endMs - MIN_CAPTION_MS))) }))} /></label>
          <label>End <input type="number" step={0.01} value={(element.endMs / 1000).toFixed(2)}
            onChange={(e) => update((el) => ({ ...el, endMs: Math.round(Math.min(Math.max(el.startMs + MIN_CAPTION_MS, Number(e.target.value) * 1000), Math.max(el.startMs + MIN_CAPTION_MS, total))) }))} /></label>
        </div>
      ) : null}
      <button className="btn btn-small btn-danger" onClick={() => {
        update((el) => (isIntro ? { ...el, enabled: false } : null));
        ed.selectElement(null);
      }}><Trash2 size={14} /> {isIntro ? 'Hide intro title' : 'Delete element'}</button>
    </div>
  );
}
