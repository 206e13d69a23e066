/*
 * Gathers the on-screen boxes of one clip into named groups, each box reduced to fractions of the
 * frame. build_visual_regions takes the highlight's own observations first and then appends the
 * event boxes to "target". Both kinds pass through normalize_region_bbox, and a box it rejects is
 * left out without affecting the others.
 */
#include "local_smart_clip/clips/visual_regions.h"

#include <algorithm>

#include "local_smart_clip/base/clip_values.h"

namespace qv::smart_clip {
namespace {

// The highlight's "visual_regions", or its "regions" only when the first key is absent.
const Json* highlight_observations(const Json& highlight) {
  // A "visual_regions" that is present but not an object gives null, with no second try at
  // "regions". The returned pointer refers into the highlight and is valid only as long as that
  // is.
  if (!highlight.is_object()) return nullptr;
  auto it = highlight.find("visual_regions");
  if (it == highlight.end()) it = highlight.find("regions");
  if (it == highlight.end() || !it->is_object()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<Json> normalize_region_bbox(const Json& observation, std::optional<FrameSize> frame) {
  // The box may sit under "bbox" or be the observation itself, which is how event boxes are passed
  // in.
  const Json* box = &observation;
  if (observation.is_object())
    if (const auto it = observation.find("bbox"); it != observation.end() && it->is_object()) box = &*it;
  if (!box->is_object()) return std::nullopt;
  for (const char* key : {"x", "y", "width", "height"})
    if (const auto it = box->find(key); it == box->end() || !it->is_number()) return std::nullopt;
  double x = (*box)["x"].get<double>(), y = (*box)["y"].get<double>();
  double width = (*box)["width"].get<double>(), height = (*box)["height"].get<double>();
  if (!(width > 0.0) || !(height > 0.0)) return std::nullopt;
  if (const auto unit = text_of(*box, "unit")) {
    const std::string lower = ascii_lower(*unit);
    if (lower == "px" || lower == "pixel" || lower == "pixels") {
      // Pixel values cannot be scaled without a frame size, and a zero side would divide by zero.
      // In a 1920 x 1080 frame, x 480 and width 960 become 0.25 and 0.5. Boxes with another unit
      // or none are taken as fractions already.
      if (!frame || frame->width == 0 || frame->height == 0) return std::nullopt;
      x /= frame->width;
      width /= frame->width;
      y /= frame->height;
      height /= frame->height;
    }
  }
  // The corner is held to the frame first, then the size is limited to the room left: x 0.8 with
  // width 0.5 gives width 0.2.
  const double cx = std::clamp(x, 0.0, 1.0);
  const double cy = std::clamp(y, 0.0, 1.0);
  return Json{{"x", round_decimals(cx, 6)},
              {"y", round_decimals(cy, 6)},
              {"width", round_decimals(std::min(width, 1.0 - cx), 6)},
              {"height", round_decimals(std::min(height, 1.0 - cy), 6)}};
}

Json build_visual_regions(const Json& highlight, const std::vector<Json>& events, double start_sec, double end_sec,
                          std::optional<FrameSize> frame) {
  Json regions = Json::object();
  if (const Json* groups = highlight_observations(highlight)) {
    for (const char* group : {"facecam", "gameplay", "map", "target"}) {
      const auto value = groups->find(group);
      if (value == groups->end()) continue;
      // A group given as a single value is treated as a list of one.
      const std::vector<Json> observations = value->is_array() ? value->get<std::vector<Json>>() : std::vector<Json>{*value};
      for (const Json& observation : observations) {
        auto box = normalize_region_bbox(observation, frame);
        if (!box) continue;
        // The first push_back creates the group, so groups without an accepted box stay absent. An
        // observation without times of its own covers the whole clip.
        regions[group].push_back(Json{{"source_start_ms", app::seconds_to_ms(number_or(observation, "start_sec", start_sec))},
                                      {"source_end_ms", app::seconds_to_ms(number_or(observation, "end_sec", end_sec))},
                                      {"bbox", std::move(*box)},
                                      {"confidence", member_or_null(observation, "confidence")}});
      }
    }
  }
  for (const Json& event : events) {
    if (!event.is_object() || !event.contains("bbox")) continue;
    auto box = normalize_region_bbox(event["bbox"], frame);
    if (!box) continue;
    // Event times are already under millisecond keys and are copied without conversion.
    regions["target"].push_back(Json{{"source_start_ms", member_or_null(event, "source_start_ms")},
                                     {"source_end_ms", member_or_null(event, "source_end_ms")},
                                     {"confidence", member_or_null(event, "confidence")},
                                     {"event_id", member_or_null(event, "event_id")},
                                     {"bbox", std::move(*box)}});
  }
  return regions;
}

}  // namespace qv::smart_clip
