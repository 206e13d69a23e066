/*
 * Turns a loosely typed clip record into plain structs and describes how the precision results map
 * to JSON. Evidence reading goes from the clip through its lists to single items, and each list
 * goes through the same two helpers. Absent or mistyped members become empty optionals or defaults
 * here, so later code need not look at the JSON again.
 */
#include "local_smart_clip/precision/precision_clip.h"

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/precision/precision_items.h"

namespace qv::smart_clip {
namespace {

using json::Presence;

// An item that is no object still yields an entry, marked by is_object, so the list keeps its
// length and positions.
EvidenceItem evidence_item(const Json& item) {
  return {.is_object = item.is_object(),
          .source_start_ms = json_unsigned(item, "source_start_ms").value_or(0),
          .source_end_ms = json_unsigned(item, "source_end_ms").value_or(0),
          .confidence = number_field(item, "confidence"),
          .intensity = number_field(item, "intensity"),
          .has_box = member_or_null(item, "bbox").is_object()};
}

// Keeps two cases apart: a value that is no array gives nothing, while an empty array gives a list
// with no items.
std::optional<std::vector<EvidenceItem>> evidence_list(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<EvidenceItem> items;
  for (const Json& item : list) items.push_back(evidence_item(item));
  return items;
}

}  // namespace

// A missing start becomes 0, but a missing end stays empty, because only the caller knows what to
// put in its place.
PrecisionClip read_precision_clip(const Json& clip) {
  return {.clip_id = text_of(clip, "clip_id").value_or("clip"),
          .source_start_ms = json_unsigned(clip, "source_start_ms").value_or(0),
          .source_end_ms = json_unsigned(clip, "source_end_ms")};
}

ClipEvidence read_clip_evidence(const Json& clip) {
  ClipEvidence evidence;
  const Json& moment = member_or_null(clip, "key_moment");
  evidence.has_key_moment = moment.is_object();
  evidence.key_moment_confidence = number_field(moment, "confidence");
  evidence.beats = evidence_list(member_or_null(clip, "beats"));
  // A group whose value is no list gets no map entry at all, while a group with an empty list is
  // kept with no items.
  if (const Json& regions = member_or_null(clip, "visual_regions"); regions.is_object())
    for (const auto& [group, list] : regions.items())
      if (auto items = evidence_list(list)) evidence.regions[group] = std::move(*items);
  evidence.motion_profile = evidence_list(member_or_null(clip, "motion_profile"));
  evidence.reaction_windows = evidence_list(member_or_null(clip, "reaction_windows"));
  if (const Json& coverage = member_or_null(clip, "evidence_coverage"); coverage.is_object())
    for (const auto& [name, flag] : coverage.items())
      if (flag == Json(true)) evidence.coverage[name] = true;
  return evidence;
}

const json::RecordSpec& record_spec(std::type_identity<PrecisionOutcome>) {
  static constexpr json::FieldSpec fields[] = {
      json::field<&PrecisionOutcome::requested_fields>("requested_fields", Presence::defaulted),
      json::field<&PrecisionOutcome::status>("status", Presence::required)};
  static constexpr json::RecordSpec spec{"PrecisionOutcome", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<PrecisionFrames>) {
  using F = PrecisionFrames;
  static constexpr json::FieldSpec fields[] = {
      json::field<&F::frame_source>("frame_source", Presence::required),
      json::field<&F::frame_count>("frame_count", Presence::required),
      json::field<&F::frame_interval_ms>("frame_interval_ms", Presence::optional),
      json::field<&F::model>("model", Presence::required)};
  static constexpr json::RecordSpec spec{"PrecisionFrames", fields};
  return spec;
}

}  // namespace qv::smart_clip
