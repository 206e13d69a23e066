// The clip editor's records: the edit project envelope and the video spec it
// wraps. Their shape is declared once, in the application's C++ records
// (project_files/video_spec_record.cpp); videoSpec.generated.ts is printed from
// that declaration by the build, and the renderer checks a spec against the
// same declaration. Add a member there, not here.
//
// Fields the editor does not know are carried through unchanged: every record
// keeps an index signature, and every change is made on a deep copy.
//
// Units: times are integer milliseconds; positions, sizes and regions marked
// "normalised" are fractions 0..1 of their frame; caption positions are
// percentages.

import type * as G from './videoSpec.generated';

// The generated records with the index signature at every level: a nested
// record is named again here so that it, too, keeps the members it does not know.

export type Extra = { [key: string]: unknown };

// Plain object types (Pick of the interface), which maps of numbers accept.
export type NormBox = Pick<G.NormBox, keyof G.NormBox>;
export type NormPoint = Pick<G.NormPoint, keyof G.NormPoint>;
export type Palette = Pick<G.Palette, keyof G.Palette>;
export type CaptionParams = Record<string, unknown>;

// The values the editor offers; the records take any text.
export type VideoFormat = '9:16' | '16:9' | '1:1' | '4:5' | 'original';
export type Easing = 'linear' | 'ease-in' | 'ease-out' | 'ease-in-out';
export type FrameRole = 'gameplay' | 'facecam' | 'facecam-left' | 'facecam-right' | 'map';

export type EditProject = Extra & Omit<G.EditProject, 'spec'> & { spec: VideoSpec };
export type VideoSpec = Extra &
  Omit<G.VideoSpec, 'sourceMedia' | 'segments' | 'captions' | 'elements' | 'transitions' | 'soundEffects' | 'music' | 'brand'> & {
    sourceMedia: SourceMedia[];
    segments: Segment[];
    captions: CaptionTrack[];
    elements?: EditorElement[];
    transitions?: Transition[];
    soundEffects?: SoundEffect[];
    music?: Music | null;
    brand: Brand;
  };
export type SourceMedia = Extra & G.SourceMedia;
export type Marker = Extra & G.Marker;
export type SegmentEffect = Extra & G.SegmentEffect;
export type Segment = Extra & Omit<G.Segment, 'markers' | 'effects' | 'reframe' | 'palette'> & {
  palette: Palette;
  markers: Marker[];
  effects: SegmentEffect[];
  reframe?: Reframe;
};
export type FocusKeyframe = Extra & G.FocusKeyframe;
export type LayoutPlanEntry = Extra & G.LayoutPlanEntry;
export type LayoutFrame = Extra & Omit<G.LayoutFrame, 'outputRect' | 'sourceRegion'> & { outputRect: NormBox; sourceRegion?: NormBox };
export type Reframe = Extra & Omit<G.Reframe, 'focusKeyframes' | 'layoutPlan' | 'frames' | 'primaryRegion' | 'secondaryRegion'> & {
  focusKeyframes?: FocusKeyframe[];
  layoutPlan?: LayoutPlanEntry[];
  frames?: LayoutFrame[];
  primaryRegion?: NormBox;
  secondaryRegion?: NormBox;
};
export type CaptionWord = Extra & G.CaptionWord;
export type CaptionItem = Extra & Omit<G.CaptionItem, 'words'> & { words?: CaptionWord[] };
export type CaptionTrack = Extra & Omit<G.CaptionTrack, 'items'> & { items: CaptionItem[] };
export type ElementStyle = Extra & G.ElementStyle;
export type ElementMedia = Extra & G.ElementMedia;
export type EditorElement = Extra & Omit<G.EditorElement, 'style' | 'media' | 'position'> & {
  position?: NormPoint;
  style?: ElementStyle;
  media?: ElementMedia;
};
export type Transition = Extra & G.Transition;
export type SoundEffect = Extra & G.SoundEffect;
export type Music = Extra & G.Music;
export type Brand = Extra & G.Brand;
