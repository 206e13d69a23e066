// One highlight clip of the project workbench: thumbnail with muted hover
// preview and playback with sound, render badge, suggested post copy and the
// clip's actions. Draws again only when one of its inputs changes.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import * as Popover from '@radix-ui/react-popover';
import { Check, Copy, Download, Flame, FolderOpen, Info, Loader2, MoreHorizontal, Pause, Pencil, Play, RefreshCw, Send, Volume2, VolumeX } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { assetUrl } from '../bridge/shell';
import { Tip } from '../chrome/WindowControls';
import type { ClipRenderState } from '../shared/records';
import {
  clipDescription, clipTitle, endSec, percentScore, rawScore, shareCopyText, startSec, timeText, timelineItems, typeLabel,
  type ClipLifecycle, type EditingSegment, type Highlight, type ShareCopy,
} from './clipRules';

const HOVER_QUERY = '(hover: hover) and (pointer: fine) and (prefers-reduced-motion: no-preference)';
const EDGE = 0.05;

export async function copyToClipboard(value: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) { await navigator.clipboard.writeText(value); return; }
  } catch { /* fall back to the copy command below */ }
  const area = document.createElement('textarea');
  area.value = value;
  area.readOnly = true;
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  if (!ok) throw new Error('Clipboard is unavailable');
}

export type ClipCardProps = {
  highlight: Highlight;
  index: number;
  clipId: string;
  isActive: boolean;
  isPlaying: boolean;
  thumbnailPath: string;
  videoSrc: string;
  canPreview: boolean;
  editingSegment: EditingSegment | null;
  refreshing: boolean;
  clipRenderState: ClipRenderState | null;
  lifecycle: ClipLifecycle;
  viewMode: 'grid' | 'list';
  shareCopy: ShareCopy;
  selectable: boolean;
  selected: boolean;
  onToggleSelected: (clipId: string) => void;
  onPlaybackStart: (key: string) => void;
  onPlaybackStop: (key: string) => void;
  onThumbnailError: (key: string, path: string) => void;
  onEdit?: (clipId: string, title: string) => void;
  editOnboardingTarget?: string;
  onReveal: (clipId: string) => void;
  onRefresh: () => void;
  onExport: (clipId: string, exact: boolean) => void;
  onPublish?: (clipId: string) => void;
  highlightKey: string;
};

