#include "local_smart_clip/precision/precision_fitting.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/precision/precision_items.h"

namespace qv::smart_clip {
namespace {

constexpr double kConfidenceFloor = 0.7;

std::uint64_t time_of(const Json& value) { return answered_ms(value).value_or(0); }

double confidence_of(const Json& object) {
  return round_decimals(std::clamp(number_or(object, "confidence", 0.0), 0.0, 1.0), 4);
}

const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

Json fitted_key_moment(const Json& moment, std::uint64_t clip_start) {
  const std::uint64_t time = time_of(member_or_null(moment, "source_time_ms"));
  const auto type = text_of(moment, "type");
  const Json& evidence = member_or_null(moment, "evidence");
  Json fitted = {{"type", type.value_or("key_moment")},
                 {"source_time_ms", time},
                 {"local_time_ms", time - clip_start},
                 {"confidence", confidence_of(moment)},
                 {"label", text_of(moment, "label").value_or(type.value_or("Key moment"))},
                 {"evidence", evidence.is_array() ? evidence : Json::array()}};
  if (Json box = normalize_precision_bbox(member_or_null(moment, "bbox")); !box.is_null()) fitted["bbox"] = box;
  return fitted;
}

void fit_key_moment(Json& answer, std::uint64_t clip_start, std::uint64_t clip_end) {
  const Json& moment = member_or_null(answer, "key_moment");
  if (!moment.is_object()) return;
  const std::uint64_t time = time_of(member_or_null(moment, "source_time_ms"));
  const Json& confidence = member_or_null(moment, "confidence");
  const bool inside = time >= clip_start && time <= clip_end;
  const bool confident = confidence.is_number() && confidence.get<double>() >= kConfidenceFloor;
  answer["key_moment"] = inside && confident ? fitted_key_moment(moment, clip_start) : Json(nullptr);
}

Json fitted_beats(const Json& answered, std::uint64_t clip_start, std::uint64_t clip_end) {
  Json beats = Json::array();
  if (!answered.is_array()) return beats;
  PrecisionBeatContext context{clip_start, clip_end, clip_start};
  for (std::size_t i = 0; i < answered.size(); ++i)
    if (auto beat = read_precision_beat(context, i, answered[i])) beats.push_back(std::move(*beat));
  return beats;
}

Json fitted_segments(const Json& answered, const char* list, std::uint64_t clip_start, std::uint64_t clip_end) {
  std::vector<Json> items;
  if (answered.is_array()) {
    const PrecisionSegmentContext context{clip_start, clip_end, list};
    for (const Json& item : answered)
      if (auto segment = read_precision_segment(context, item)) items.push_back(std::move(*segment));
  }
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    return json_unsigned(a, "source_start_ms").value_or(0) < json_unsigned(b, "source_start_ms").value_or(0);
  });
  return items;
}

bool flag_true(const Json& layout, std::string_view key) { return member_or_null(layout, key) == Json(true); }

}  // namespace

Json normalize_precision_bbox(const Json& value) {
  if (!value.is_object()) return nullptr;
  for (const char* key : {"x", "y", "width", "height"})
    if (!member_or_null(value, key).is_number()) return nullptr;
  const double x = std::clamp(value["x"].get<double>(), 0.0, 1.0);
  const double y = std::clamp(value["y"].get<double>(), 0.0, 1.0);
  const double width = std::clamp(value["width"].get<double>(), 0.0, 1.0 - x);
  const double height = std::clamp(value["height"].get<double>(), 0.0, 1.0 - y);
  if (!(width > 0.0) || !(height > 0.0)) return nullptr;
  return Json{{"x", round_decimals(x, 6)},
              {"y", round_decimals(y, 6)},
              {"width", round_decimals(width, 6)},
              {"height", round_decimals(height, 6)}};
}

Json first_present_value(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (const Json& value = member_or_null(object, key); !value.is_null()) return value;
  return nullptr;
}

Json fit_region_observation(const Json& region, std::uint64_t clip_start_ms, std::uint64_t clip_end_ms) {
  Json box = normalize_precision_bbox(member_or_null(region, "bbox"));
  const double confidence = confidence_of(region);
  if (box.is_null() || confidence < kConfidenceFloor) return Json::array();
  return Json::array({Json{{"bbox", std::move(box)},
                           {"confidence", confidence},
                           {"evidence", text_of(region, "evidence").value_or("")},
                           {"source_start_ms", clip_start_ms},
                           {"source_end_ms", clip_end_ms}}});
}

void fit_precision_answer_to_clip(Json& answer, const Json& clip) {
  if (!answer.is_object()) answer = Json::object();
  const std::uint64_t clip_start = json_unsigned(clip, "source_start_ms").value_or(0);
  const std::uint64_t clip_end = json_unsigned(clip, "source_end_ms").value_or(clip_start);

  fit_key_moment(answer, clip_start, clip_end);
  answer["beats"] = fitted_beats(member_or_null(answer, "beats"), clip_start, clip_end);
  for (const char* list : {"motion_profile", "reaction_windows"})
    answer[list] = fitted_segments(member_or_null(answer, list), list, clip_start, clip_end);

  Json layout = Json::object();
  if (answer.contains("visual_layout"))
    layout = answer["visual_layout"];
  else if (answer.contains("visual_regions"))
    layout = answer["visual_regions"];
  const Json facecam = first_present_value(layout, {"facecam", "face_cam", "webcam"});
  const Json gameplay = first_present_value(layout, {"gameplay", "gameplay_region", "game_viewport"});
  const Json map = first_present_value(layout, {"map", "minimap", "mini_map", "tactical_map"});
  const Json targets_value = first_present_value(layout, {"targets", "target", "target_roi"});
  const Json targets = targets_value.is_object()  ? Json::array({targets_value})
                       : targets_value.is_array() ? targets_value
                                                  : Json::array();
  Json target_items = Json::array();
  for (const Json& target : targets)
    for (Json& item : fit_region_observation(target, clip_start, clip_end)) target_items.push_back(std::move(item));
  answer["visual_regions"] = Json{{"facecam", fit_region_observation(facecam, clip_start, clip_end)},
                                  {"gameplay", fit_region_observation(gameplay, clip_start, clip_end)},
                                  {"map", fit_region_observation(map, clip_start, clip_end)},
                                  {"target", std::move(target_items)}};

  answer["checks"] = Json{{"key_moment_checked", answer.contains("key_moment")},
                          {"beats_checked", true},
                          {"facecam_checked", flag_true(layout, "facecam_checked") || facecam.is_object()},
                          {"gameplay_checked", flag_true(layout, "gameplay_checked") || gameplay.is_object()},
                          {"map_checked", flag_true(layout, "map_checked") || map.is_object()},
                          {"target_checked", flag_true(layout, "target_checked") || !targets.empty()},
                          {"motion_checked", true},
                          {"reaction_checked", true}};
  answer.erase("visual_layout");
  answer.erase("reaction_checked");
}

}  // namespace qv::smart_clip
