// "Create clips": production preferences for the selected videos, with a
// preview of the first one.
import * as Dialog from '@radix-ui/react-dialog';
import { Pause, Play, Volume2, VolumeX, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { isDesktopShell, playbackUrl } from '../bridge/shell';
import { usePlaybackUrl } from '../bridge/usePlaybackUrl';
import { RichSelect, SwitchRow } from '../components/SettingControls';
import type { ProductionPreferences } from '../shared/records';
import { displayFileName } from '../shared/taskLabels';
import { DEFAULT_PREFERENCES, looksLikeVideo, notAVideoText } from '../tasks/createTasks';

type Option = [string, string];
const LANGUAGES: Option[] = [['auto', 'Auto detect'], ['en', 'English'], ['zh-CN', 'Chinese (Simplified)'], ['zh-TW', 'Chinese (Traditional)'],
  ['ja', 'Japanese'], ['ko', 'Korean'], ['es', 'Spanish'], ['pt', 'Portuguese'], ['fr', 'French'], ['de', 'German']];
const LENGTHS: Option[] = [['auto', 'Auto'], ['60_sec', 'Up to 1 min'], ['30_sec', 'Up to 30 sec']];
const FORMATS: Option[] = [['9:16', '9:16'], ['4:5', '4:5'], ['1:1', '1:1'], ['original', 'Original']];
const STRATEGIES: Array<[string, string, string]> = [
  ['auto', 'Auto', 'Render the top half by highlight score.'],
  ['all', 'All clips', 'Render every detected highlight.'],
  ['quality', 'Quality', 'Render clips above 90, with at least the top 3.'],
];

function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function PreferenceSelect(props: { label: string; hint: string; value: string; options: Option[]; onChange: (v: string) => void }) {
  return (
    <div className="field">
      <span className="field-label">{props.label}</span>
      <span className="muted field-hint">{props.hint}</span>
      <RichSelect label={props.label} value={props.value} onChange={props.onChange}
        options={props.options.map(([value, label]) => ({ value, label, text: '', tags: [] }))} />
    </div>
  );
}

// The selected files whose first bytes are no video container, read through
// the playback server; a file that cannot be read this way is not judged.
function useNotVideos(paths: readonly string[]): readonly string[] {
  const [found, setFound] = useState<readonly string[]>([]);
  const key = paths.join('\n');
  useEffect(() => {
    setFound([]);
    if (!key || !isDesktopShell()) return;
    let gone = false;
    for (const path of key.split('\n')) {
      playbackUrl(path)
        .then((url) => fetch(url, { headers: { Range: 'bytes=0-15' } }))
        .then((answer) => (answer.ok ? answer.arrayBuffer() : null))
        .then((bytes) => {
          if (!gone && bytes && !looksLikeVideo(new Uint8Array(bytes))) setFound((now) => (now.includes(path) ? now : [...now, path]));
        })
        .catch(() => {});
    }
    return () => { gone = true; };
  }, [key]);
  return found;
}

export function ProductionDialog(props: {
  open: boolean;
  paths: string[];
  submitting: boolean;
  onOpenChange: (open: boolean) => void;
  onSubmit: (preferences: ProductionPreferences) => void | Promise<void>;
}) {
  const [prefs, setPrefs] = useState<ProductionPreferences>({ ...DEFAULT_PREFERENCES });
  const [duration, setDuration] = useState<number | null>(null);
  const [position, setPosition] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [volume, setVolume] = useState(0.8);
  const [portrait, setPortrait] = useState(false);
  const video = useRef<HTMLVideoElement>(null);
  const first = props.paths[0] ?? '';
  const count = props.paths.length;
  const firstUrl = usePlaybackUrl(first, 'production');
  const notVideos = useNotVideos(props.paths);
  const set = <K extends keyof ProductionPreferences>(key: K, value: ProductionPreferences[K]) => setPrefs((p) => ({ ...p, [key]: value }));

  useEffect(() => {
    setPrefs({ ...DEFAULT_PREFERENCES });
    setDuration(null);
    setPosition(0);
    setPlaying(false);
  }, [first]);
  useEffect(() => {
    if (!props.open) video.current?.pause();
  }, [props.open]);

  const togglePlay = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) void v.play().catch(() => {});
    else v.pause();
  };
  const strategy = STRATEGIES.find(([value]) => value === prefs.autoRenderStrategy) ?? STRATEGIES[0];

  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => { if (!props.submitting) props.onOpenChange(open); }}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog production-dialog" onEscapeKeyDown={(e) => props.submitting && e.preventDefault()}
          onPointerDownOutside={(e) => props.submitting && e.preventDefault()}>
          {props.submitting ? null : <Dialog.Close className="icon-button dialog-close" aria-label="Close"><X size={16} aria-hidden /></Dialog.Close>}
          <Dialog.Title className="dialog-title">{count > 1 ? `Create clips for ${count} videos` : 'Create clips'}</Dialog.Title>
          <Dialog.Description className="dialog-description">
            {count > 1
              ? 'These production preferences apply to every video. Quorvane will process them one at a time.'
              : 'Set your production preferences before Quorvane starts analyzing.'}
          </Dialog.Description>
          <div className="production-body">
            <section className="production-source">
              <h3>Source video {duration !== null ? <span className="muted">{clock(duration)}</span> : null}</h3>
              {notVideos.map((path) => <p key={path} className="field-error" role="alert">{notAVideoText(displayFileName(path))}</p>)}
              {isDesktopShell() && first ? (
                <div className={`preview${portrait ? ' portrait' : ''}`}>
                  <video
                    ref={video}
                    src={firstUrl || undefined}
                    preload="metadata"
                    onClick={togglePlay}
                    onLoadedMetadata={(e) => {
                      const v = e.currentTarget;
                      setDuration(v.duration);
                      setPortrait(v.videoHeight > v.videoWidth);
                      v.volume = 0.8;
                      v.muted = false;
                      if (v.duration > 1) v.currentTime = Math.min(1, v.duration * 0.05);
                    }}
                    onTimeUpdate={(e) => setPosition(e.currentTarget.currentTime)}
                    onPlay={() => setPlaying(true)}
                    onPause={() => setPlaying(false)}
                  />
                  <div className="preview-controls">
                    <button className="icon-button" aria-label={playing ? 'Pause preview' : 'Play preview'} title={playing ? 'Pause' : 'Play'} onClick={togglePlay}>
                      {playing ? <Pause size={14} aria-hidden /> : <Play size={14} aria-hidden />}
                    </button>
                    <span className="muted">{clock(position)} / {clock(duration ?? 0)}</span>
                    <input type="range" aria-label="Preview progress" min={0} max={duration ?? 0} step={0.1} value={position}
                      onChange={(e) => { if (video.current) video.current.currentTime = Number(e.target.value); }} />
                    <button className="icon-button" aria-label={muted ? 'Unmute preview' : 'Mute preview'} title={muted ? 'Unmute' : 'Mute'}
                      onClick={() => { if (video.current) { video.current.muted = !muted; setMuted(!muted); } }}>
                      {muted ? <VolumeX size={14} aria-hidden /> : <Volume2 size={14} aria-hidden />}
                    </button>
                    <input type="range" aria-label="Preview volume" min={0} max={1} step={0.05} value={muted ? 0 : volume}
                      onChange={(e) => {
                        const v = Number(e.target.value);
                        setVolume(v);
                        setMuted(v === 0);
                        if (video.current) { video.current.volume = v; video.current.muted = v === 0; }
                      }} />
                  </div>
                </div>
              ) : (
                <div className="preview preview-note">Preview available in the desktop app</div>
              )}
              <strong>{first ? displayFileName(first) : 'Selected video'}</strong>
              <p className="muted">Your source stays on this device. Analysis follows your processing mode, and final clips render locally.</p>
            </section>
            <section className="production-options">
              <h3>Clip setup <span className="chip">Editable later</span></h3>
              <PreferenceSelect label="Source language" hint="Used for speech recognition and captions" value={prefs.sourceLanguage} options={LANGUAGES} onChange={(v) => set('sourceLanguage', v)} />
              <PreferenceSelect label="Clip length" hint="Preferred maximum length for each clip" value={prefs.clipLength} options={LENGTHS} onChange={(v) => set('clipLength', v)} />
              <PreferenceSelect label="Output format" hint="Reframe gameplay and facecam for this ratio" value={prefs.reframe} options={FORMATS} onChange={(v) => set('reframe', v)} />
              <h3>Finishing</h3>
              <SwitchRow label="Intro title" hint="Generate a short hook title for each clip" checked={prefs.introTitle} onChange={(v) => set('introTitle', v)} />
              <SwitchRow label="Captions" hint="Generate timed, editable captions from speech" checked={prefs.captions} onChange={(v) => set('captions', v)} />
              <SwitchRow label="Auto render" hint="Start local renders as soon as analysis finishes" checked={prefs.autoRender} onChange={(v) => set('autoRender', v)} />
              {prefs.autoRender ? (
                <>
                  <div className="strategy-buttons" role="group" aria-label="Auto render strategy">
                    {STRATEGIES.map(([value, label]) => (
                      <button key={value} className={`toggle-button${prefs.autoRenderStrategy === value ? ' pressed' : ''}`} aria-pressed={prefs.autoRenderStrategy === value}
                        onClick={() => set('autoRenderStrategy', value)}>{label}</button>
                    ))}
                  </div>
                  <p className="muted">{strategy[2]}</p>
                </>
              ) : null}
            </section>
          </div>
          <footer className="dialog-footer">
            <div>
              <strong>{prefs.autoRender ? 'Render automatically' : 'Review before rendering'}</strong>
              <div className="muted">{prefs.autoRender ? `${strategy[2]} Rendering starts locally after analysis.` : 'Analysis will stop at editable clip plans.'}</div>
            </div>
            <button className="btn btn-primary" disabled={props.submitting || notVideos.length > 0} onClick={() => void props.onSubmit(prefs)}>
              {props.submitting ? 'Queueing...' : count > 1 ? `Queue ${count} videos` : 'Generate clips'}
            </button>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
