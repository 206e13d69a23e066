/*
 * Describes the editor's clip document as tables of JSON keys, and uses those tables to move the
 * times in a parsed document. Each record has a struct, a field table and a record_spec function
 * that joins the table to the record's name. EditProject and VideoSpec are the roots, and the
 * other records are reached through their nested fields. Rows marked Time::ms are the times that
 * the two shift functions rewrite in place; unmarked numbers stay as they are. A caller needs the
 * spec that matches the JSON value it passes, which clip_document_record can look up by name.
 */
#include "project_files/video_spec_record.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "project_files/project_json.h"
#include "quorvane/record_schema.h"

namespace qv::project_files {

// The members as C++ types, for the field tables only (each row names its
// member); one struct per record, named as the editor's type is.
namespace document {

// These are names only, so their order is free. The definitions below must follow containment
// instead: a record held by value has to be complete before the record around it, which puts
// NormBox near the top and EditProject last.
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

// Shared by LayoutFrame and Reframe, so a change to its fields reaches every box in the document.
// The zeros here and in the structs below only keep members initialized: no code in this file
// creates one of these objects, and documents stay json::Value throughout.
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
// params stays a raw json::Value because its content has no record. No table describes what is
// inside, so a time stored there has no row that could carry a time mark.
struct SegmentEffect {
  std::string id;
  std::string type;
  double startMs = 0;
  double durationMs = 0;
  double priority = 0;
  json::Value params;
};
// Numbers are doubles here as in the other structs, including the times, so a document may hold
// fractions of a millisecond until a shift rewrites them as whole ones.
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
// Has no time of its own. The times below it sit in focusKeyframes and layoutPlan, so those two
// members must keep their record types for a walk from a Segment to reach them.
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
// The largest nesting point of the document: palette and reframe are held by value, while markers
// and effects are lists. Times occur in markers, in effects and, one level deeper, under reframe.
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
// confidence is std::optional so that a word without a value differs from a word with confidence
// 0.
struct CaptionWord {
  std::string text;
  double startMs = 0;
  double endMs = 0;
  std::optional<double> confidence;
};
// Times exist on two levels, on the item and on each entry of words, and both are absolute numbers
// that have to move together. styleId, params and overrides also occur on CaptionTrack, but as
// separate values; nothing here merges them.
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
// The track itself holds no time; a shift reaches its captions through items.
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
// background and shadow are records of their own, each with its own enabled flag and color, so the
// same key can occur at three levels of an element's style without clashing.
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
// One struct serves every element type: type is plain text, and the text, size, style and media
// parts stand side by side. None of those parts is required, so a media element can do without
// text and a text element without media.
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
// Placed by afterSegmentId, not by a time, so a shift finds nothing to move here.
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
// Frame rate occurs twice, as fps here and as fps inside output. They are independent values with
// different presence rules, and no code in this file compares them. music is std::optional, so a
// spec without music differs from one whose music has empty fields.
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
// Wraps a VideoSpec with its bookkeeping. createdAt and updatedAt are strings without a time mark,
// so shifting a project changes neither of them, nor revision; a caller that wants them updated
// does so itself.
struct EditProject {
  std::string schemaVersion;
  double revision = 0;
  std::string createdAt;
  std::string updatedAt;
  VideoSpec spec;
};
// These overloads must stay in the namespace of the structs. The argument is a std::type_identity
// of the record, so argument-dependent lookup finds them from generic code through the record's
// own namespace. They are declared before the tables, whose rows may need the spec of a nested
// record, and defined after them, because each definition refers to its table.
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


}  // namespace document

namespace {

using namespace document;
using json::Time;
// Short names for the three presence rules used in the tables. kO goes with the std::optional
// members and with no others: music, timestampMs and the two confidence fields. A new optional
// member should follow that pairing; a plain member takes kR or kD.
constexpr json::Presence kR = json::Presence::required;
constexpr json::Presence kD = json::Presence::defaulted;
constexpr json::Presence kO = json::Presence::optional_may_be_left_out;

// In this and the following tables the quoted text is the JSON key and equals the member's name,
// while the member pointer supplies the type. The two are not checked against each other, so
// renaming one means renaming both. Rows are required here, so a box that is present must have all
// four numbers, even where the box itself is defaulted, as sourceRegion is.
constexpr json::FieldSpec kNormBoxFields[] = {
    json::field<&NormBox::x>("x", kR),
    json::field<&NormBox::y>("y", kR),
    json::field<&NormBox::width>("width", kR),
    json::field<&NormBox::height>("height", kR)};
constexpr json::FieldSpec kNormPointFields[] = {
    json::field<&NormPoint::x>("x", kR),
    json::field<&NormPoint::y>("y", kR)};
constexpr json::FieldSpec kPaletteFields[] = {
    json::field<&Palette::primary>("primary", kR),
    json::field<&Palette::secondary>("secondary", kR),
    json::field<&Palette::accent>("accent", kR),
    json::field<&Palette::danger>("danger", kR)};
// The spec row is what makes VideoSpec, and through it the rest of the document, reachable from a
// project.
constexpr json::FieldSpec kEditProjectFields[] = {
    json::field<&EditProject::schemaVersion>("schemaVersion", kR),
    json::field<&EditProject::revision>("revision", kR),
    json::field<&EditProject::createdAt>("createdAt", kR),
    json::field<&EditProject::updatedAt>("updatedAt", kR),
    json::field<&EditProject::spec>("spec", kR)};
// The defaulted rows can be missing from a document that still reads as valid, so code working on
// the JSON cannot count on finding elements, transitions, soundEffects or output.
// singleClipCaptionSourceStartMs has no time mark despite its ending: a shift leaves it unchanged.
constexpr json::FieldSpec kVideoSpecFields[] = {
    json::field<&VideoSpec::schemaVersion>("schemaVersion", kR),
    json::field<&VideoSpec::projectId>("projectId", kR),
    json::field<&VideoSpec::renderId>("renderId", kR),
    json::field<&VideoSpec::title>("title", kR),
    json::field<&VideoSpec::format>("format", kR),
    json::field<&VideoSpec::fps>("fps", kR),
    json::field<&VideoSpec::templateId>("templateId", kR),
    json::field<&VideoSpec::templateVersion>("templateVersion", kR),
    json::field<&VideoSpec::stylePackId>("stylePackId", kD),
    json::field<&VideoSpec::sourceMedia>("sourceMedia", kR),
    json::field<&VideoSpec::segments>("segments", kR),
    json::field<&VideoSpec::captions>("captions", kR),
    json::field<&VideoSpec::elements>("elements", kD),
    json::field<&VideoSpec::transitions>("transitions", kD),
    json::field<&VideoSpec::soundEffects>("soundEffects", kD),
    json::field<&VideoSpec::music>("music", kO),
    json::field<&VideoSpec::brand>("brand", kR),
    json::field<&VideoSpec::singleClipCaptionSourceStartMs>("singleClipCaptionSourceStartMs", kD),
    json::field<&VideoSpec::version>("version", kD),
    json::field<&VideoSpec::output>("output", kD)};
// output is defaulted as a whole and again field by field, so an output object with only a width
// is as acceptable as none.
constexpr json::FieldSpec kSpecOutputFields[] = {
    json::field<&SpecOutput::width>("width", kD),
    json::field<&SpecOutput::height>("height", kD),
    json::field<&SpecOutput::fps>("fps", kD)};
// durationMs is a length, not a position, so it is unmarked. The same rule holds for the
// durationMs rows of effects, transitions and sound effects.
constexpr json::FieldSpec kSourceMediaFields[] = {
    json::field<&SourceMedia::id>("id", kR),
    json::field<&SourceMedia::type>("type", kR),
    json::field<&SourceMedia::label>("label", kD),
    json::field<&SourceMedia::width>("width", kR),
    json::field<&SourceMedia::height>("height", kR),
    json::field<&SourceMedia::durationMs>("durationMs", kR),
    json::field<&SourceMedia::src>("src", kD)};
// The third argument marks atMs as a time on the timeline. Leaving it out would still compile, but
// both shift functions would then pass over the field.
constexpr json::FieldSpec kMarkerFields[] = {
    json::field<&Marker::id>("id", kR),
    json::field<&Marker::type>("type", kR),
    json::field<&Marker::atMs>("atMs", kR, Time::ms),
    json::field<&Marker::label>("label", kR)};
// Start and length are stored, not start and end, so only startMs is marked. Moving an effect at
// 1500 with durationMs 400 later by 250 gives 1750 and still 400; marking the length too would
// stretch it to 650.
constexpr json::FieldSpec kSegmentEffectFields[] = {
    json::field<&SegmentEffect::id>("id", kR),
    json::field<&SegmentEffect::type>("type", kR),
    json::field<&SegmentEffect::startMs>("startMs", kR, Time::ms),
    json::field<&SegmentEffect::durationMs>("durationMs", kR),
    json::field<&SegmentEffect::priority>("priority", kD),
    json::field<&SegmentEffect::params>("params", kD)};
// sourceStartMs and sourceEndMs are positions too, but they carry no mark, and neither does
// targetDurationMs. A shift therefore keeps the segment's source range and length and moves only
// the times nested in markers, effects and reframe.
constexpr json::FieldSpec kSegmentFields[] = {
    json::field<&Segment::id>("id", kR),
    json::field<&Segment::type>("type", kR),
    json::field<&Segment::sourceMediaId>("sourceMediaId", kR),
    json::field<&Segment::sourceStartMs>("sourceStartMs", kR),
    json::field<&Segment::sourceEndMs>("sourceEndMs", kR),
    json::field<&Segment::targetDurationMs>("targetDurationMs", kR),
    json::field<&Segment::intensity>("intensity", kR),
    json::field<&Segment::title>("title", kR),
    json::field<&Segment::subtitle>("subtitle", kR),
    json::field<&Segment::palette>("palette", kR),
    json::field<&Segment::markers>("markers", kR),
    json::field<&Segment::effects>("effects", kR),
    json::field<&Segment::reframe>("reframe", kD)};
// focusX, focusY and zoom are required in a keyframe although the fields of the same names in
// Reframe are defaulted; the two tables are independent.
constexpr json::FieldSpec kFocusKeyframeFields[] = {
    json::field<&FocusKeyframe::atMs>("atMs", kR, Time::ms),
    json::field<&FocusKeyframe::focusX>("focusX", kR),
    json::field<&FocusKeyframe::focusY>("focusY", kR),
    json::field<&FocusKeyframe::zoom>("zoom", kR),
    json::field<&FocusKeyframe::easing>("easing", kD),
    json::field<&FocusKeyframe::x>("x", kD),
    json::field<&FocusKeyframe::y>("y", kD)};
// Both ends are stored, so both are marked. With only one marked, a shift would change the length
// of the entry: 1000 to 3000 moved later by 500 must become 1500 to 3500.
constexpr json::FieldSpec kLayoutPlanEntryFields[] = {
    json::field<&LayoutPlanEntry::startMs>("startMs", kR, Time::ms),
    json::field<&LayoutPlanEntry::endMs>("endMs", kR, Time::ms),
    json::field<&LayoutPlanEntry::layoutPreset>("layoutPreset", kR),
    json::field<&LayoutPlanEntry::layout>("layout", kD)};
constexpr json::FieldSpec kLayoutFrameFields[] = {
    json::field<&LayoutFrame::id>("id", kR),
    json::field<&LayoutFrame::role>("role", kR),
    json::field<&LayoutFrame::outputRect>("outputRect", kR),
    json::field<&LayoutFrame::fit>("fit", kD),
    json::field<&LayoutFrame::mask>("mask", kD),
    json::field<&LayoutFrame::borderRadius>("borderRadius", kD),
    json::field<&LayoutFrame::borderWidth>("borderWidth", kD),
    json::field<&LayoutFrame::zIndex>("zIndex", kD),
    json::field<&LayoutFrame::sourceRegion>("sourceRegion", kD)};
// Each row is defaulted, so an empty reframe object is accepted. Requirements start again one
// level down: an entry in focusKeyframes must have its atMs, and one in frames its outputRect.
constexpr json::FieldSpec kReframeFields[] = {
    json::field<&Reframe::strategy>("strategy", kD),
    json::field<&Reframe::layoutPreset>("layoutPreset", kD),
    json::field<&Reframe::focusX>("focusX", kD),
    json::field<&Reframe::focusY>("focusY", kD),
    json::field<&Reframe::zoom>("zoom", kD),
    json::field<&Reframe::focusKeyframes>("focusKeyframes", kD),
    json::field<&Reframe::layoutPlan>("layoutPlan", kD),
    json::field<&Reframe::frames>("frames", kD),
    json::field<&Reframe::primaryRegion>("primaryRegion", kD),
    json::field<&Reframe::secondaryRegion>("secondaryRegion", kD),
    json::field<&Reframe::backgroundBlurPx>("backgroundBlurPx", kD),
    json::field<&Reframe::backgroundBrightness>("backgroundBrightness", kD),
    json::field<&Reframe::aspect>("aspect", kD)};
constexpr json::FieldSpec kCaptionWordFields[] = {
    json::field<&CaptionWord::text>("text", kR),
    json::field<&CaptionWord::startMs>("startMs", kR, Time::ms),
    json::field<&CaptionWord::endMs>("endMs", kR, Time::ms),
    json::field<&CaptionWord::confidence>("confidence", kO)};
// The item's times and those of its words are all marked, so the words keep their place inside the
// item. An item from 1200 to 2600 with a word from 1200 to 1500, moved earlier by 1000, becomes
// 200 to 1600 with the word from 200 to 500. timestampMs is both optional and marked: it moves
// when it is there.
constexpr json::FieldSpec kCaptionItemFields[] = {
    json::field<&CaptionItem::id>("id", kD),
    json::field<&CaptionItem::text>("text", kR),
    json::field<&CaptionItem::startMs>("startMs", kR, Time::ms),
    json::field<&CaptionItem::endMs>("endMs", kR, Time::ms),
    json::field<&CaptionItem::timestampMs>("timestampMs", kO, Time::ms),
    json::field<&CaptionItem::confidence>("confidence", kO),
    json::field<&CaptionItem::emphasis>("emphasis", kD),
    json::field<&CaptionItem::enabled>("enabled", kD),
    json::field<&CaptionItem::emoji>("emoji", kD),
    json::field<&CaptionItem::words>("words", kD),
    json::field<&CaptionItem::styleId>("styleId", kD),
    json::field<&CaptionItem::params>("params", kD),
    json::field<&CaptionItem::overrides>("overrides", kD)};
// items is required, so a track without captions needs an empty list. The raw overrides and params
// are defaulted.
constexpr json::FieldSpec kCaptionTrackFields[] = {
    json::field<&CaptionTrack::id>("id", kR),
    json::field<&CaptionTrack::language>("language", kD),
    json::field<&CaptionTrack::enabled>("enabled", kD),
    json::field<&CaptionTrack::templateId>("templateId", kD),
    json::field<&CaptionTrack::templateVersion>("templateVersion", kD),
    json::field<&CaptionTrack::presetId>("presetId", kD),
    json::field<&CaptionTrack::overrides>("overrides", kD),
    json::field<&CaptionTrack::styleId>("styleId", kD),
    json::field<&CaptionTrack::params>("params", kD),
    json::field<&CaptionTrack::items>("items", kR)};
constexpr json::FieldSpec kElementBackgroundFields[] = {
    json::field<&ElementBackground::enabled>("enabled", kD),
    json::field<&ElementBackground::color>("color", kD)};
constexpr json::FieldSpec kElementShadowFields[] = {
    json::field<&ElementShadow::enabled>("enabled", kD),
    json::field<&ElementShadow::color>("color", kD),
    json::field<&ElementShadow::x>("x", kD),
    json::field<&ElementShadow::y>("y", kD),
    json::field<&ElementShadow::blur>("blur", kD)};
// A style may be given in part, since no row here or in the background and shadow tables is
// required.
constexpr json::FieldSpec kElementStyleFields[] = {
    json::field<&ElementStyle::preset>("preset", kD),
    json::field<&ElementStyle::fontFamily>("fontFamily", kD),
    json::field<&ElementStyle::color>("color", kD),
    json::field<&ElementStyle::fontSize>("fontSize", kD),
    json::field<&ElementStyle::fontWeight>("fontWeight", kD),
    json::field<&ElementStyle::italic>("italic", kD),
    json::field<&ElementStyle::underline>("underline", kD),
    json::field<&ElementStyle::uppercase>("uppercase", kD),
    json::field<&ElementStyle::depth>("depth", kD),
    json::field<&ElementStyle::strokeColor>("strokeColor", kD),
    json::field<&ElementStyle::strokeWidth>("strokeWidth", kD),
    json::field<&ElementStyle::background>("background", kD),
    json::field<&ElementStyle::shadow>("shadow", kD)};
// media is defaulted in EditorElement, yet src is required here: an element may omit media, but a
// media object must name its source.
constexpr json::FieldSpec kElementMediaFields[] = {
    json::field<&ElementMedia::src>("src", kR),
    json::field<&ElementMedia::fit>("fit", kD),
    json::field<&ElementMedia::opacity>("opacity", kD),
    json::field<&ElementMedia::borderRadius>("borderRadius", kD),
    json::field<&ElementMedia::sourceAspectRatio>("sourceAspectRatio", kD),
    json::field<&ElementMedia::lockAspectRatio>("lockAspectRatio", kD)};
constexpr json::FieldSpec kElementSizeFields[] = {
    json::field<&ElementSize::width>("width", kR),
    json::field<&ElementSize::height>("height", kR)};
// enabled is required here, while the enabled rows of caption tracks and items are defaulted, so
// the flag cannot be treated alike across records. startMs and endMs are both marked and move as a
// pair.
constexpr json::FieldSpec kEditorElementFields[] = {
    json::field<&EditorElement::id>("id", kR),
    json::field<&EditorElement::type>("type", kR),
    json::field<&EditorElement::name>("name", kD),
    json::field<&EditorElement::enabled>("enabled", kR),
    json::field<&EditorElement::text>("text", kD),
    json::field<&EditorElement::startMs>("startMs", kR, Time::ms),
    json::field<&EditorElement::endMs>("endMs", kR, Time::ms),
    json::field<&EditorElement::position>("position", kD),
    json::field<&EditorElement::positionMode>("positionMode", kD),
    json::field<&EditorElement::size>("size", kD),
    json::field<&EditorElement::style>("style", kD),
    json::field<&EditorElement::media>("media", kD)};
constexpr json::FieldSpec kTransitionFields[] = {
    json::field<&Transition::id>("id", kR),
    json::field<&Transition::type>("type", kR),
    json::field<&Transition::afterSegmentId>("afterSegmentId", kR),
    json::field<&Transition::durationMs>("durationMs", kR)};
// offsetMs carries a mark, so a shift moves it even though the record also names a segment.
// Changing that mark changes what both shift functions do to sound.
constexpr json::FieldSpec kSoundEffectFields[] = {
    json::field<&SoundEffect::id>("id", kR),
    json::field<&SoundEffect::type>("type", kR),
    json::field<&SoundEffect::segmentId>("segmentId", kR),
    json::field<&SoundEffect::offsetMs>("offsetMs", kR, Time::ms),
    json::field<&SoundEffect::durationMs>("durationMs", kR),
    json::field<&SoundEffect::src>("src", kR),
    json::field<&SoundEffect::volume>("volume", kR)};
// attackMs and releaseMs are spans of time, not positions, and stay unmarked.
constexpr json::FieldSpec kMusicDuckingFields[] = {
    json::field<&MusicDucking::enabled>("enabled", kD),
    json::field<&MusicDucking::duckTo>("duckTo", kD),
    json::field<&MusicDucking::attackMs>("attackMs", kD),
    json::field<&MusicDucking::releaseMs>("releaseMs", kD)};
constexpr json::FieldSpec kMusicFields[] = {
    json::field<&Music::id>("id", kR),
    json::field<&Music::src>("src", kR),
    json::field<&Music::volume>("volume", kR),
    json::field<&Music::ducking>("ducking", kD)};
constexpr json::FieldSpec kBrandColorsFields[] = {
    json::field<&BrandColors::primary>("primary", kR),
    json::field<&BrandColors::accent>("accent", kR),
    json::field<&BrandColors::text>("text", kR)};
// Unlike the style tables, nothing is defaulted here or in colors, so a brand must be complete.
constexpr json::FieldSpec kBrandFields[] = {
    json::field<&Brand::creatorName>("creatorName", kR),
    json::field<&Brand::hudEnabled>("hudEnabled", kR),
    json::field<&Brand::segmentHeaderEnabled>("segmentHeaderEnabled", kR),
    json::field<&Brand::colors>("colors", kR)};
}  // namespace

namespace document {

// In this and the definitions that follow, the spec is a constexpr static: it is built at compile
// time, needs no guard at run time and has one address for the whole program. That makes it sound
// to return a reference and to keep pointers to it, as the functions at the end do. The text is
// the name that clip_document_record matches, so changing it breaks lookups by the old name.
const json::RecordSpec& record_spec(std::type_identity<NormBox>) {
  static constexpr json::RecordSpec spec{"NormBox", kNormBoxFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<NormPoint>) {
  static constexpr json::RecordSpec spec{"NormPoint", kNormPointFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Palette>) {
  static constexpr json::RecordSpec spec{"Palette", kPaletteFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<EditProject>) {
  static constexpr json::RecordSpec spec{"EditProject", kEditProjectFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<VideoSpec>) {
  static constexpr json::RecordSpec spec{"VideoSpec", kVideoSpecFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<SpecOutput>) {
  static constexpr json::RecordSpec spec{"SpecOutput", kSpecOutputFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<SourceMedia>) {
  static constexpr json::RecordSpec spec{"SourceMedia", kSourceMediaFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Marker>) {
  static constexpr json::RecordSpec spec{"Marker", kMarkerFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<SegmentEffect>) {
  static constexpr json::RecordSpec spec{"SegmentEffect", kSegmentEffectFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Segment>) {
  static constexpr json::RecordSpec spec{"Segment", kSegmentFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<FocusKeyframe>) {
  static constexpr json::RecordSpec spec{"FocusKeyframe", kFocusKeyframeFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<LayoutPlanEntry>) {
  static constexpr json::RecordSpec spec{"LayoutPlanEntry", kLayoutPlanEntryFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<LayoutFrame>) {
  static constexpr json::RecordSpec spec{"LayoutFrame", kLayoutFrameFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Reframe>) {
  static constexpr json::RecordSpec spec{"Reframe", kReframeFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<CaptionWord>) {
  static constexpr json::RecordSpec spec{"CaptionWord", kCaptionWordFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<CaptionItem>) {
  static constexpr json::RecordSpec spec{"CaptionItem", kCaptionItemFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<CaptionTrack>) {
  static constexpr json::RecordSpec spec{"CaptionTrack", kCaptionTrackFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ElementBackground>) {
  static constexpr json::RecordSpec spec{"ElementBackground", kElementBackgroundFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ElementShadow>) {
  static constexpr json::RecordSpec spec{"ElementShadow", kElementShadowFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ElementStyle>) {
  static constexpr json::RecordSpec spec{"ElementStyle", kElementStyleFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ElementMedia>) {
  static constexpr json::RecordSpec spec{"ElementMedia", kElementMediaFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<ElementSize>) {
  static constexpr json::RecordSpec spec{"ElementSize", kElementSizeFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<EditorElement>) {
  static constexpr json::RecordSpec spec{"EditorElement", kEditorElementFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Transition>) {
  static constexpr json::RecordSpec spec{"Transition", kTransitionFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<SoundEffect>) {
  static constexpr json::RecordSpec spec{"SoundEffect", kSoundEffectFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<MusicDucking>) {
  static constexpr json::RecordSpec spec{"MusicDucking", kMusicDuckingFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Music>) {
  static constexpr json::RecordSpec spec{"Music", kMusicFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<BrandColors>) {
  static constexpr json::RecordSpec spec{"BrandColors", kBrandColorsFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<Brand>) {
  static constexpr json::RecordSpec spec{"Brand", kBrandFields};
  return spec;
}

}  // namespace document

// VideoSpec is a root in its own right, though EditProject already contains it, so a bare spec can
// be handled as well as a whole project. The array is static because the returned span only points
// to it. The unqualified record names work because the using-directive in the unnamed namespace
// above also applies here.
std::span<const json::RecordSpec* const> clip_document_records() {
  static const json::RecordSpec* const roots[] = {&record_spec(std::type_identity<EditProject>{}),
                                                  &record_spec(std::type_identity<VideoSpec>{})};
  return roots;
}

// Finds a record by its exact, case-sensitive name, such as "Segment" for the spec over
// kSegmentFields. An unknown name throws std::out_of_range instead of returning a fallback, so
// names from outside should be checked first or the exception handled.
const json::RecordSpec& clip_document_record(std::string_view name) {
  // Collected once, on the first call; the language makes that initialization run once even when
  // threads race. A new record is found here only if a root leads to it through nested fields, so
  // a struct and table alone are not enough.
  static const std::vector<const json::RecordSpec*> all = json::reachable_records(clip_document_records());
  for (const json::RecordSpec* spec : all) {
    if (spec->name == name) return *spec;
  }
  throw std::out_of_range("the clip document declares no record " + std::string(name));
}

// Adds ms to each marked time in doc, in place. The spec must describe doc itself: the EditProject
// spec for a project, the VideoSpec spec for a bare spec. With an amount of 250, a caption at 1500
// moves to 1750, while unmarked fields such as durationMs keep their value.
void shift_marked_times_later(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms) {
  // The stored number is read as a double, since JSON may hold it either way, and replaced by a
  // whole unsigned one. The sum goes through saturating_add because a plain unsigned addition
  // would wrap a huge time round to a small one.
  json::visit_times(doc, spec, [ms](json::Value& number, Time) { number = saturating_add(whole_ms(number.get<double>()), ms); });
}

// The counterpart of shift_marked_times_later, but not its exact inverse, because times stop at 0.
// With an amount of 2000, 2500 becomes 500 and 1200 becomes 0; moving later by 2000 then gives
// 2500 and 2000. Nothing is removed: a caption that lies wholly before the cut stays in the
// document with both its times at 0.
void shift_marked_times_earlier(json::Value& doc, const json::RecordSpec& spec, std::uint64_t ms) {
  json::visit_times(doc, spec, [ms](json::Value& number, Time) {
    const std::uint64_t at = whole_ms(number.get<double>());
    // The comparison comes before the subtraction because both numbers are unsigned: 1200 - 2000
    // would wrap to an enormous time. Equal values give 0. Start and end are clamped separately,
    // so 1200 to 2600 moved earlier by 2000 becomes 0 to 600.
    number = at > ms ? at - ms : 0;
  });
}

}  // namespace qv::project_files
