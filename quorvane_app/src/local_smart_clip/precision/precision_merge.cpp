#include "local_smart_clip/precision/precision_merge.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "local_analysis/caption_refinement.h"
#include "local_smart_clip/base/clip_values.h"

namespace qv::smart_clip {
namespace {

struct FieldRow {
  std::string_view field;    // requested field and presence flag
  std::string_view region;   // visual_regions list, "" for none
  std::string_view check;    // check flag of "checks"
};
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

const FieldRow* row_of(std::string_view field) {
  for (const FieldRow& row : kFields)
    if (row.field == field) return &row;
  return nullptr;
}

bool non_empty_list(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() && !it->empty();
}

Json& object_member(Json& clip, const char* key) {
  Json& member = clip[key];
  if (!member.is_object()) member = Json::object();
  return member;
}

void replace_requested(Json& clip, const Json& result, const std::vector<std::string>& requested) {
  const auto wanted = [&](std::string_view f) { return std::find(requested.begin(), requested.end(), f) != requested.end(); };
  if (wanted("key_moment") && result.contains("key_moment") && result["key_moment"].is_object())
    clip["key_moment"] = result["key_moment"];
  if (wanted("beats") && non_empty_list(result, "beats")) clip["beats"] = result["beats"];
  for (const FieldRow& row : kFields) {
    if (row.region.empty() || !wanted(row.field)) continue;
    const Json* regions = result.contains("visual_regions") ? &result["visual_regions"] : nullptr;
    const bool has_list = regions != nullptr && regions->is_object() && regions->contains(row.region) &&
                          (*regions)[std::string(row.region)].is_array();
    object_member(clip, "visual_regions")[std::string(row.region)] =
        has_list ? (*regions)[std::string(row.region)] : Json::array();
  }
  for (const char* list : {"motion_profile", "reaction_windows"})
    if (wanted(list)) clip[list] = result.contains(list) ? result[list] : Json::array();
}

void update_coverage(Json& clip, const Json& result) {
  Json& coverage = object_member(clip, "evidence_coverage");
  if (result.contains("checks") && result["checks"].is_object())
    for (const auto& [key, value] : result["checks"].items()) coverage[key] = value == Json(true);
  const Json& regions = object_member(clip, "visual_regions");
  coverage["key_moment"] = clip.contains("key_moment") && clip["key_moment"].is_object();
  coverage["beats"] = clip.contains("beats") && clip["beats"].is_array() && clip["beats"].size() >= 2;
  bool any_region = false;
  for (const FieldRow& row : kFields) {
    if (row.region.empty()) continue;
    const bool present = non_empty_list(regions, row.region);
    coverage[std::string(row.field)] = present;
    any_region = any_region || present;
  }
  coverage["visual_regions"] = any_region;
  for (const char* list : {"motion_profile", "reaction_windows"}) coverage[list] = non_empty_list(clip, list);
  coverage["precision_analysis"] = true;
}

std::vector<std::string> string_items(const Json& result, const char* key) {
  std::vector<std::string> out;
  if (!result.contains(key) || !result[key].is_array()) return out;
  for (const Json& item : result[key])
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

void sort_unique_text_list(Json& list) {
  if (!list.is_array() || list.size() < 2) return;
  std::vector<Json> values = list.get<std::vector<Json>>();
  app::sort_json_strings(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
  list = std::move(values);
}

void merge_precision_into_clip(Json& clip, const Json& result) {
  if (!clip.is_object()) clip = Json::object();
  const std::vector<std::string> requested = result.is_object() ? string_items(result, "requested_fields")
                                                                : std::vector<std::string>{};
  if (result.is_object()) replace_requested(clip, result, requested);
  update_coverage(clip, result.is_object() ? result : Json::object());
  const Json& coverage = clip["evidence_coverage"];

  Json diagnostics = clip.contains("diagnostics") && clip["diagnostics"].is_array() ? clip["diagnostics"] : Json::array();
  std::vector<std::string> checked;
  for (const std::string& field : requested)
    if (const FieldRow* row = row_of(field); row && coverage.value(std::string(row->check), Json()) == Json(true))
      checked.push_back(field);
  Json kept = Json::array();
  for (const Json& entry : diagnostics) {
    const bool dropped = entry.is_string() && std::any_of(checked.begin(), checked.end(), [&](const std::string& f) {
      return entry.get_ref<const std::string&>() == f + "_unavailable";
    });
    if (!dropped) kept.push_back(entry);
  }
  for (const std::string& field : requested)
    if (coverage.value(field, Json()) != Json(true)) kept.push_back(field + "_checked_absent");
  sort_unique_text_list(kept);
  if (result.is_object() && result.value("status", Json()) == Json("incomplete_response")) {
    kept.push_back("precision_incomplete_response");
    for (const std::string& field : string_items(result, "unresolved_fields")) kept.push_back(field + "_unavailable");
    sort_unique_text_list(kept);
  }
  clip["diagnostics"] = std::move(kept);
  clip["precision"] = result;
}

}  // namespace qv::smart_clip