export const ClipCard = memo(function ClipCard(p: ClipCardProps) {
  const video = useRef<HTMLVideoElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [frameReady, setFrameReady] = useState(false);
  const [copied, setCopied] = useState(false);
  const [fraction, setFraction] = useState(0);
  const title = p.shareCopy.title || clipTitle(p.highlight, p.index);
  const s = Math.max(0, startSec(p.highlight));
  const e = Math.max(s, endSec(p.highlight));
  const fromMaster = p.lifecycle.masterPath !== '';
  const windowStart = fromMaster ? 0 : s;
  const windowEnd = fromMaster ? 0 : e;

  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  useEffect(() => {
    if (!p.isPlaying) return;
    if (timer.current) { clearTimeout(timer.current); timer.current = null; }
    setPreviewing(false);
  }, [p.isPlaying]);
  useEffect(() => {
    if (!p.isPlaying && !previewing) video.current?.pause();
  }, [p.isPlaying, previewing]);
  useEffect(() => {
    const v = video.current;
    if (!previewing || p.isPlaying || !v) return;
    v.muted = true;
    if (v.readyState >= 1) seekToStart(v);
    if (v.readyState >= 2) setFrameReady(true);
    v.play().catch(() => setPreviewing(false));
  }, [previewing, p.isPlaying]);

  function seekTarget(v: HTMLVideoElement): number {
    return Number.isFinite(v.duration) && v.duration > 0 ? Math.min(windowStart, Math.max(0, v.duration - EDGE)) : windowStart;
  }
  function seekToStart(v: HTMLVideoElement) {
    const target = seekTarget(v);
    if (Math.abs(v.currentTime - target) > EDGE) v.currentTime = target;
  }
  function updateBar(v: HTMLVideoElement) {
    const end = windowEnd > windowStart ? windowEnd : v.duration;
    const span = end - windowStart;
    setFraction(Number.isFinite(span) && span > 0 ? Math.min(1, Math.max(0, (v.currentTime - windowStart) / span)) : 0);
  }
  function onTimeUpdate() {
    const v = video.current;
    if (!v) return;
    if (v.currentTime < windowStart - EDGE) { seekToStart(v); return; }
    if (windowEnd > windowStart && v.currentTime >= windowEnd - EDGE) {
      if (p.isPlaying) { v.pause(); p.onPlaybackStop(p.highlightKey); return; }
      if (previewing) { seekToStart(v); updateBar(v); void v.play().catch(() => setPreviewing(false)); return; }
    }
    updateBar(v);
  }
  function onPointerEnter() {
    if (!p.canPreview || p.isPlaying || timer.current || !window.matchMedia?.(HOVER_QUERY).matches) return;
    timer.current = setTimeout(() => { timer.current = null; setFrameReady(false); setPreviewing(true); }, 160);
  }
  function onPointerLeave() {
    if (timer.current) { clearTimeout(timer.current); timer.current = null; }
    if (p.isPlaying) return;
    video.current?.pause();
    setPreviewing(false);
    setFrameReady(false);
    setFraction(0);
  }
  async function togglePlay() {
    const v = video.current;
    if (!v) return;
    if (p.isPlaying) { v.pause(); p.onPlaybackStop(p.highlightKey); return; }
    v.muted = false;
    if (v.readyState >= 1) seekToStart(v);
    try { await v.play(); } catch { p.onPlaybackStop(p.highlightKey); return; }
    p.onPlaybackStart(p.highlightKey);
  }
  async function copy() {
    try {
      await copyToClipboard(shareCopyText(p.shareCopy));
      setCopied(true);
      setTimeout(() => setCopied(false), 1600);
    } catch { /* nothing to show */ }
  }

  const live = p.isPlaying || previewing;
  const status = p.lifecycle.status;
  const spinning = status === 'rendering' || status === 'queued';
  const range = `${timeText(s)}–${timeText(e)}`;
  const score = percentScore(p.highlight);
  const raw = rawScore(p.highlight).toFixed(2);
  const items = timelineItems(p.highlight).slice(0, 3);
  const actions = Array.isArray(p.editingSegment?.editing_actions) ? (p.editingSegment!.editing_actions as Record<string, unknown>[]).slice(0, 3) : [];
  const classes = ['clip-card', `clip-card-${p.viewMode}`, p.isActive && 'active', p.isPlaying && 'playing', previewing && 'hover-previewing', p.selected && 'selected'].filter(Boolean).join(' ');

  return (
    <article className={classes} data-clip-id={p.clipId} data-render-status={status}>
      <div className="clip-thumb" onPointerEnter={onPointerEnter} onPointerLeave={onPointerLeave}>
        {p.thumbnailPath
          ? <img src={assetUrl(p.thumbnailPath)} alt="" loading="lazy" onError={() => p.onThumbnailError(p.highlightKey, p.thumbnailPath)} />
          : <div className="clip-thumb-empty" />}
        {p.videoSrc && (
          <video
            ref={video} src={p.videoSrc} preload="none" playsInline disablePictureInPicture
            muted={!p.isPlaying} loop={!p.isPlaying} className={frameReady && live ? 'visible' : ''}
            onLoadedMetadata={(ev) => { seekToStart(ev.currentTarget); updateBar(ev.currentTarget); }}
            onCanPlay={(ev) => { setFrameReady(true); updateBar(ev.currentTarget); }}
            onTimeUpdate={onTimeUpdate}
            onEnded={() => { if (p.isPlaying) p.onPlaybackStop(p.highlightKey); }}
            onError={() => { if (p.isPlaying) p.onPlaybackStop(p.highlightKey); else setPreviewing(false); }}
          />
        )}
        <div className="clip-shade" />
        <Tip label={p.isPlaying ? 'Pause playback' : 'Hover for a muted preview · Click to play with sound'}>
          <button className="clip-play" disabled={!p.canPreview} aria-label={p.isPlaying ? `Pause ${title}` : `Play ${title} with sound`} onClick={() => void togglePlay()}>
            {p.isPlaying ? <span className="chip"><Pause size={14} aria-hidden /> Pause</span> : !previewing && p.canPreview ? <span className="chip"><Play size={14} aria-hidden /> Play</span> : null}
          </button>
        </Tip>
        {live && (
          <span className="chip clip-mode">{p.isPlaying ? <Volume2 size={12} aria-hidden /> : <VolumeX size={12} aria-hidden />}{p.viewMode === 'grid' && (p.isPlaying ? ' Playing' : ' Muted preview')}</span>
        )}
        {live && <div className="clip-progress"><div style={{ transform: `scaleX(${fraction})` }} /></div>}
        {p.selectable && (
          <Tip label={p.selected ? 'Remove from render selection' : 'Select for rendering'}>
            <input type="checkbox" className="clip-select" aria-label={`Select ${title} for rendering`} checked={p.selected} onChange={() => p.onToggleSelected(p.clipId)} />
          </Tip>
        )}
        <div className="clip-chips">
          <Tip label={`${timeText(s)} - ${timeText(e)}`}><span className="chip clip-length">{timeText(e - s)}</span></Tip>
          <Tip label={p.lifecycle.description}>
            <span className="chip clip-badge" data-status={status}>
              {spinning && <Loader2 size={12} className="spin" aria-hidden />}{p.lifecycle.label}
              {status === 'rendering' && ` ${Math.round(p.lifecycle.progress * 100)}%`}
            </span>
          </Tip>
        </div>
      </div>
      <div className="clip-text">
        <div className="card-meta">{typeLabel(p.highlight)} · {range}{p.viewMode === 'list' && <span className="badge"> {p.shareCopy.source === 'ai' ? 'AI suggestion' : 'Suggested copy'}</span>}</div>
        <h3 className="clip-title">{title}</h3>
        {p.viewMode === 'list' && (
          <>
            <p className="clip-description">{p.shareCopy.description || 'A suggested description will appear after content analysis.'}</p>
            {p.shareCopy.hashtags.length > 0 && <p className="clip-tags">{p.shareCopy.hashtags.join(' ')}</p>}
            <dl className="clip-facts">
              <dt>Type</dt><dd>{typeLabel(p.highlight)}</dd>
              <dt>Duration</dt><dd>{timeText(e - s)}</dd>
              <dt>Score</dt><dd>{score}</dd>
              <dt>Status</dt><dd>{p.lifecycle.label}</dd>
            </dl>
          </>
        )}
      </div>
      <footer className="clip-footer">
        <Tip label={`Highlight score ${raw}`}><span className={`clip-heat${score < 70 ? ' warm' : ''}`}><Flame size={14} aria-hidden /> {score} score</span></Tip>
        <Popover.Root>
          <Popover.Trigger asChild><button className="btn btn-ghost btn-icon" aria-label="Clip debug information"><Info size={14} aria-hidden /></button></Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover clip-debug" side="top" align="start" sideOffset={7} collisionPadding={16}>
              <strong>{clipTitle(p.highlight, p.index)}</strong>
              <p>{timeText(s)} - {timeText(e)} · score {raw}</p>
              <p>{clipDescription(p.highlight)}</p>
              {typeof p.highlight.reason === 'string' && p.highlight.reason && <p>Reason: {p.highlight.reason}</p>}
              {items.length > 0 && <div>Timeline:{items.map((it, i) => <div key={i}>{it.range} {it.text}</div>)}</div>}
              {typeof p.editingSegment?.editing_method === 'string' && p.editingSegment.editing_method && <p>Method: {p.editingSegment.editing_method}</p>}
              {actions.length > 0 && <div>Actions:{actions.map((a, i) => <div key={i}>{typeof a.action_type === 'string' && a.action_type ? a.action_type : 'action'}{typeof a.text === 'string' && a.text ? ` · ${a.text}` : ''}</div>)}</div>}
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <span className="spacer" />
        <Tip label={copied ? 'Copied' : 'Copy post copy'}>
          <button className="btn btn-ghost btn-icon" aria-label="Copy post title and description" onClick={() => void copy()}>{copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}</button>
        </Tip>
        {p.onPublish ? <button className="btn btn-small" onClick={() => p.onPublish?.(p.clipId)}><Send size={14} aria-hidden /> Publish</button> : null}
        <Tip label="Edit video">
          <button className="btn btn-ghost btn-icon" aria-label="Edit video" disabled={!p.onEdit} data-onboarding-target={p.editOnboardingTarget} onClick={() => p.onEdit?.(p.clipId, title)}><Pencil size={14} aria-hidden /></button>
        </Tip>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild><button className="btn btn-ghost btn-icon" aria-label="More clip actions"><MoreHorizontal size={14} aria-hidden /></button></DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu" align="end" sideOffset={6}>
              <DropdownMenu.Item className="menu-item" disabled={!p.lifecycle.canExportMaster} onSelect={() => p.onReveal(p.clipId)}><FolderOpen size={14} aria-hidden /> Show rendered clip in folder</DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item" disabled={!p.lifecycle.canExportMaster} onSelect={() => p.onExport(p.clipId, false)}><Download size={14} aria-hidden /> Export rendered clip…</DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item" disabled={!p.lifecycle.canExportSource} onSelect={() => p.onExport(p.clipId, true)}><Download size={14} aria-hidden /> Export exact clip…</DropdownMenu.Item>
              <DropdownMenu.Separator className="menu-separator" />
              <DropdownMenu.Item className="menu-item" disabled={p.refreshing} onSelect={p.onRefresh}>
                <RefreshCw size={14} className={p.refreshing ? 'spin' : ''} aria-hidden /> {p.refreshing ? 'Reloading...' : 'Reload saved results'}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </footer>
    </article>
  );
});
