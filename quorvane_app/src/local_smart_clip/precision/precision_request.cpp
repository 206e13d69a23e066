/*
 * Builds and sends the model request for one clip. Small schema builders nest into a strict answer
 * shape, the user text gathers the clip's bounds, frame times and known evidence, and the last
 * function joins images and text and hands them to the shared request call. The instructions and
 * the schema name the same members, so the two have to change together. Nothing is kept between
 * calls.
 */
#include "local_smart_clip/precision/precision_request.h"

#include <utility>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/precision/precision_clip.h"

namespace qv::smart_clip {
namespace {

constexpr double kTemperature = 0.0;
constexpr std::uint64_t kMaxTokens = 4096;

// The schema types a coordinate merely as a number and a time as an integer, so the units and the
// 0..1 range are stated in words here.
constexpr std::string_view kSystemPrompt =
    "You are a precision analyzer for one game highlight clip. Return only JSON. Use source-video millisecond "
    "timestamps and normalized 0..1 bounding boxes. Prioritize persistent stream layout detection: independently "
    "locate the gameplay viewport, streamer facecam, and minimap when visible. Do not invent kills, facecams, maps, "
    "targets, reactions, or dialogue. A checked field may be empty only when the attached frames do not prove it.";

// The members named at the start are the top-level ones of precision_schema. The confidence range
// matters afterwards, as clip_evidence_gaps treats a key moment, beat or region under 0.7 as still
// missing.
constexpr std::string_view kInstructions =
    "Return key_moment, beats, visual_layout, motion_profile, reaction_checked, and reaction_windows. Inspect all "
    "attached frames for persistent stream regions before analyzing momentary action. facecam means a separately "
    "framed camera feed showing the streamer, even when the streamer is not reacting. gameplay means the main "
    "playable game viewport and should exclude persistent facecam panels when possible. map means a persistent "
    "minimap or tactical map HUD; do not confuse inventory slots, scoreboards, or temporary full-screen maps with "
    "the minimap. For every visible persistent region return one normalized bbox relative to the complete source "
    "frame and a numeric confidence from 0 to 1. Beat intervals must be ordered, non-overlapping, and inside the "
    "clip. Motion intensity is relative within this clip. A reaction window needs visible face behavior or "
    "transcript/audio evidence already supplied.";

Json scalar(const char* type) { return Json{{"type", type}}; }
Json array_of(Json items) { return Json{{"type", "array"}, {"items", std::move(items)}}; }
// object_of makes its members required, so a value that may be missing is answered as null, not
// left out.
Json nullable(Json node) { return Json{{"anyOf", Json::array({std::move(node), scalar("null")})}}; }

// A closed object: every member required, in the given order.
Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& [name, node] : members) {
    properties[name] = node;
    required.push_back(name);
  }
  return Json{{"type", "object"}, {"properties", properties}, {"required", required}, {"additionalProperties", false}};
}

// A region comes with a checked flag, so a null that was looked for can be told from one that was
// not judged. Targets may be several, so an empty list stands for none and no null is needed.
Json layout_schema() {
  return object_of({{"facecam_checked", scalar("boolean")},
                    {"facecam", nullable(region_schema())},
                    {"gameplay_checked", scalar("boolean")},
                    {"gameplay", nullable(region_schema())},
                    {"map_checked", scalar("boolean")},
                    {"map", nullable(region_schema())},
                    {"target_checked", scalar("boolean")},
                    {"targets", array_of(region_schema())}});
}

}  // namespace

std::string_view precision_system_prompt() { return kSystemPrompt; }

// The schema does not bound the numbers: a width of 1.4 would satisfy it, and the 0..1 range rests
// on the prompt.
Json region_schema() {
  const Json bbox = object_of(
      {{"x", scalar("number")}, {"y", scalar("number")}, {"width", scalar("number")}, {"height", scalar("number")}});
  return object_of({{"bbox", bbox}, {"confidence", scalar("number")}, {"evidence", scalar("string")}});
}

