/*
 * Asks the model to confirm or refute the doubtful key moments and writes its verdicts into the
 * events. The question carries the frames, then the target events, each with its index in the full
 * list, and the answer is matched back through that index. An answer is stored together with the
 * candidate window and taken again only for the same window. Stored and fresh answers go through
 * the same checks, so a malformed or unconvincing verdict leaves its event's key moment alone.
 */
#include "local_smart_clip/events/key_moment_repair_request.h"

#include <cstdio>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/events/event_vocabulary.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {
namespace {

constexpr const char* kSystemPrompt =
    "You verify one possible decisive gameplay moment from focused evidence. Reject unsupported outcomes and "
    "return only JSON.";
constexpr const char* kUserText =
    "Verify decisive gameplay instants from focused frames. Never infer a result from dialogue alone. Return one "
    "repair for every event_index. time_sec must be null when frames do not visibly confirm the decisive event. "
    "Events: ";

const Json& repair_schema() {
  // Shared by the candidate workers; the thread-safe initialisation of a local static lets the
  // first of them build it while others wait.
  static const Json schema = [] {
    const auto typed = [](const char* type) { return Json{{"type", type}}; };
    const Json repair{
        {"type", "object"},
        {"required",
         Json::array({"event_index", "is_decisive_event", "event_type", "time_sec", "confidence", "evidence"})},
        {"properties",
         {{"event_index", typed("integer")},
          {"is_decisive_event", typed("boolean")},
          {"event_type", typed("string")},
          {"time_sec", {{"anyOf", Json::array({typed("number"), typed("null")})}}},
          {"confidence", typed("number")},
          {"evidence", {{"type", "array"}, {"items", typed("string")}}}}}};
    return Json{{"type", "object"},
                {"properties", {{"repairs", {{"type", "array"}, {"items", repair}}}}},
                {"required", Json::array({"repairs"})}};
  }();
  return schema;
}

// A non-negative JSON integer below `limit`.
std::optional<std::size_t> event_index(const Json& element, std::size_t limit) {
  const auto it = element.find("event_index");
  if (it == element.end()) return std::nullopt;
  const auto index = non_negative_integer(*it);
  // An index past the end is refused here, so the caller can use the result as a subscript without
  // a further check.
  if (!index || *index >= limit) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

void apply_repair(const Json& element, Json& event) {
  const auto decisive = element.find("is_decisive_event");
  // A verdict that is absent or not a boolean counts as a refusal.
  if (decisive == element.end() || !decisive->is_boolean() || !decisive->get<bool>()) {
    const auto type = event.find("event_type");
    // A refuted outcome must not stay in the timeline as a fact, so a decisive type falls back to
    // "combat"; other types are kept.
    if (type != event.end() && type->is_string() && is_decisive_event_type(type->get_ref<const std::string&>())) {
      event["event_type"] = "combat";
    }
    return;
  }
  const auto type_it = element.find("event_type");
  // The model's wording goes through the alias table first, so "killed" is judged and stored as
  // "elimination". A missing type becomes "other", which is not decisive and is rejected below.
  const std::string type(normalize_event_type(
      type_it != element.end() && type_it->is_string() ? type_it->get_ref<const std::string&>() : "other"));
  const auto time = number_field(element, "time_sec");
  // The prompt asks for null when the frames do not show the event, so a confirmation without a
  // time changes nothing, not even the type.
  if (!time) return;
  const double confidence = number_field(element, "confidence").value_or(0.0);
  const double start = number_field(event, "start_sec").value_or(0.0);
  const double end = number_field(event, "end_sec").value_or(start);
  // Everything must hold before the first write, so an event is never half repaired. For an event
  // from 10 to 20, a time of 15.5 can pass, while 20.5 leaves the event untouched. A missing
  // confidence counts as 0.
  if (!is_decisive_event_type(type) || !(confidence >= kMinimumRepairConfidence) || !(start <= *time) ||
      !(*time <= end)) {
    return;
  }
  const auto evidence = element.find("evidence");
  event["event_type"] = type;
  event["key_moment_verified"] = true;
  // Replaces the former key moment as a whole, so no old label or evidence survives beside the new
  // time.
  event["key_moment"] = Json{{"time_sec", *time},
                             {"type", type},
                             {"label", key_moment_label(type)},
                             {"confidence", confidence},
                             {"evidence", evidence != element.end() ? *evidence : Json::array()}};
}

}  // namespace

Json build_repair_target_list(const std::vector<std::size_t>& targets, const std::vector<Json>& events) {
  Json list = Json::array();
  for (std::size_t index : targets) {
    // The index sent is the position in the full event list, not in the target list: targets 1 and
    // 4 are sent as 1 and 4.
    if (index < events.size()) list.push_back(Json{{"event_index", index}, {"event", events[index]}});
  }
  return list;
}

void apply_key_moment_repairs(const Json& answer, std::vector<Json>& events) {
  // An answer of the wrong shape is no error; the events simply stay unrepaired.
  if (!answer.is_object()) return;
  const auto repairs = answer.find("repairs");
  if (repairs == answer.end() || !repairs->is_array()) return;
  for (const auto& element : *repairs) {
    if (!element.is_object()) continue;
    // Elements are applied in answer order, so a second verdict for the same index works on what
    // the first one left.
    if (const auto index = event_index(element, events.size())) apply_repair(element, events[*index]);
  }
}

Json candidate_window_record(const TimeRange& window) {
  return Json{{"start_sec", window.start_sec}, {"end_sec", window.end_sec}};
}

bool cached_for_window(const Json& cached, const TimeRange& window) {
  if (!cached.is_object()) return false;
  const auto it = cached.find(kCandidateWindowKey);
  if (it == cached.end()) return false;
  const auto start = number_field(*it, "start_sec");
  const auto end = number_field(*it, "end_sec");
  // The comparison is exact on purpose: an answer stored for 30 to 60 does not serve a window of
  // 30 to 61, whose events may differ.
  return start && end && *start == window.start_sec && *end == window.end_sec;
}

Result<std::vector<Json>> request_key_moment_repairs(const RepairExchange& exchange,
                                                     const std::vector<AnalysisFrame>& frames,
                                                     const std::vector<std::size_t>& targets,
                                                     std::vector<Json> events) {
  Json parts = Json::array();
  QV_TRY(build_frame_image_parts(parts, frames));
  parts.push_back(
      Json{{"type", "text"}, {"text", kUserText + json::to_compact(build_repair_target_list(targets, events))}});
  const std::filesystem::path file = exchange.candidate_folder / kKeyMomentRepairFile;
  std::optional<Json> answer = read_json_if_present(file);
  // The order of the tests matters: the type and the key are checked before the subscript, which
  // expects an object that holds "repairs". If one test fails, the model is asked again.
  const bool reusable = answer && answer->is_object() && answer->contains("repairs") &&
                        (*answer)["repairs"].is_array() && cached_for_window(*answer, exchange.window);
  if (!reusable) {
    char id[64];
    std::snprintf(id, sizeof id, "key_moment_repair_candidate_%03zu", exchange.candidate_number + 1);
    QV_TRY_ASSIGN(answer, request_llm_json(exchange.endpoint, id, kSystemPrompt, 0.0, std::move(parts),
                                           repair_schema(), 2048));
    // The window is added to a copy, so the answer applied below stays as the model gave it. An
    // answer that is not an object is stored without a window and is therefore not reused by a
    // later run.
    Json stored = *answer;
    if (stored.is_object()) stored[kCandidateWindowKey] = candidate_window_record(exchange.window);
    // Stored before it is applied; a failed write fails the whole call, and no repaired events are
    // returned.
    QV_TRY(write_stage_json(file, stored));
  }
  apply_key_moment_repairs(*answer, events);
  return events;
}

}  // namespace qv::smart_clip
