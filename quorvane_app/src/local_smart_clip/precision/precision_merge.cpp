/*
 * Carries the outcome of one precision request into its clip record. The result is first read into
 * typed parts, then the requested fields are replaced, and the coverage flags are worked out from
 * the changed clip rather than taken from the result's word. Diagnostics come last, since they
 * depend on those flags. Because the clip is read back after the replacement, a second pass over
 * the same result meets the same state and writes the same notes.
 */
#include "local_smart_clip/precision/precision_merge.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_analysis/caption_refinement.h"
#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/precision/precision_clip.h"
#include "local_smart_clip/precision/precision_items.h"

namespace qv::smart_clip {
namespace {

struct FieldRow {
  std::string_view field;    // requested field and presence flag
  std::string_view region;   // visual_regions list, "" for none
  std::string_view check;    // check flag of "checks"
};
// A row ties a requested field to its stored list and its check flag; target_roi, for one, is
// stored under target and checked by target_checked. clip_evidence_gaps pairs the same names on
// its own, so a change here needs the matching change there.
constexpr std::array<FieldRow, 8> kFields{{
    {"key_moment", "", "key_moment_checked"},
    {"beats", "", "beats_checked"},
    {"facecam", "facecam", "facecam_checked"},
    {"gameplay_region", "gameplay", "gameplay_checked"},
    {"map_region", "map", "map_checked"},
    {"target_roi", "target", "target_checked"},
    {"motion_profile", "", "motion_checked"},
    {"reaction_windows", "", "reaction_checked"},
}};

// Gives null for a name outside the table, which callers must test, as requested fields come as
// free text from the result.
const FieldRow* row_of(std::string_view field) {
  for (const FieldRow& row : kFields)
    if (row.field == field) return &row;
  return nullptr;
}

// What the merge reads of a result, read once: the text items of its field
// lists, its check flags and whether it is incomplete. The members it carries
// into the clip stay as they came.
struct MergedResult {
  std::vector<std::string> requested_fields;
  std::optional<Json> key_moment;                  // when an object
  std::optional<Json> beats;                       // when a non-empty list
  std::map<std::string, Json, std::less<>> regions;  // visual_regions members that are lists
  std::map<std::string, Json, std::less<>> lists;    // motion_profile / reaction_windows as they came
  std::map<std::string, bool> checks;              // each member of "checks": is it true
  bool incomplete = false;                         // status "incomplete_response"
  std::vector<std::string> unresolved_fields;
};

std::vector<std::string> string_items(const Json& list) {
  std::vector<std::string> out;
  if (list.is_array())
    for (const Json& item : list)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Members of the wrong type are left unset instead of failing, so a result that is no object
// replaces no evidence in the clip.
MergedResult read_merged_result(const Json& result) {
  MergedResult out;
  if (!result.is_object()) return out;
  out.requested_fields = string_items(member_or_null(result, "requested_fields"));
  if (const Json& moment = member_or_null(result, "key_moment"); moment.is_object()) out.key_moment = moment;
  if (const Json& beats = member_or_null(result, "beats"); beats.is_array() && !beats.empty()) out.beats = beats;
  if (const Json& regions = member_or_null(result, "visual_regions"); regions.is_object())
    for (const auto& [group, list] : regions.items())
      if (list.is_array()) out.regions[group] = list;
  for (const char* list : {"motion_profile", "reaction_windows"})
    if (result.contains(list)) out.lists[list] = result[list];
  // A flag counts when it is the boolean true; the text "true" is read as false.
  if (const Json& checks = member_or_null(result, "checks"); checks.is_object())
    for (const auto& [name, flag] : checks.items()) out.checks[name] = flag == Json(true);
  out.incomplete = member_or_null(result, "status") == Json("incomplete_response");
  out.unresolved_fields = string_items(member_or_null(result, "unresolved_fields"));
  return out;
}

// The reference points into the clip, so writes through it change the clip. A member of another
// type is lost to an empty object.
Json& object_member(Json& clip, const char* key) {
  Json& member = clip[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

template <typename Map>
Json found_or_empty_list(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? Json::array() : it->second;
}

// A result without a key moment or beats leaves the clip's old ones in place, whereas a requested
// region, motion or reaction list missing from the result becomes an empty list.
void replace_requested(Json& clip, const MergedResult& result) {
  const auto wanted = [&](std::string_view f) {
    return std::find(result.requested_fields.begin(), result.requested_fields.end(), f) !=
           result.requested_fields.end();
  };
  if (wanted("key_moment") && result.key_moment) clip["key_moment"] = *result.key_moment;
  if (wanted("beats") && result.beats) clip["beats"] = *result.beats;
  for (const FieldRow& row : kFields)
    if (!row.region.empty() && wanted(row.field))
      object_member(clip, "visual_regions")[std::string(row.region)] = found_or_empty_list(result.regions, row.region);
  for (const char* list : {"motion_profile", "reaction_windows"})
    if (wanted(list)) clip[list] = found_or_empty_list(result.lists, list);
}

bool non_empty(const std::optional<std::vector<EvidenceItem>>& list) { return list && !list->empty(); }

void update_coverage(Json& clip, const MergedResult& result) {
  Json& coverage = object_member(clip, "evidence_coverage");
  // Check flags go in first, so a flag that shares its name with a presence field is overwritten
  // by the presence found in the clip. Flags of earlier merges stay unless this result names them
  // again.
  for (const auto& [name, flag] : result.checks) coverage[name] = flag;
  object_member(clip, "visual_regions");  // a merged clip always holds its region groups
  const ClipEvidence evidence = read_clip_evidence(clip);
  coverage["key_moment"] = evidence.has_key_moment;
  // A single beat does not count as coverage, in line with the two beats clip_evidence_gaps asks
  // for.
  coverage["beats"] = evidence.beats && evidence.beats->size() >= 2;
  bool any_region = false;
  for (const FieldRow& row : kFields) {
    if (row.region.empty()) continue;
    const auto it = evidence.regions.find(std::string(row.region));
    const bool present = it != evidence.regions.end() && !it->second.empty();
    coverage[std::string(row.field)] = present;
    any_region = any_region || present;
  }
  coverage["visual_regions"] = any_region;
  coverage["motion_profile"] = non_empty(evidence.motion_profile);
  coverage["reaction_windows"] = non_empty(evidence.reaction_windows);
  coverage["precision_analysis"] = true;
}

}  // namespace

// Sorting brings equal texts side by side, which std::unique needs: [b, a, b] becomes [a, b].
void sort_unique_text_list(Json& list) {
  if (!list.is_array() || list.size() < 2) return;
  std::vector<Json> values = list.get<std::vector<Json>>();
  app::sort_json_strings(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
  list = std::move(values);
}

void merge_precision_into_clip(Json& clip, const Json& result) {
  if (!clip.is_object()) clip = Json::object();
  const MergedResult read = read_merged_result(result);
  const std::vector<std::string>& requested = read.requested_fields;
  replace_requested(clip, read);
  update_coverage(clip, read);
  const Json& coverage = clip["evidence_coverage"];

  Json diagnostics = clip.contains("diagnostics") && clip["diagnostics"].is_array() ? clip["diagnostics"] : Json::array();
  std::vector<std::string> checked;
  for (const std::string& field : requested)
    if (const FieldRow* row = row_of(field); row && coverage.value(std::string(row->check), Json()) == Json(true))
      checked.push_back(field);
  Json kept = Json::array();
  for (const Json& entry : diagnostics) {
    // With facecam requested and facecam_checked true, an old facecam_unavailable is dropped; if
    // the clip holds no facecam, facecam_checked_absent takes its place below.
    const bool dropped = entry.is_string() && std::any_of(checked.begin(), checked.end(), [&](const std::string& f) {
      return entry.get_ref<const std::string&>() == f + "_unavailable";
    });
    if (!dropped) kept.push_back(entry);
  }
  for (const std::string& field : requested)
    if (coverage.value(field, Json()) != Json(true)) kept.push_back(field + "_checked_absent");
  sort_unique_text_list(kept);
  // These marks are added after the dropping step, so an unresolved field keeps its _unavailable
  // note even when its check flag is true. The second sort removes repeats of notes left by an
  // earlier merge.
  if (read.incomplete) {
    kept.push_back("precision_incomplete_response");
    for (const std::string& field : read.unresolved_fields) kept.push_back(field + "_unavailable");
    sort_unique_text_list(kept);
  }
  clip["diagnostics"] = std::move(kept);
  clip["precision"] = result;
}

}  // namespace qv::smart_clip
