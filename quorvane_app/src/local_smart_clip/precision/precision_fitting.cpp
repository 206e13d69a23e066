/*
 * Fits a model's precision answer to the bounds of one clip and writes the result back as JSON.
 * fit_precision_answer_to_clip takes the bounds from the clip, has fit_precision_answer build a
 * typed FittedPrecision, then replaces the matching members of the answer. Beats, motion and
 * reaction items are read by the item readers, while the key moment and layout regions are judged
 * here against a shared confidence floor. The answer is read completely before it is changed,
 * since the layout it came in is erased afterwards. No state outlives a call.
 */
#include "local_smart_clip/precision/precision_fitting.h"

#include <algorithm>
#include <cmath>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/precision/precision_clip.h"

namespace qv::smart_clip {
namespace {

using json::Presence;
// The key moment is compared with this before rounding, the regions after rounding to four
// decimals. A confidence of 0.69996 thus fails for a key moment but passes for a region, where it
// has become 0.7.
constexpr double kConfidenceFloor = 0.7;

// An absent or non-numeric time reads as 0, which lies inside the clip only when the clip starts
// at 0.
std::uint64_t time_of(const Json& value) { return answered_ms(value).value_or(0); }

// Needs a moment whose time is not before clip_start, which fit_key_moment checks first; otherwise
// the unsigned subtraction for local_time_ms would wrap to a huge value.
ClipKeyMoment fitted_key_moment(const Json& moment, std::uint64_t clip_start) {
  const std::uint64_t time = time_of(member_or_null(moment, "source_time_ms"));
  const auto type = text_of(moment, "type");
  const Json& evidence = member_or_null(moment, "evidence");
  // The label falls back to the answered type and then to "Key moment", while a missing type
  // becomes "key_moment". An answer with only the type "ace" gets "ace" for both.
  return {.type = type.value_or("key_moment"),
          .source_time_ms = time,
          .local_time_ms = time - clip_start,
          .confidence = unit_value(moment, "confidence"),
          .label = text_of(moment, "label").value_or(type.value_or("Key moment")),
          .evidence = evidence.is_array() ? evidence : Json::array(),
          .bbox = normalize_precision_bbox(member_or_null(moment, "bbox"))};
}

// Both clip ends count as inside. For a clip from 10000 to 25000, a moment at 25000 with
// confidence 0.7 is kept with local time 15000, and one at 25001 is dropped. A confidence that is
// not a number drops the moment too.
std::optional<ClipKeyMoment> fit_key_moment(const Json& moment, std::uint64_t clip_start, std::uint64_t clip_end) {
  const std::uint64_t time = time_of(member_or_null(moment, "source_time_ms"));
  const Json& confidence = member_or_null(moment, "confidence");
  const bool inside = time >= clip_start && time <= clip_end;
  const bool confident = confidence.is_number() && confidence.get<double>() >= kConfidenceFloor;
  if (!inside || !confident) return std::nullopt;
  return fitted_key_moment(moment, clip_start);
}

// Beats stay in answer order and are not sorted, because the context's cursor carries the end of
// the last kept beat into the next read. In a clip from 0 to 10000, beats 0-4000, 3000-6000 and
// 5000-5500 become 0-4000 and 4000-6000, and the third is dropped.
std::vector<PrecisionBeat> fitted_beats(const Json& answered, std::uint64_t clip_start, std::uint64_t clip_end) {
  std::vector<PrecisionBeat> beats;
  if (!answered.is_array()) return beats;
  PrecisionBeatContext context{clip_start, clip_end, clip_start};
  // The position passed on is the index in the answer, so ids have gaps where beats were dropped:
  // keeping the first and third gives numbers 1 and 3.
  for (std::size_t i = 0; i < answered.size(); ++i)
    if (auto beat = read_precision_beat(context, i, answered[i])) beats.push_back(std::move(*beat));
  return beats;
}

// Shared by motion and reaction items, which, unlike beats, may overlap; each is read
// independently of the others.
template <typename T, typename Read>
std::vector<T> fitted_segments(const Json& answered, const PrecisionSegmentContext& context, Read read) {
  std::vector<T> items;
  if (answered.is_array())
    for (const Json& item : answered)
      if (auto segment = read(context, item)) items.push_back(std::move(*segment));
  // Sorting uses the clamped starts, so items that began before the clip all tie at its start. The
  // stable sort keeps those in answer order.
  std::stable_sort(items.begin(), items.end(),
                   [](const T& a, const T& b) { return a.source_start_ms < b.source_start_ms; });
  return items;
}

template <typename T>
Json items_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(precision_item_json(item));
  return out;
}

// Only the JSON boolean true counts; a missing flag, 1 or "true" reads as false.
bool flag_true(const Json& layout, std::string_view key) { return member_or_null(layout, key) == Json(true); }

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<RegionBox>) {
  static constexpr json::FieldSpec fields[] = {json::field<&RegionBox::x>("x", Presence::defaulted),
                                               json::field<&RegionBox::y>("y", Presence::defaulted),
                                               json::field<&RegionBox::width>("width", Presence::defaulted),
                                               json::field<&RegionBox::height>("height", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"RegionBox", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ClipKeyMoment>) {
  using K = ClipKeyMoment;
  static constexpr json::FieldSpec fields[] = {
      json::field<&K::type>("type", Presence::defaulted),
      json::field<&K::source_time_ms>("source_time_ms", Presence::defaulted, json::Time::ms),
      json::field<&K::local_time_ms>("local_time_ms", Presence::defaulted, json::Time::ms),
      json::field<&K::confidence>("confidence", Presence::defaulted),
      json::field<&K::label>("label", Presence::defaulted),
      json::field<&K::evidence, json::OptionalAnyValueKind>("evidence", Presence::defaulted),
      json::field<&K::bbox>("bbox", Presence::optional_may_be_left_out)};
  static constexpr json::RecordSpec spec{"ClipKeyMoment", fields};
  return spec;
}

// Removes the member after the record is written, so that a moment without a box has no "bbox" key
// instead of whatever the record writer puts there.
Json clip_key_moment_json(const ClipKeyMoment& moment) {
  Json value = record_value(moment);
  if (!moment.bbox) value.erase("bbox");
  return value;
}

const json::RecordSpec& record_spec(std::type_identity<RegionObservation>) {
  using R = RegionObservation;
  static constexpr json::FieldSpec fields[] = {
      json::field<&R::bbox>("bbox", Presence::required),
      json::field<&R::confidence>("confidence", Presence::defaulted),
      json::field<&R::evidence>("evidence", Presence::defaulted),
      json::field<&R::source_start_ms>("source_start_ms", Presence::defaulted, json::Time::ms),
      json::field<&R::source_end_ms>("source_end_ms", Presence::defaulted, json::Time::ms)};
  static constexpr json::RecordSpec spec{"RegionObservation", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<PrecisionRegions>) {
  using R = PrecisionRegions;
  static constexpr json::FieldSpec fields[] = {json::field<&R::facecam>("facecam", Presence::defaulted),
                                               json::field<&R::gameplay>("gameplay", Presence::defaulted),
                                               json::field<&R::map>("map", Presence::defaulted),
                                               json::field<&R::target>("target", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"PrecisionRegions", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<PrecisionChecks>) {
  using C = PrecisionChecks;
  static constexpr json::FieldSpec fields[] = {
      json::field<&C::key_moment_checked>("key_moment_checked", Presence::defaulted),
      json::field<&C::beats_checked>("beats_checked", Presence::defaulted),
      json::field<&C::facecam_checked>("facecam_checked", Presence::defaulted),
      json::field<&C::gameplay_checked>("gameplay_checked", Presence::defaulted),
      json::field<&C::map_checked>("map_checked", Presence::defaulted),
      json::field<&C::target_checked>("target_checked", Presence::defaulted),
      json::field<&C::motion_checked>("motion_checked", Presence::defaulted),
      json::field<&C::reaction_checked>("reaction_checked", Presence::defaulted)};
  static constexpr json::RecordSpec spec{"PrecisionChecks", fields};
  return spec;
}

Json fitted_precision_json(const FittedPrecision& fitted) {
  Json out = {{"beats", items_json(fitted.beats)},
              {"motion_profile", items_json(fitted.motion_profile)},
              {"reaction_windows", items_json(fitted.reaction_windows)},
              {"visual_regions", record_value(fitted.visual_regions)},
              {"checks", record_value(fitted.checks)}};
  // The two optional levels give three outcomes. With the outer one empty no key is written, with
  // only the inner one empty the key is written as null, and otherwise it holds the moment.
  if (fitted.key_moment)
    out["key_moment"] = *fitted.key_moment ? clip_key_moment_json(**fitted.key_moment) : Json(nullptr);
  return out;
}

// The origin is clamped first because the room left for the size depends on it. With x 0.8 and
// width 0.5, the width becomes 0.2; with x 1.2, x becomes 1, no width is left and the box is
// rejected.
std::optional<RegionBox> normalize_precision_bbox(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (!member_or_null(value, key).is_number()) return std::nullopt;
  // Indexing a const JSON object needs the key to exist, which the loop above has established for
  // all four.
  const double x = std::clamp(value["x"].get<double>(), 0.0, 1.0);
  const double y = std::clamp(value["y"].get<double>(), 0.0, 1.0);
  const double width = std::clamp(value["width"].get<double>(), 0.0, 1.0 - x);
  const double height = std::clamp(value["height"].get<double>(), 0.0, 1.0 - y);
  if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
  return RegionBox{round_decimals(x, 6), round_decimals(y, 6), round_decimals(width, 6), round_decimals(height, 6)};
}

// The order of the keys is their priority. Only null is passed over: a value of false or an empty
// list ends the search, even when a later alias holds an object.
Json first_present_value(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const Json& value = member_or_null(object, key); !value.is_null()) return value;
  return nullptr;
}

// Returns a list rather than an optional so that the result can be assigned straight to a region
// list. The times are the clip's own; any times in the answered region are not read.
std::vector<RegionObservation> fit_region_observation(const Json& region, std::uint64_t clip_start_ms,
                                                      std::uint64_t clip_end_ms) {
  const auto box = normalize_precision_bbox(member_or_null(region, "bbox"));
  const double confidence = unit_value(region, "confidence");
  if (!box || confidence < kConfidenceFloor) return {};
  return {RegionObservation{.bbox = *box,
                            .confidence = confidence,
                            .evidence = text_of(region, "evidence").value_or(""),
                            .source_start_ms = clip_start_ms,
                            .source_end_ms = clip_end_ms}};
}

FittedPrecision fit_precision_answer(const Json& answer, std::uint64_t clip_start, std::uint64_t clip_end) {
  FittedPrecision fitted;
  // emplace fills the outer optional even when the moment was rejected, which records that the
  // answer had an object there. A key moment of another kind leaves it empty, and the answer's own
  // member then stays untouched.
  if (const Json& moment = member_or_null(answer, "key_moment"); moment.is_object())
    fitted.key_moment.emplace(fit_key_moment(moment, clip_start, clip_end));
  fitted.beats = fitted_beats(member_or_null(answer, "beats"), clip_start, clip_end);
  const PrecisionSegmentContext context{clip_start, clip_end};
  fitted.motion_profile =
      fitted_segments<MotionSegment>(member_or_null(answer, "motion_profile"), context, read_motion_segment);
  fitted.reaction_windows =
      fitted_segments<ReactionWindow>(member_or_null(answer, "reaction_windows"), context, read_reaction_window);

  Json layout = Json::object();
  // The first key wins by being present, whatever its value; "visual_regions" is not consulted
  // even when "visual_layout" is null.
  if (answer.contains("visual_layout"))
    layout = answer["visual_layout"];
  else if (answer.contains("visual_regions"))
    layout = answer["visual_regions"];
  const Json facecam = first_present_value(layout, {"facecam", "face_cam", "webcam"});
  const Json gameplay = first_present_value(layout, {"gameplay", "gameplay_region", "game_viewport"});
  const Json map = first_present_value(layout, {"map", "minimap", "mini_map", "tactical_map"});
  const Json targets_value = first_present_value(layout, {"targets", "target", "target_roi"});
  // A single target object is wrapped in a list, so the loop below handles one target and many
  // alike. Other kinds count as no targets.
  const Json targets = targets_value.is_object()  ? Json::array({targets_value})
                       : targets_value.is_array() ? targets_value
                                                  : Json::array();
  PrecisionRegions& regions = fitted.visual_regions;
  regions.facecam = fit_region_observation(facecam, clip_start, clip_end);
  regions.gameplay = fit_region_observation(gameplay, clip_start, clip_end);
  regions.map = fit_region_observation(map, clip_start, clip_end);
  // Each target gives zero or one item, so three targets with one below the confidence floor leave
  // two in the list.
  for (const Json& target : targets)
    for (RegionObservation& item : fit_region_observation(target, clip_start, clip_end))
      regions.target.push_back(std::move(item));

  // Checked means examined, not found: a facecam object with confidence 0.3 gives no region but
  // still counts as checked. A null "key_moment" also counts, as only the key's presence matters.
  // The beat, motion and reaction checks are not named here and keep their default of true.
  fitted.checks = {.key_moment_checked = answer.contains("key_moment"),
                   .facecam_checked = flag_true(layout, "facecam_checked") || facecam.is_object(),
                   .gameplay_checked = flag_true(layout, "gameplay_checked") || gameplay.is_object(),
                   .map_checked = flag_true(layout, "map_checked") || map.is_object(),
                   .target_checked = flag_true(layout, "target_checked") || !targets.empty()};
  return fitted;
}

// An answer that is no object is replaced by an empty one, so the result still has its lists and
// checks. A clip without an end gets zero length, which leaves no room for beats, motion or
// reaction items, since those need a start below their end.
void fit_precision_answer_to_clip(Json& answer, const Json& clip) {
  if (!answer.is_object()) answer = Json::object();
  const PrecisionClip bounds = read_precision_clip(clip);
  const std::uint64_t clip_start = bounds.source_start_ms;
  const std::uint64_t clip_end = bounds.source_end_ms.value_or(clip_start);
  const FittedPrecision fitted = fit_precision_answer(answer, clip_start, clip_end);
  // Must come after the fit, which reads the layout from this same object.
  answer.erase("visual_layout");
  answer.erase("reaction_checked");
  const Json members = fitted_precision_json(fitted);
  // Overwrites key by key, so members of the answer that the fit does not produce survive.
  for (const auto& [key, member] : members.items()) answer[key] = member;
}

}  // namespace qv::smart_clip
