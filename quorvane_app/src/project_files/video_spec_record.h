// The clip's document declared once: the video spec and the edit project
// that wraps it, as records of the shared record layer, with every member the
// editor and the renderer use and each time on the clip's timeline marked.
// From this one declaration come the generic rebase (every marked time moves
// together), the editor's TypeScript types and the renderer's door check.
//
// The documents themselves stay generic JSON in this module, so members a
// newer editor added travel through unchanged; these records describe them.
// Numbers are declared as reals: saved files hold whole milliseconds, but a
// fractional one has always been read.
//
// Beyond what the editor and the renderer read, the members that shipped
// specs carry are declared too (the sample project's "version", "output",
// reframe "aspect", keyframe "x"/"y", layout plan "layout"): the renderer
// refuses a member no record declares.
//
// Adding a timed member: add it to its struct and its row below with
// Time::ms; rebasing, the editor's type and the renderer's check follow.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvane/record_json.h"

namespace qv::project_files {

struct NormBox;
struct NormPoint;
struct Palette;
struct EditProject;
struct VideoSpec;
struct SpecOutput;
struct SourceMedia;
struct Marker;
struct SegmentEffect;
struct Segment;
struct FocusKeyframe;
struct LayoutPlanEntry;
struct LayoutFrame;
struct Reframe;
struct CaptionWord;
struct CaptionItem;
struct CaptionTrack;
struct ElementBackground;
struct ElementShadow;
struct ElementStyle;
struct ElementMedia;
struct ElementSize;
struct EditorElement;
struct Transition;
struct SoundEffect;
struct MusicDucking;
struct Music;
struct BrandColors;
struct Brand;

struct NormBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};
struct NormPoint {
  double x = 0;
  double y = 0;
};
struct Palette {
  std::string primary;
  std::string secondary;
  std::string accent;
  std::string danger;
};
struct SourceMedia {
  std::string id;
  std::string type;
  std::string label;
  double width = 0;
  double height = 0;
  double durationMs = 0;
  std::string src;
};
struct Marker {
  std::string id;
  std::string type;
  double atMs = 0;
  std::string label;
};
struct SegmentEffect {
  std::string id;
  std::string type;
  double startMs = 0;
  double durationMs = 0;
  double priority = 0;
  json::Value params;
};
struct FocusKeyframe {
  double atMs = 0;
  double focusX = 0;
  double focusY = 0;
  double zoom = 0;
  std::string easing;
  double x = 0;
  double y = 0;
};
struct LayoutPlanEntry {
  double startMs = 0;
  double endMs = 0;
  std::string layoutPreset;
  std::string layout;
};
struct LayoutFrame {
  std::string id;
  std::string role;
  NormBox outputRect;
  std::string fit;
  std::string mask;
  double borderRadius = 0;
  double borderWidth = 0;
  double zIndex = 0;
  NormBox sourceRegion;
};
struct Reframe {
  std::string strategy;
  std::string layoutPreset;
  double focusX = 0;
  double focusY = 0;
  double zoom = 0;
  std::vector<FocusKeyframe> focusKeyframes;
  std::vector<LayoutPlanEntry> layoutPlan;
  std::vector<LayoutFrame> frames;
  NormBox primaryRegion;
  NormBox secondaryRegion;
  double backgroundBlurPx = 0;
  double backgroundBrightness = 0;
  std::string aspect;
};
struct Segment {
  std::string id;
  std::string type;
  std::string sourceMediaId;
  double sourceStartMs = 0;
  double sourceEndMs = 0;
  double targetDurationMs = 0;
  double intensity = 0;
  std::string title;
  std::string subtitle;
  Palette palette;
  std::vector<Marker> markers;
  std::vector<SegmentEffect> effects;
  Reframe reframe;
};
struct CaptionWord {
  std::string text;
  double startMs = 0;
  double endMs = 0;
  std::optional<double> confidence;
};
struct CaptionItem {
  std::string id;
  std::string text;
  double startMs = 0;
  double endMs = 0;
  std::optional<double> timestampMs;
  std::optional<double> confidence;
  bool emphasis = false;
  bool enabled = false;
  std::string emoji;
  std::vector<CaptionWord> words;
  std::string styleId;
  json::Value params;
  json::Value overrides;
};
struct CaptionTrack {
  std::string id;
  std::string language;
  bool enabled = false;
  std::string templateId;
  std::string templateVersion;
  std::string presetId;
  json::Value overrides;
  std::string styleId;
  json::Value params;
  std::vector<CaptionItem> items;
};
struct ElementSize {
  double width = 0;
  double height = 0;
};
struct ElementBackground {
  bool enabled = false;
  std::string color;
};
struct ElementShadow {
  bool enabled = false;
  std::string color;
  double x = 0;
  double y = 0;
  double blur = 0;
};
struct ElementStyle {
  std::string preset;
  std::string fontFamily;
  std::string color;
  double fontSize = 0;
  double fontWeight = 0;
  bool italic = false;
  bool underline = false;
  bool uppercase = false;
  std::string depth;
  std::string strokeColor;
  double strokeWidth = 0;
  ElementBackground background;
  ElementShadow shadow;
};
struct ElementMedia {
  std::string src;
  std::string fit;
  double opacity = 0;
  double borderRadius = 0;
  double sourceAspectRatio = 0;
  bool lockAspectRatio = false;
};
struct EditorElement {
  std::string id;
  std::string type;
  std::string name;
  bool enabled = false;
  std::string text;
  double startMs = 0;
  double endMs = 0;
  NormPoint position;
  std::string positionMode;
  ElementSize size;
  ElementStyle style;
  ElementMedia media;
};
struct Transition {
  std::string id;
  std::string type;
  std::string afterSegmentId;
  double durationMs = 0;
};
struct SoundEffect {
  std::string id;
  std::string type;
  std::string segmentId;
  double offsetMs = 0;
  double durationMs = 0;
  std::string src;
  double volume = 0;
};
struct MusicDucking {
  bool enabled = false;
  double duckTo = 0;
  double attackMs = 0;
  double releaseMs = 0;
};
struct Music {
  std::string id;
  std::string src;
  double volume = 0;
  MusicDucking ducking;
};
struct BrandColors {
  std::string primary;
  std::string accent;
  std::string text;
};
struct Brand {
  std::string creatorName;
  bool hudEnabled = false;
  bool segmentHeaderEnabled = false;
  BrandColors colors;
};
struct SpecOutput {
  double width = 0;
  double height = 0;
  double fps = 0;
};
struct VideoSpec {
  std::string schemaVersion;
  std::string projectId;
  std::string renderId;
  std::string title;
  std::string format;
  double fps = 0;
  std::string templateId;
  std::string templateVersion;
  std::string stylePackId;
  std::vector<SourceMedia> sourceMedia;
  std::vector<Segment> segments;
  std::vector<CaptionTrack> captions;
  std::vector<EditorElement> elements;
  std::vector<Transition> transitions;
  std::vector<SoundEffect> soundEffects;
  std::optional<Music> music;
  Brand brand;
  double singleClipCaptionSourceStartMs = 0;
  std::string version;
  SpecOutput output;
};
struct EditProject {
  std::string schemaVersion;
  double revision = 0;
  std::string createdAt;
  std::string updatedAt;
  VideoSpec spec;
};
const json::RecordSpec& record_spec(std::type_identity<NormBox>);
const json::RecordSpec& record_spec(std::type_identity<NormPoint>);
const json::RecordSpec& record_spec(std::type_identity<Palette>);
const json::RecordSpec& record_spec(std::type_identity<EditProject>);
const json::RecordSpec& record_spec(std::type_identity<VideoSpec>);
const json::RecordSpec& record_spec(std::type_identity<SpecOutput>);
const json::RecordSpec& record_spec(std::type_identity<SourceMedia>);
const json::RecordSpec& record_spec(std::type_identity<Marker>);
const json::RecordSpec& record_spec(std::type_identity<SegmentEffect>);
const json::RecordSpec& record_spec(std::type_identity<Segment>);
const json::RecordSpec& record_spec(std::type_identity<FocusKeyframe>);
const json::RecordSpec& record_spec(std::type_identity<LayoutPlanEntry>);
const json::RecordSpec& record_spec(std::type_identity<LayoutFrame>);
const json::RecordSpec& record_spec(std::type_identity<Reframe>);
const json::RecordSpec& record_spec(std::type_identity<CaptionWord>);
const json::RecordSpec& record_spec(std::type_identity<CaptionItem>);
const json::RecordSpec& record_spec(std::type_identity<CaptionTrack>);
const json::RecordSpec& record_spec(std::type_identity<ElementBackground>);
const json::RecordSpec& record_spec(std::type_identity<ElementShadow>);
const json::RecordSpec& record_spec(std::type_identity<ElementStyle>);
const json::RecordSpec& record_spec(std::type_identity<ElementMedia>);
const json::RecordSpec& record_spec(std::type_identity<ElementSize>);
const json::RecordSpec& record_spec(std::type_identity<EditorElement>);
const json::RecordSpec& record_spec(std::type_identity<Transition>);
const json::RecordSpec& record_spec(std::type_identity<SoundEffect>);
const json::RecordSpec& record_spec(std::type_identity<MusicDucking>);
const json::RecordSpec& record_spec(std::type_identity<Music>);
const json::RecordSpec& record_spec(std::type_identity<BrandColors>);
const json::RecordSpec& record_spec(std::type_identity<Brand>);

// The two top-level records (EditProject, VideoSpec); the others are reached
// through them.
[[nodiscard]] std::span<const json::RecordSpec* const> clip_document_records();

// Moves every marked time of `doc`, read as a record of `spec`, `ms` later
// (saturating at the top) or earlier (stopping at 0), written back as whole
// milliseconds by the whole_ms rules. Numbers only; anything else, and
// members the spec does not declare, are passed over.
void shift_marked_times_later(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms);
void shift_marked_times_earlier(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms);

}  // namespace qv::project_files
