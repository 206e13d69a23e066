// What the precision stage reads of a clip record, read once at its door
// with the lenient rules of the stage (a member of another kind reads as
// absent), and what it writes under the clip's "precision".
//
// Thread rules: pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {

// The clip's name and bounds on the recording's timeline.
struct PrecisionClip {
  std::string clip_id = "clip";  // a missing or non-text id reads as "clip"
  std::uint64_t source_start_ms = 0;
  std::optional<std::uint64_t> source_end_ms;  // each user says what a missing end means
};
[[nodiscard]] PrecisionClip read_precision_clip(const Json& clip);

// One item of an evidence list as the gap rule judges it.
struct EvidenceItem {
  bool is_object = false;
  std::uint64_t source_start_ms = 0;
  std::uint64_t source_end_ms = 0;
  std::optional<double> confidence;  // numeric only
  std::optional<double> intensity;   // numeric only
  bool has_box = false;              // "bbox" is an object
};
// The evidence of a clip record: a list that is no JSON array is nothing.
struct ClipEvidence {
  std::optional<double> key_moment_confidence;  // of a key moment that is an object
  bool has_key_moment = false;
  std::optional<std::vector<EvidenceItem>> beats;
  std::map<std::string, std::vector<EvidenceItem>> regions;  // visual_regions groups that are lists
  std::optional<std::vector<EvidenceItem>> motion_profile;
  std::optional<std::vector<EvidenceItem>> reaction_windows;
  std::map<std::string, bool> coverage;  // evidence_coverage members that are the boolean true
};
[[nodiscard]] ClipEvidence read_clip_evidence(const Json& clip);

// The clip's precision value when nothing was asked, and the outcome part of
// an answered one.
struct PrecisionOutcome {
  std::vector<std::string> requested_fields;
  std::string status;  // "complete", "incomplete_response", "skipped_..."
};
const json::RecordSpec& record_spec(std::type_identity<PrecisionOutcome>);

// The frames an answer was given and the model that gave it.
struct PrecisionFrames {
  std::string frame_source;  // "focused_extract", "preprocess" or "preprocess_fallback"
  std::uint64_t frame_count = 0;
  std::optional<std::uint64_t> frame_interval_ms;  // median gap; null without one
  std::string model;
};
const json::RecordSpec& record_spec(std::type_identity<PrecisionFrames>);

}  // namespace qv::smart_clip
