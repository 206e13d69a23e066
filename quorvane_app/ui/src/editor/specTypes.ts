// The clip editor's records: the edit project envelope and the video spec it
// wraps, with every field the editor reads or writes. The back end owns the
// stored files; these types only describe them.
//
// Fields the editor does not know are carried through unchanged: every record
// keeps an index signature, and every change is made on a deep copy.
//
// Units: times are integer milliseconds; positions, sizes and regions marked
// "normalised" are fractions 0..1 of their frame; caption positions are
// percentages.

export type Extra = { [key: string]: unknown };

export type NormBox = { x: number; y: number; width: number; height: number };
export type NormPoint = { x: number; y: number };

export type EditProject = Extra & {
  schemaVersion: string;
  revision: number;
  createdAt: string;
  updatedAt: string;
  spec: VideoSpec;
};

export type VideoFormat = '9:16' | '16:9' | '1:1' | '4:5' | 'original';

export type VideoSpec = Extra & {
  schemaVersion: string;
  projectId: string;
  renderId: string;
  title: string;
  format: VideoFormat | string;
  fps: number;
  templateId: string;
  templateVersion: string;
  stylePackId?: string;
  sourceMedia: SourceMedia[];
  segments: Segment[];
  captions: CaptionTrack[];
  elements?: EditorElement[];
  transitions?: Transition[];
  soundEffects?: SoundEffect[];
  music?: Music | null;
  brand: Brand;
};

export type SourceMedia = Extra & {
  id: string;
  type: 'video' | 'synthetic-gameplay' | string;
  label?: string;
  width: number;
  height: number;
  durationMs: number;
  /** Set on the preview copy only; never saved. */
  src?: string;
};

export type Palette = { primary: string; secondary: string; accent: string; danger: string };

export type Marker = Extra & { id: string; type: string; atMs: number; label: string };

export type SegmentEffect = Extra & {
  id: string;
  type: string;
  startMs: number;
  durationMs: number;
  priority?: number;
  params?: Record<string, unknown>;
};

export type Segment = Extra & {
  id: string;
  type: string;
  sourceMediaId: string;
  sourceStartMs: number;
  sourceEndMs: number;
  targetDurationMs: number;
  intensity: number;
  title: string;
  subtitle: string;
  palette: Palette;
  markers: Marker[];
  effects: SegmentEffect[];
  reframe?: Reframe;
};

export type Easing = 'linear' | 'ease-in' | 'ease-out' | 'ease-in-out';

export type FocusKeyframe = Extra & { atMs: number; focusX: number; focusY: number; zoom: number; easing?: Easing | string };

export type LayoutPlanEntry = Extra & { startMs: number; endMs: number; layoutPreset: string };

export type FrameRole = 'gameplay' | 'facecam' | 'facecam-left' | 'facecam-right' | 'map';

export type LayoutFrame = Extra & {
  id: string;
  role: FrameRole | string;
  outputRect: NormBox;
  fit?: 'cover' | 'contain';
  mask?: 'rect' | 'rounded' | 'circle';
  borderRadius?: number;
  borderWidth?: number;
  zIndex?: number;
  sourceRegion?: NormBox;
};

export type Reframe = Extra & {
  strategy?: 'cover' | 'blur-fill' | string;
  layoutPreset?: string;
  focusX?: number;
  focusY?: number;
  zoom?: number;
  focusKeyframes?: FocusKeyframe[];
  layoutPlan?: LayoutPlanEntry[];
  frames?: LayoutFrame[];
  primaryRegion?: NormBox;
  secondaryRegion?: NormBox;
  backgroundBlurPx?: number;
  backgroundBrightness?: number;
};

export type CaptionParams = Record<string, unknown>;

export type CaptionWord = Extra & { text: string; startMs: number; endMs: number; confidence?: number | null };

export type CaptionItem = Extra & {
  id?: string;
  text: string;
  startMs: number;
  endMs: number;
  timestampMs?: number | null;
  confidence?: number | null;
  emphasis?: boolean;
  enabled?: boolean;
  emoji?: string;
  words?: CaptionWord[];
  /** Legacy per-item style; removed when the project is normalised. */
  styleId?: string;
  params?: CaptionParams;
  overrides?: CaptionParams;
};

export type CaptionTrack = Extra & {
  id: string;
  language?: string;
  enabled?: boolean;
  templateId?: string;
  templateVersion?: string;
  presetId?: string;
  overrides?: CaptionParams;
  /** Legacy style; removed when the project is normalised. */
  styleId?: string;
  params?: CaptionParams;
  items: CaptionItem[];
};

export type ElementStyle = Extra & {
  preset?: 'clean' | 'outline' | 'impact' | 'plate' | string;
  fontFamily?: string;
  color?: string;
  fontSize?: number;
  fontWeight?: number;
  italic?: boolean;
  underline?: boolean;
  uppercase?: boolean;
  depth?: '2d' | '3d';
  strokeColor?: string;
  strokeWidth?: number;
  background?: { enabled?: boolean; color?: string };
  shadow?: { enabled?: boolean; color?: string; x?: number; y?: number; blur?: number };
};

export type ElementMedia = Extra & {
  src: string;
  fit?: 'contain' | 'cover';
  opacity?: number;
  borderRadius?: number;
  sourceAspectRatio?: number;
  lockAspectRatio?: boolean;
};

export type EditorElement = Extra & {
  id: string;
  type: 'intro_title' | 'text' | 'logo' | 'media' | string;
  name?: string;
  enabled: boolean;
  text?: string;
  startMs: number;
  endMs: number;
  position?: NormPoint;
  positionMode?: 'auto' | 'manual';
  size?: { width: number; height: number };
  style?: ElementStyle;
  media?: ElementMedia;
};

export type Transition = Extra & { id: string; type: string; afterSegmentId: string; durationMs: number };

export type SoundEffect = Extra & {
  id: string;
  type: string;
  segmentId: string;
  offsetMs: number;
  durationMs: number;
  src: string;
  volume: number;
};

export type Music = Extra & {
  id: string;
  src: string;
  volume: number;
  ducking?: { enabled?: boolean; duckTo?: number; attackMs?: number; releaseMs?: number };
};

export type Brand = Extra & {
  creatorName: string;
  hudEnabled: boolean;
  segmentHeaderEnabled: boolean;
  colors: { primary: string; accent: string; text: string };
};