// Motion segments carry intensity but no confidence, and clip_evidence_gaps accordingly judges
// them by interval and intensity. The lists express that nothing was found by being empty;
// key_moment does it with null.
Json precision_schema() {
  const Json key_moment = nullable(object_of({{"source_time_ms", scalar("integer")},
                                              {"type", scalar("string")},
                                              {"label", scalar("string")},
                                              {"confidence", scalar("number")},
                                              {"evidence", array_of(scalar("string"))}}));
  const Json beats = array_of(object_of({{"role", scalar("string")},
                                         {"label", scalar("string")},
                                         {"source_start_ms", scalar("integer")},
                                         {"source_end_ms", scalar("integer")},
                                         {"confidence", scalar("number")}}));
  const Json motion = array_of(object_of({{"source_start_ms", scalar("integer")},
                                          {"source_end_ms", scalar("integer")},
                                          {"intensity", scalar("number")},
                                          {"direction", scalar("string")},
                                          {"evidence", scalar("string")}}));
  const Json reactions = array_of(object_of({{"source_start_ms", scalar("integer")},
                                             {"source_end_ms", scalar("integer")},
                                             {"confidence", scalar("number")},
                                             {"kind", scalar("string")},
                                             {"evidence", scalar("string")}}));
  return object_of({{"key_moment", key_moment},
                    {"beats", beats},
                    {"visual_layout", layout_schema()},
                    {"motion_profile", motion},
                    {"reaction_checked", scalar("boolean")},
                    {"reaction_windows", reactions}});
}

// Shows the clip as it stands, so the model sees what is known beside what to fill. A clip from
// 12000 to 15500 ms gives the line "Clip bounds: 12000-15500 ms"; a missing end is written as 0.
std::string precision_user_text(const std::vector<AnalysisFrame>& frames, std::string_view game_name,
                                const Json& clip, const std::vector<std::string>& missing_fields) {
  // Times are listed in the order of frames, the same list the images are built from, so the two
  // can be matched.
  Json times = Json::array();
  for (const AnalysisFrame& frame : frames) times.push_back(app::seconds_to_ms(frame.time_sec));
  Json evidence = clip;
  // The outcome of an earlier precision pass is kept out of the evidence sent. Erasing by key
  // throws on a value that is no object, hence the test.
  if (evidence.is_object()) evidence.erase("precision");
  const PrecisionClip bounds = read_precision_clip(clip);
  const std::uint64_t start = bounds.source_start_ms;
  const std::uint64_t end = bounds.source_end_ms.value_or(0);
  return "Game: " + (game_name.empty() ? std::string("unknown") : std::string(game_name)) +
         "\nClip bounds: " + std::to_string(start) + "-" + std::to_string(end) +
         " ms\nAttached frame source timestamps: " + times.dump() +
         "\nOnly fill these missing fields: " + Json(missing_fields).dump() +
         "\nExisting evidence to preserve: " + evidence.dump() + "\n" + std::string(kInstructions);
}

// Returns before anything is sent when the frames cannot be turned into image parts. The caller
// has to fit the answer to the clip before merging it, as analyse_clip does.
Result<Json> request_clip_precision(std::string_view endpoint, std::string_view label,
                                    const std::vector<AnalysisFrame>& frames, std::string_view game_name,
                                    const Json& clip, const std::vector<std::string>& missing_fields,
                                    const LlmRequestServices& services) {
  Json content = Json::array();
  QV_TRY(build_frame_image_parts(content, frames));
  content.push_back(Json{{"type", "text"}, {"text", precision_user_text(frames, game_name, clip, missing_fields)}});
  return request_llm_json(endpoint, label, kSystemPrompt, kTemperature, std::move(content), precision_schema(),
                          kMaxTokens, services);
}

}  // namespace qv::smart_clip
