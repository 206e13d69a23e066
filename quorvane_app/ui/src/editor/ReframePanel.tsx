// The reframe inspector: the output format, the scene being framed, and the
// gameplay crop on a card of the source. Moving the crop moves the scene's
// whole camera path; the crop never leaves the gameplay region.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { ChevronDown, ChevronLeft, ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { assetUrl } from '../bridge/shell';
import { arrowNudge } from './canvasDrag';
import { useEditor } from './editorContext';
import {
  cameraForInspector, chooseLayout, constrainCamera, cropSize, CAMERA_COMMIT_THRESHOLD, movedSourceArea, outputAspect, resetFraming,
  resizedSourceArea, shiftCameraPath, sourceCardSeek, sourceCardTime, sourceSize, withSourceArea,
} from './reframeOps';
import { staticFile } from '../player/VideoScene';
import { layoutAt, layoutFramesAt, LAYOUT_PRESETS, roleLabel, type Camera } from '../player/layouts';
import { outputSize, playableAddress, sceneWindows, type NormBox, type Reframe, type VideoSpec } from './model';

const FORMATS = [['9:16', 'Vertical 9:16', 'Vertical'], ['1:1', 'Square 1:1', 'Square'], ['4:5', 'Instagram 4:5', 'Instagram'],
  ['original', 'Original', 'Original']] as const;

const DEFAULT_REFRAME: Reframe = { strategy: 'cover', layoutPreset: 'full', focusX: 0.5, focusY: 0.5, zoom: 1 };

function withReframe(spec: VideoSpec, sceneId: string, reframe: Reframe): VideoSpec {
  return { ...spec, segments: spec.segments.map((s) => (s.id === sceneId ? { ...s, reframe } : s)) };
}

