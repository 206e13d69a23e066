// A precision answer fitted to its clip before the merge: the key moment kept
// only inside the clip with enough confidence, beats, motion and reaction
// items held to the clip, the answered layout (facecam, gameplay viewport,
// map, targets, under their alias keys) turned into visual-region lists, and
// the checks record of what the model examined. The answer is read once into
// a FittedPrecision here, with the lenient rules of each member; its other
// members are left as the model wrote them.
//
// Thread rules: pure; changes only the answer it is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/precision/precision_items.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

// A box on the frame, each member 0..1 of the frame's size.
struct RegionBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};
const json::RecordSpec& record_spec(std::type_identity<RegionBox>);

// The clip record's key moment: the decisive instant, on the recording's
// timeline and from the clip's start.
struct ClipKeyMoment {
  std::string type;
  std::uint64_t source_time_ms = 0;
  std::uint64_t local_time_ms = 0;
  double confidence = 0.0;
  std::string label;
  std::optional<Json> evidence = Json::array();  // the answer's list as it came
  std::optional<RegionBox> bbox;  // left out when there is none
};
const json::RecordSpec& record_spec(std::type_identity<ClipKeyMoment>);
[[nodiscard]] Json clip_key_moment_json(const ClipKeyMoment& moment);

// One layout region seen over the whole clip.
struct RegionObservation {
  RegionBox bbox;
  double confidence = 0.0;
  std::string evidence;
  std::uint64_t source_start_ms = 0;
  std::uint64_t source_end_ms = 0;
};
const json::RecordSpec& record_spec(std::type_identity<RegionObservation>);

struct PrecisionRegions {
  std::vector<RegionObservation> facecam;
  std::vector<RegionObservation> gameplay;
  std::vector<RegionObservation> map;
  std::vector<RegionObservation> target;
};
const json::RecordSpec& record_spec(std::type_identity<PrecisionRegions>);

// What the model examined; the merge turns these into coverage flags.
struct PrecisionChecks {
  bool key_moment_checked = false;
  bool beats_checked = true;
  bool facecam_checked = false;
  bool gameplay_checked = false;
  bool map_checked = false;
  bool target_checked = false;
  bool motion_checked = true;
  bool reaction_checked = true;
};
const json::RecordSpec& record_spec(std::type_identity<PrecisionChecks>);

struct FittedPrecision {
  // Set when the answer's key moment was an object: the fitted moment, or
  // nothing when it lies outside the clip or is not confident enough.
  std::optional<std::optional<ClipKeyMoment>> key_moment;
  std::vector<PrecisionBeat> beats;
  std::vector<MotionSegment> motion_profile;  // by source start, ties in answer order
  std::vector<ReactionWindow> reaction_windows;
  PrecisionRegions visual_regions;
  PrecisionChecks checks;
};
// The fitted members as the answer holds them ("key_moment" only when set).
[[nodiscard]] Json fitted_precision_json(const FittedPrecision& fitted);

// Held to the frame, six decimals; nothing when a value is missing or the
// clamped width or height is not above 0.
[[nodiscard]] std::optional<RegionBox> normalize_precision_bbox(const Json& value);
// The value under the first key present with a non-null value; null otherwise.
[[nodiscard]] Json first_present_value(const Json& object, std::initializer_list<std::string_view> keys);
// Zero or one region item spanning the whole clip (confidence at least 0.7
// after rounding to four decimals).
[[nodiscard]] std::vector<RegionObservation> fit_region_observation(const Json& region, std::uint64_t clip_start_ms,
                                                                    std::uint64_t clip_end_ms);
// The answer read at the door and fitted to [clip_start_ms, clip_end_ms].
[[nodiscard]] FittedPrecision fit_precision_answer(const Json& answer, std::uint64_t clip_start_ms,
                                                   std::uint64_t clip_end_ms);
// The fitted members written over the answer; the layout it came in and a
// top-level "reaction_checked" are dropped. `clip` gives the bounds: its
// "source_start_ms" (else 0) and "source_end_ms" (else the start).
void fit_precision_answer_to_clip(Json& answer, const Json& clip);

}  // namespace qv::smart_clip
