// Test page of the preview player: mounts the editor preview for a video spec
// handed in by the end-to-end script or the benchmark, and lets them seek,
// play and read the player's frame clock.
import { createRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { compileTimeline, loadEditProject, previewSpec, type EditProject, type VideoSpec } from '@ui/editor/model';
import type { PlayerHandle } from '@ui/player/Player';
import { PreviewPlayer } from '@ui/player/PreviewPlayer';

type Box = { width: number; height: number; controls?: boolean };

let root: Root | null = null;
const handle = createRef<PlayerHandle>();
const errors: string[] = [];

async function mount(spec: VideoSpec, box: Box) {
  const host = document.getElementById('stage')!;
  host.style.width = `${box.width}px`;
  host.style.height = `${box.height}px`;
  root ??= createRoot(host);
  root.render(<PreviewPlayer ref={handle} spec={spec} controls={box.controls} onError={(e) => errors.push(String(e))} />);
  for (let i = 0; i < 200 && !handle.current; i++) await new Promise((r) => setTimeout(r, 10));
  await handle.current!.whenFrameReady();
}

// The editor's way from a load_edit_project answer to the preview: the stored
// project merged and normalised, then its preview copy on the playback address.
type Bundle = { editProject: EditProject | null; videoSpec: VideoSpec; playbackVideoUrl?: string; sourceVideoPath?: string };

function specOfBundle(bundle: Bundle): VideoSpec {
  const project = loadEditProject(bundle.editProject, bundle.videoSpec);
  return previewSpec(project.spec, bundle, (p) => `file://${p}`);
}

async function mountBundle(bundle: Bundle, box: Box) {
  const spec = specOfBundle(bundle);
  await mount(spec, box);
  const timeline = compileTimeline(spec);
  return {
    durationFrames: timeline.durationFrames,
    scenes: timeline.tracks[0].items.map((i) => ({ startFrame: i.startFrame, durationFrames: i.durationFrames, kind: i.kind })),
    transitions: timeline.tracks[4].items.map((i) => ({ startFrame: i.startFrame, durationFrames: i.durationFrames, type: i.transitionType })),
  };
}

// Time from asking for a frame until it is completely drawn.
async function seek(frame: number): Promise<number> {
  const t0 = performance.now();
  handle.current!.seekTo(frame);
  await handle.current!.whenFrameReady();
  return performance.now() - t0;
}

// Plays for `seconds` and counts frames the clock skipped and frames shown.
async function play(seconds: number) {
  const h = handle.current!;
  let shown = 0;
  const off = h.addEventListener('frame', () => shown++);
  const t0 = performance.now();
  h.play();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const dropped = h.getDroppedFrames();
  h.pause();
  off();
  return { shown, dropped, seconds: (performance.now() - t0) / 1000, frame: h.getCurrentFrame() };
}

// The layout on screen: each visible scene's layout id and its frames'
// rectangles in page pixels of the stage (rounded to whole pixels).
function layout() {
  const stage = document.getElementById('stage')!.getBoundingClientRect();
  const visible = (el: Element) => getComputedStyle(el).visibility !== 'hidden';
  return [...document.querySelectorAll('[data-layout]')].filter(visible).map((scene) => ({
    layout: (scene as HTMLElement).dataset.layout,
    frames: [...scene.querySelectorAll('[data-frame-role]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { role: (el as HTMLElement).dataset.frameRole, x: Math.round(r.x - stage.x), y: Math.round(r.y - stage.y),
        width: Math.round(r.width), height: Math.round(r.height) };
    }),
  }));
}

Object.assign(window, { __preview: { mount, mountBundle, seek, layout, play, errors, specOfBundle,
  frame: () => handle.current?.getCurrentFrame() } });
document.body.dataset.fixture = 'ready';
