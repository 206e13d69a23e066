// What the editor core hands its panels: the project, the playhead and the
// selections, and the operations that change them (each change one history
// step, each drag one step at its end).
import { createContext, useContext } from 'react';
import type { EditProject, VideoSpec } from './model';

export type Tool = 'reframe' | 'captions' | 'elements';
export type CaptionRef = { trackIndex: number; itemIndex: number };

export type EditorApi = {
  project: EditProject;
  spec: VideoSpec;
  durationMs: number;
  fps: number;
  currentMs: number;
  playing: boolean;
  tool: Tool;
  selectedScene: string | null;
  selectedCaption: CaptionRef | null;
  selectedElement: string | null;
  zoom: number;
  commitSpec: (change: (spec: VideoSpec) => VideoSpec) => void;
  beginGesture: () => void;
  gestureSpec: (change: (spec: VideoSpec) => VideoSpec) => void;
  endGesture: (moved: boolean) => void;
  say: (text: string) => void;
  seek: (ms: number) => void;
  hoverPreview: (ms: number) => void;
  hoverEnd: () => void;
  togglePlay: () => void;
  setTool: (tool: Tool) => void;
  selectScene: (id: string | null) => void;
  selectCaption: (ref: CaptionRef | null) => void;
  selectElement: (id: string | null) => void;
  setZoom: (zoom: number) => void;
};

export const EditorContext = createContext<EditorApi | null>(null);

export function useEditor(): EditorApi {
  const api = useContext(EditorContext);
  if (!api) throw new Error('useEditor must be used inside the editor core');
  return api;
}

// Short time: whole minutes and two-digit seconds; long adds hundredths.
export function shortTime(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

export function longTime(ms: number): string {
  const clamped = Math.max(0, ms);
  const minutes = Math.floor(clamped / 60000);
  const seconds = Math.floor((clamped % 60000) / 1000);
  const hundredths = Math.floor((clamped % 1000) / 10);
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}.${String(hundredths).padStart(2, '0')}`;
}

// Ruler steps in seconds: every second when the labels have room, else the
// first step whose labels keep apart.
const RULER_STEPS_S = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];
const RULER_LABEL_SPACING_PX = 44;

/** Times (ms) of the ruler's labels over a timeline drawn `widthPx` wide. */
export function rulerTicks(durationMs: number, widthPx: number): number[] {
  const duration = Math.max(1, durationMs);
  const room = Math.max(2, Math.floor(Math.max(0, widthPx) / RULER_LABEL_SPACING_PX));
  const step = (RULER_STEPS_S.find((s) => duration / (s * 1000) <= room) ?? RULER_STEPS_S.at(-1)!) * 1000;
  const ticks: number[] = [];
  for (let t = 0; t <= duration; t += step) ticks.push(t);
  return ticks;
}