// The source under the card's overlays: muted and never playing, sought to the
// playhead's source time, and only shown once it has a frame to show.
function SourceCardVideo(props: { src: string; timeSec: number; playing: boolean; onSize: (size: { width: number; height: number }) => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const [ready, setReady] = useState(false);
  const target = useRef(props.timeSec);
  target.current = props.timeSec;
  useEffect(() => setReady(false), [props.src]);
  useEffect(() => {
    const v = video.current;
    if (v && v.readyState >= 1 && sourceCardSeek(v.currentTime, props.timeSec, props.playing)) v.currentTime = props.timeSec;
  }, [props.timeSec, props.playing]);
  return (
    <video ref={video} className="source-video" src={props.src} muted playsInline preload="auto" aria-hidden
      style={{ opacity: ready ? 1 : 0 }}
      onLoadedMetadata={(e) => {
        const v = e.currentTarget;
        if (v.videoWidth > 0 && v.videoHeight > 0) props.onSize({ width: v.videoWidth, height: v.videoHeight });
        v.currentTime = target.current;
      }}
      onSeeked={() => setReady(true)} onLoadedData={() => setReady(true)} onError={() => setReady(false)} />
  );
}

export function ReframePanel(props: { playbackAddress: string }) {
  const ed = useEditor();
  const windows = sceneWindows(ed.spec);
  const index = Math.max(0, ed.spec.segments.findIndex((s) => s.id === ed.selectedScene));
  const scene = ed.spec.segments[index];
  const [live, setLive] = useState<Camera | null>(null);
  const [measured, setMeasured] = useState<{ width: number; height: number } | null>(null);
  const [area, setArea] = useState<{ role: string; box: NormBox } | null>(null);
  const areaDrag = useRef<{ x: number; y: number; w: number; h: number; role: string; from: NormBox; resize: boolean } | null>(null);
  const drag = useRef<{ x: number; y: number; w: number; h: number; from: Camera; mode: 'move' | 'zoom' } | null>(null);
  if (!scene) return null;

  const source = sourceSize(ed.spec, scene.sourceMediaId);
  // What the file itself is; the project may only carry a default size.
  const shown = measured ?? source;
  const reframe = scene.reframe ?? DEFAULT_REFRAME;
  const gameplay = reframe.frames?.find((f) => f.role === 'gameplay');
  const aspect = outputAspect(ed.spec.format, source.width, source.height)
    * (gameplay ? gameplay.outputRect.width / gameplay.outputRect.height : 1);
  const local = Math.min(Math.max(0, ed.currentMs - windows[index].startMs), scene.targetDurationMs);
  const camera = live ?? cameraForInspector(scene.reframe, local);
  const region = reframe.primaryRegion;
  const crop = cropSize(region ?? { x: 0, y: 0, width: 1, height: 1 }, camera.zoom, aspect, source.width, source.height);
  const keyframes = reframe.focusKeyframes?.length ?? 0;
  const activeLayout = layoutAt(scene.reframe, local);
  // A 16:9 spec shows as Original; an unknown format is cut as the vertical one.
  const formatEntry = FORMATS.find(([id]) => id === ed.spec.format) ?? (ed.spec.format === '16:9' ? FORMATS[3] : FORMATS[0]);

  const commitCamera = (moved: Camera) => {
    const shifted = shiftCameraPath(reframe, cameraForInspector(scene.reframe, local), moved);
    if (shifted) ed.commitSpec((s) => withReframe(s, scene.id, shifted));
  };
  const constrain = (c: Camera) => constrainCamera(c, region, aspect, source.width, source.height);

  const onPointerDown = (mode: 'move' | 'zoom') => (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const card = e.currentTarget.closest('.source-card')!.getBoundingClientRect();
    drag.current = { x: e.clientX, y: e.clientY, w: card.width, h: card.height, from: camera, mode };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onPointerMove = (e: React.PointerEvent<HTMLElement>) => {
    const d = drag.current;
    if (!d) return;
    const dx = (e.clientX - d.x) / d.w;
    const dy = (e.clientY - d.y) / d.h;
    setLive(constrain(d.mode === 'move'
      ? { ...d.from, focusX: d.from.focusX + dx, focusY: d.from.focusY + dy }
      : { ...d.from, zoom: d.from.zoom - (dx + dy) * 1.35 }));
  };
  const onPointerUp = () => {
    drag.current = null;
    if (live) commitCamera(live);
    setLive(null);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    const step = e.shiftKey ? 0.05 : 0.01;
    const moves: Record<string, Partial<Camera>> = {
      ArrowLeft: { focusX: camera.focusX - step }, ArrowRight: { focusX: camera.focusX + step },
      ArrowUp: { focusY: camera.focusY - step }, ArrowDown: { focusY: camera.focusY + step },
      '+': { zoom: camera.zoom + 0.05 }, '=': { zoom: camera.zoom + 0.05 }, '-': { zoom: camera.zoom - 0.05 }, _: { zoom: camera.zoom - 0.05 },
    };
    const move = moves[e.key];
    if (!move) return;
    e.preventDefault();
    const next = constrain({ ...camera, ...move });
    if (Math.max(Math.abs(next.focusX - camera.focusX), Math.abs(next.focusY - camera.focusY), Math.abs(next.zoom - camera.zoom)) > CAMERA_COMMIT_THRESHOLD) {
      commitCamera(next);
    }
  };
  const { frames } = layoutFramesAt(scene.reframe, local);
  const media = (Array.isArray(ed.spec.sourceMedia) ? ed.spec.sourceMedia : []).find((m) => m.id === scene.sourceMediaId) ?? ed.spec.sourceMedia?.[0];
  const mediaSrc = props.playbackAddress ? playableAddress(props.playbackAddress, assetUrl)
    : media?.type === 'video' && typeof media.src === 'string' ? media.src : '';
  const output = outputSize(String(ed.spec.format ?? ''), ed.spec.sourceMedia);
  const commitArea = (role: string, box: NormBox) => {
    const next = withSourceArea(scene.reframe, frames, role, box);
    if (next) ed.commitSpec((s) => withReframe(s, scene.id, next));
  };
  const areaDown = (role: string, from: NormBox, resize: boolean) => (e: React.PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const card = e.currentTarget.closest('.source-card')!.getBoundingClientRect();
    areaDrag.current = { x: e.clientX, y: e.clientY, w: card.width, h: card.height, role, from, resize };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const areaMove = (e: React.PointerEvent<HTMLElement>) => {
    const d = areaDrag.current;
    if (!d) return;
    const dx = (e.clientX - d.x) / d.w;
    const dy = (e.clientY - d.y) / d.h;
    const frame = frames.find((f) => f.role === d.role)!;
    setArea({ role: d.role, box: d.resize ? resizedSourceArea(d.from, dx, dy, frame.outputRect, output, source) : movedSourceArea(d.from, dx, dy) });
  };
  const areaUp = () => {
    areaDrag.current = null;
    if (area) commitArea(area.role, area.box);
    setArea(null);
  };
  const areaKey = (role: string, box: NormBox) => (e: React.KeyboardEvent) => {
    const d = arrowNudge(e, 0.01, 0.05);
    if (d) commitArea(role, movedSourceArea(box, d[0], d[1]));
  };

  const selectScene = (i: number) => {
    const w = windows[i];
    if (!w) return;
    ed.selectScene(w.segment.id);
    ed.seek(w.startMs);
  };

  return (
    <div className="inspector-panel" aria-label="Reframe inspector">
      <div className="inspector-head">
        <h2>Reframe</h2>
        <button className="btn btn-ghost btn-small" onClick={() => ed.commitSpec((s) => withReframe(s, scene.id, resetFraming(scene.reframe)))}>
          Reset framing
        </button>
        <label className="format-menu">
          <span className="sr-only">Output format</span>
          <select aria-label="Output format" value={formatEntry[0]}
            onChange={(e) => ed.commitSpec((s) => (s.format === e.target.value ? s : { ...s, format: e.target.value }))}>
            {FORMATS.map(([id, label]) => <option key={id} value={id}>{label}</option>)}
          </select>
        </label>
      </div>
      <div className="scene-toolbar">
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <button className="btn btn-small scene-menu-trigger">Scene {index + 1} <ChevronDown size={12} aria-hidden /></button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="menu scene-menu" align="start" sideOffset={6}>
              <DropdownMenu.Label className="menu-header">Project scenes</DropdownMenu.Label>
              <DropdownMenu.RadioGroup value={String(index)} onValueChange={(v) => selectScene(Number(v))}>
                {ed.spec.segments.map((s, i) => (
                  <DropdownMenu.RadioItem key={s.id} value={String(i)} className="menu-item scene-menu-item">
                    <span>Scene {i + 1}</span>
                    {s.title ? <small>{s.title}</small> : null}
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
        {keyframes > 1 ? <span className="chip">{keyframes} keyframes</span> : null}
        <button className="icon-button" aria-label="Previous scene" disabled={index === 0} onClick={() => selectScene(index - 1)}><ChevronLeft size={14} /></button>
        <button className="icon-button" aria-label="Next scene" disabled={index >= windows.length - 1} onClick={() => selectScene(index + 1)}><ChevronRight size={14} /></button>
      </div>
      <div className="source-card" style={{ aspectRatio: `${shown.width} / ${shown.height}`, width: `min(100%, ${Math.round(220 * shown.width / shown.height)}px)` }}>
        {mediaSrc ? <SourceCardVideo src={staticFile(mediaSrc)} timeSec={sourceCardTime(scene, local)} playing={ed.playing} onSize={setMeasured} /> : null}
        {region ? (
          <div className="source-region" style={{ left: `${region.x * 100}%`, top: `${region.y * 100}%`, width: `${region.width * 100}%`, height: `${region.height * 100}%` }}>
            <span>Gameplay</span>
          </div>
        ) : null}
        {frames.filter((f) => f.role !== 'gameplay').map((f) => {
          const box = area?.role === f.role ? area.box : f.sourceRegion;
          return (
            <div key={f.id} className="source-area" style={{ left: `${box.x * 100}%`, top: `${box.y * 100}%`, width: `${box.width * 100}%`, height: `${box.height * 100}%` }}>
              <button className="source-area-body" aria-label={`${roleLabel(f.role)} source area`} onPointerDown={areaDown(f.role, box, false)}
                onPointerMove={areaMove} onPointerUp={areaUp} onPointerCancel={areaUp} onKeyDown={areaKey(f.role, box)}>
                <span>{roleLabel(f.role)}</span>
              </button>
              <span className="frame-corner bottom-right" aria-label={`Resize ${roleLabel(f.role)} source area`} onPointerDown={areaDown(f.role, box, true)}
                onPointerMove={areaMove} onPointerUp={areaUp} />
            </div>
          );
        })}
        <div className="crop-box" role="slider" tabIndex={0} aria-label={`${formatEntry[2]} output`}
          aria-valuetext={`${Math.round(camera.focusX * 100)}% · ${Math.round(camera.focusY * 100)}% · ${camera.zoom.toFixed(2)}x`}
          style={{
            left: `${(camera.focusX - crop.width / 2) * 100}%`, top: `${(camera.focusY - crop.height / 2) * 100}%`,
            width: `${crop.width * 100}%`, height: `${crop.height * 100}%`,
          }}
          onPointerDown={onPointerDown('move')} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onPointerCancel={onPointerUp}
          onKeyDown={onKeyDown}>
          <span className="crop-thirds" aria-hidden />
          <span className="crop-label">{formatEntry[0] === 'original' ? 'Original' : formatEntry[0]} output</span>
          <span className="crop-zoom" aria-label="Adjust crop zoom" onPointerDown={onPointerDown('zoom')} onPointerMove={onPointerMove}
            onPointerUp={onPointerUp} />
        </div>
      </div>
      <p className="muted source-readout">
        {shown.width} × {shown.height} · {area
          ? `${roleLabel(area.role)} ${Math.round(area.box.width * 100)}% × ${Math.round(area.box.height * 100)}%`
          : `${Math.round(camera.focusX * 100)}% · ${Math.round(camera.focusY * 100)}% · ${camera.zoom.toFixed(2)}x`}
      </p>
      <h3>Scene layout</h3>
      <div className="layout-grid">
        {LAYOUT_PRESETS.map((p) => (
          <button key={p.id} className="layout-tile" title={p.description} aria-pressed={activeLayout === p.id}
            onClick={() => ed.commitSpec((s) => withReframe(s, scene.id, chooseLayout(scene.reframe, p.id)))}>
            <span className="layout-glyph" aria-hidden>
              {p.frames.map((f) => (
                <i key={f.id} className={f.mask === 'circle' ? 'circle' : ''} style={{ left: `${f.outputRect.x * 100}%`, top: `${f.outputRect.y * 100}%`,
                  width: `${f.outputRect.width * 100}%`, height: `${f.outputRect.height * 100}%`, zIndex: f.zIndex }} />
              ))}
            </span>
            {p.label}
          </button>
        ))}
      </div>
    </div>
  );
}
