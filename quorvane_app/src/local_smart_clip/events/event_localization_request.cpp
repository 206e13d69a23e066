/*
 * Turns one candidate window into the parts of a model request; sending them is left to the
 * caller. The frames are first cut down to the thread's frame budget, and that one selection feeds
 * both the timestamp line and the images, so labels and images follow the same order. The text
 * with the transcript segments and the candidate record goes last, after the images.
 */
#include "local_smart_clip/events/event_localization_request.h"

#include <cstdio>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {
namespace {

constexpr const char* kSystemPrompt =
    "You localize evidenced events inside one candidate window. Do not rank highlights or invent events. "
    "Return only JSON.";

Json typed(const char* type) { return Json{{"type", type}}; }

}  // namespace

std::vector<std::string> frame_timestamp_labels(const std::vector<AnalysisFrame>& frames) {
  std::vector<std::string> labels;
  for (const auto& frame : frames) {
    char label[64];
    // Three decimals are written even for whole times, so 12.5 gives "12.500s" and 3 gives
    // "3.000s"; snprintf bounds the write to the buffer.
    std::snprintf(label, sizeof label, "%.3fs", frame.time_sec);
    labels.emplace_back(label);
  }
  return labels;
}

const Json& event_localization_schema() {
  // Built once, on the first call. C++ makes the initialisation of a local static thread-safe,
  // which matters because parallel candidate workers can arrive here together; afterwards the
  // value is only read.
  static const Json schema = [] {
    const Json key_moment{
        {"type", "object"},
        {"required", Json::array({"time_sec", "type", "label", "confidence", "evidence"})},
        {"properties",
         {{"time_sec", typed("number")},
          {"type", typed("string")},
          {"label", typed("string")},
          {"confidence", typed("number")},
          {"evidence", {{"type", "array"}, {"items", typed("string")}}}}}};
    // key_moment is left out of the required list and may also be null, so an event without a
    // clear instant still fits the schema.
    const Json event{
        {"type", "object"},
        {"required",
         Json::array({"start_sec", "end_sec", "event_type", "visual_evidence", "asr_evidence", "confidence"})},
        {"properties",
         {{"start_sec", typed("number")},
          {"end_sec", typed("number")},
          {"event_type", typed("string")},
          {"visual_evidence", typed("string")},
          {"asr_evidence", typed("string")},
          {"confidence", typed("number")},
          {"key_moment", {{"anyOf", Json::array({key_moment, typed("null")})}}}}}};
    return Json{{"type", "object"},
                {"required", Json::array({"events"})},
                {"properties", {{"events", {{"type", "array"}, {"items", event}}}}}};
  }();
  return schema;
}

Result<LlmRequestParts> build_localization_request(const std::vector<AnalysisFrame>& frames, const Json& transcript,
                                                   std::size_t index, const Json& candidate, double window_start,
                                                   double window_end, std::string_view game_name,
                                                   std::string_view game_guidance) {
  const auto selected = select_window_frames(frames, window_start, window_end, llm_frame_budget());
  std::string line = "Attached frame timestamps in order: ";
  const auto labels = frame_timestamp_labels(selected);
  // The separator goes before each label but the first: times 1 and 2.5 give "1.000s, 2.500s".
  for (std::size_t i = 0; i < labels.size(); ++i) line += (i > 0 ? ", " : "") + labels[i];
  LlmRequestParts request;
  request.user_parts.push_back(Json{{"type", "text"}, {"text", line}});
  // An image failure ends the build here, so no request leaves with a timestamp line but without
  // its pictures.
  QV_TRY(build_frame_image_parts(request.user_parts, selected));
  Json segments = Json::array();
  for (auto& segment : load_transcript_segments(transcript, {{window_start, window_end}})) segments.push_back(segment);
  const std::string evidence = json::to_compact(Json{{"asr_segments", std::move(segments)}, {"candidate", candidate}});
  std::string instruction = "Localize real events inside this candidate window for ";
  instruction += game_name;
  instruction += ". Do not rank highlights. Split only what is evidenced. Game guidance: ";
  instruction += game_guidance;
  instruction += " Candidate evidence: " + evidence;
  request.user_parts.push_back(Json{{"type", "text"}, {"text", std::move(instruction)}});
  char id[64];
  // The index counts from 0 and the id from 1, so index 6 gives "event_timeline_candidate_007".
  // Three digits are a minimum width; index 999 gives 1000, uncut.
  std::snprintf(id, sizeof id, "event_timeline_candidate_%03zu", index + 1);
  request.request_id = id;
  request.system_prompt = kSystemPrompt;
  request.temperature = 0.1;
  request.max_tokens = 2048;
  request.schema = event_localization_schema();
  return request;
}

}  // namespace qv::smart_clip
