/*
 * Turns a batch of highlight candidates and their session context into one language-model request
 * and sends it. score_highlight_batch has build_highlight_batch_request assemble everything; that
 * function takes its JSON evidence from highlight_batch_evidence, which filters and merges event
 * beats through event_timeline_context. The user message is built in a fixed order: header, frame
 * times and images for each candidate, then one closing text with the game, guidance, evidence and
 * scoring rules. Nothing is sent when assembly fails. The only state kept between calls is
 * constant: the answer schema, an empty frame list and a null value.
 */
#include "local_smart_clip/requests/highlight_batch_request.h"

#include <algorithm>
#include <cstdio>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/events/localized_events.h"
#include "local_smart_clip/requests/highlight_batch_inputs.h"
#include "local_smart_clip/validation/highlight_validation.h"
#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

constexpr double kTemperature = 0.2;
constexpr std::uint64_t kMaxTokens = 2048;

constexpr std::string_view kSystemPrompt =
    "You generate a game highlight script from long-video context. "
    "Return only JSON with scored highlights. "
    "Each candidate window may produce 0 to N highlights. "
    "Each item must include start_sec, end_sec, highlight_score, confidence, highlight_type, title, reason, "
    "evidence_summary, description, timeline, optional source_events, and session_index. "
    "title must be a short catchy headline matching the highlight. "
    "description must be a concise overview. "
    "timeline must describe the internal sequence of the chosen highlight with absolute start_sec/end_sec events "
    "inside the highlight window. "
    "source_events should reference verified event_timeline beats used. "
    "Prefer one highlight per payoff chain; do not emit one highlight per event. "
    "Do not include is_true_highlight and do not reject candidates; assign lower scores to static UI, setup, "
    "low-action, or uncertain moments. "
    "When event_timeline_context is provided, align highlight start_sec/end_sec with verified event boundaries "
    "instead of inventing tighter windows.";

// The compiler joins these literals with nothing between them, so each piece but the last must end
// in a space. The text refers to keys written by highlight_batch_evidence, such as
// batch_asr_segments and event_timeline_context; renaming one there means changing it here too.
constexpr std::string_view kScoringRules =
    "Candidate-local visual evidence frames are attached for the candidate windows. "
    "Use each candidate's evidence_asr_text and evidence_frame_timestamps_sec for time-specific claims. "
    "Do not borrow events from other candidates or later frames. "
    "Candidate audio is represented by evidence_asr_text, batch_asr_text, timestamped batch_asr_segments, "
    "audio-energy, and emotion-change signals. "
    "Treat candidate start_sec/end_sec as recall windows only. "
    "event_timeline_context lists verified event beats, not final highlights. "
    "For each candidate window, output 0 to N highlights. "
    "Prefer one highlight that covers a setup -> action -> payoff -> reaction chain; do not split the same payoff "
    "into multiple highlights. "
    "If a window has two unrelated payoffs, you may output multiple highlights. "
    "If a real highlight exists, output absolute start_sec/end_sec inside that window; if the window has no clear "
    "highlight, give it a low score instead of inventing one. "
    "Each highlight start_sec/end_sec must cover every timeline beat and every source_events entry you describe. "
    "Do not quote or infer speech outside batch_asr_text, batch_asr_segments, or a candidate's evidence_asr_text. "
    "When quoting speech, ensure the quoted ASR segment overlaps the output highlight start_sec/end_sec. "
    "When event_timeline_context is provided, treat those verified event boundaries as ground truth. "
    "The final highlight bounds must cover every timeline beat you describe and every overlapping verified event "
    "needed to tell the story, including setup, payoff, looting, and reaction. "
    "Do not compress a multi-beat moment into a shorter window than the events require. "
    "Optionally include source_events on each highlight, referencing event_timeline start_sec/end_sec/event_type "
    "for beats you used. "
    "Score only the listed candidate segments. "
    "Do not invent segments outside those candidate windows. "
    "Do not decide true/false highlight status and never include is_true_highlight. "
    "You may adjust bounds slightly within the candidate window when visual or ASR context shows the event "
    "boundary. "
    "For every highlight, include highlight_score from 0 to 1, confidence from 0 to 1, highlight_type, title, "
    "reason, start_sec, end_sec, evidence_summary, description, timeline, session_index, and optional "
    "source_events. "
    "title must be a short catchy headline matching the highlight content. "
    "description must be a concise one-sentence overview without restating the full time range. "
    "timeline must be an ordered array of 2-5 events inside the final highlight window; every timeline item must "
    "include absolute start_sec, end_sec, and event. "
    "Only mention kills, downed enemies, eliminations, objectives, killcams, or dialogue when visible or stated "
    "inside that candidate's local evidence. "
    "Use high scores only for active gameplay, fights, kills, objective captures, or visibly exciting moments. "
    "Assign lower scores to static UI, setup, low-action, or uncertain moments instead of rejecting or inventing "
    "candidates.";

Json text_part(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

// Fixed three decimals, so 7.25 becomes "7.250". snprintf cuts the text at 63 characters instead
// of running past the buffer.
std::string seconds3(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The required list leaves out score, source_events and candidate_index, so an answer may omit
// them. The timeline limits of 2 and 5 items repeat the "2-5 events" wording in kScoringRules, so
// the two must change together.
Json build_answer_schema() {
  const Json number = {{"type", "number"}};
  const Json string = {{"type", "string"}};
  const Json beat = {{"type", "object"},
                     {"properties", {{"start_sec", number}, {"end_sec", number}, {"event", string}}},
                     {"required", {"start_sec", "end_sec", "event"}}};
  const Json highlight = {
      {"type", "object"},
      {"properties",
       {{"start_sec", number},
        {"end_sec", number},
        {"score", number},
        {"highlight_score", number},
        {"confidence", number},
        {"title", string},
        {"description", string},
        {"reason", string},
        {"evidence_summary", string},
        {"timeline", {{"type", "array"}, {"items", beat}, {"minItems", 2}, {"maxItems", 5}}},
        {"source_events", {{"type", "array"}, {"items", {{"type", "object"}}}}},
        {"highlight_type", string},
        {"session_index", {{"type", "integer"}}},
        {"candidate_index", {{"type", "integer"}}}}},
      {"required",
       {"start_sec", "end_sec", "highlight_score", "confidence", "title", "description", "reason", "evidence_summary",
        "timeline", "highlight_type", "session_index"}}};
  return Json{{"type", "object"},
              {"properties", {{"summary", string}, {"highlights", {{"type", "array"}, {"items", highlight}}}}},
              {"required", {"summary", "highlights"}}};
}

// Both comparisons include the bounds: an event at 10-12 s counts for a candidate at 12-20 s
// because they touch at 12. One at 10-11.9 s does not.
bool overlaps_a_candidate(double start, double end, const std::vector<HighlightCandidate>& candidates) {
  return std::ranges::any_of(candidates,
                             [&](const HighlightCandidate& c) { return start <= c.end_sec && c.start_sec <= end; });
}

// Builds one beat in the form the model sees. Times are rounded to three decimals here, and
// event_timeline_context compares these rounded values when it looks for repeats, so starts of
// 12.3401 and 12.3399 both become 12.34 and can merge.
Json context_item(const Json& entry, const Json& event, double start, double end) {
  const std::string raw_type = text_of(event, "event_type").value_or("");
  // The view points into raw_type, which must therefore stay alive until type is copied from it. A
  // missing or blank type becomes "other", and trimming lets " kill " and "kill" merge as the same
  // type.
  const std::string_view trimmed_type = trim_unicode_white_space(raw_type);
  const std::string type = trimmed_type.empty() ? std::string("other") : std::string(trimmed_type);
  const double confidence = number_or(event, "confidence", 0.0);
  const Json* candidate = nullptr;
  if (const auto it = entry.find("candidate"); it != entry.end()) candidate = &*it;
  // The window comes from the timeline entry that held the event, not from the batch's candidates.
  // The contains check has to come before the lookup because a const object cannot add a missing
  // key; without a bound the item carries null.
  const auto bound = [candidate](const char* key) {
    return candidate != nullptr && candidate->is_object() && candidate->contains(key) ? (*candidate)[key]
                                                                                      : Json(nullptr);
  };
  Json item = {{"start_sec", round_decimals(start, 3)},
               {"end_sec", round_decimals(end, 3)},
               {"event_type", type},
               {"visual_evidence", text_of(event, "visual_evidence").value_or("")},
               {"asr_evidence", text_of(event, "asr_evidence").value_or("")},
               {"confidence", round_decimals(confidence, 4)},
               {"candidate_start_sec", bound("start_sec")},
               {"candidate_end_sec", bound("end_sec")}};
  // The key moment is derived from the unrounded times and confidence but from the trimmed type.
  // The key is left out when nothing can be derived, which fold_into allows for.
  if (auto moment = derive_key_moment(event, start, end, type, confidence)) item["key_moment"] = key_moment_json(*moment);
  return item;
}

// Folds a repeat of (start, end, type) into the item collected first.
void fold_into(Json& kept, const Json& item) {
  // The first key moment found stays, whatever the confidence of later repeats; a repeat can only
  // fill a gap. Indexing the non-const item adds the key as null when it was absent, so a merged
  // item may show a null key_moment.
  if (!kept["key_moment"].is_object() && item.contains("key_moment") && item["key_moment"].is_object())
    kept["key_moment"] = item["key_moment"];
  // Only a strictly higher confidence replaces the evidence, so on a tie the earlier item wins.
  // With 0.7 kept and 0.9 arriving, 0.9 is taken along with the new texts, but an empty new text
  // leaves the old one in place. The candidate bounds stay those of the first item.
  if (number_or(item, "confidence", 0.0) > number_or(kept, "confidence", 0.0)) {
    kept["confidence"] = item["confidence"];
    for (const char* key : {"visual_evidence", "asr_evidence"})
      if (const auto text = text_of(item, key); text && !text->empty()) kept[key] = *text;
  }
}

}  // namespace

std::string_view highlight_batch_system_prompt() { return kSystemPrompt; }
std::string_view highlight_scoring_rules() { return kScoringRules; }

// The schema is built on the first call and shared afterwards. Initialisation of a local static is
// thread-safe, so batch workers may call this at the same time, and the returned reference stays
// valid between calls.
const Json& highlight_batch_answer_schema() {
  static const Json schema = build_answer_schema();
  return schema;
}

Json event_timeline_context(const Json& event_timeline, const std::vector<HighlightCandidate>& candidates) {
  std::vector<Json> items;
  const auto entries = event_timeline.is_object() ? event_timeline.find("candidates") : event_timeline.end();
  // A timeline that is null, not an object or without a candidate list gives an empty array, not
  // an error, so the evidence key keeps its list type.
  if (!event_timeline.is_object() || entries == event_timeline.end() || !entries->is_array()) return Json::array();
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto events = entry.find("events");
    if (events == entry.end() || !events->is_array()) continue;
    for (const Json& event : *events) {
      const auto s = event.is_object() ? event.find("start_sec") : event.end();
      const auto e = event.is_object() ? event.find("end_sec") : event.end();
      // The tests run left to right: the iterators are read only after the comparison with end().
      // Times must be JSON numbers; an event with the text "12.5" as its start is skipped.
      if (!event.is_object() || s == event.end() || !s->is_number() || e == event.end() || !e->is_number()) continue;
      const double start = s->get<double>(), end = e->get<double>();
      // Writing the test as !(start < end) drops zero-length and reversed events, and would drop a
      // NaN bound as well.
      if (candidates.empty() || !(start < end) || !overlaps_a_candidate(start, end, candidates)) continue;
      Json item = context_item(entry, event, start, end);
      // The same beat can be listed under several timeline candidates, so it is matched on rounded
      // start, rounded end and type. Two events at 30-32 s with different types stay separate.
      const auto same = std::find_if(items.begin(), items.end(), [&](const Json& k) {
        return k["start_sec"] == item["start_sec"] && k["end_sec"] == item["end_sec"] &&
               k["event_type"] == item["event_type"];
      });
      if (same != items.end())
        fold_into(*same, item);
      else
        items.push_back(std::move(item));
    }
  }
  // Sorting comes after the merge, so "first" in fold_into means first in timeline order, not
  // earliest in time.
  sort_by_start_then_end_sec(items);
  return items;
}

Json highlight_batch_evidence(const HighlightBatchRequest& request) {
  static const Json kNull;
  const Json& transcript = request.transcript ? *request.transcript : kNull;
  const std::vector<TimeRange> windows = candidate_windows(request.candidates);
  // Only the first session's strategy is sent, under its own key; the records under "sessions"
  // have theirs stripped. Without sessions it is an empty object.
  Json strategy = request.sessions.empty() ? Json::object() : request.sessions.front().highlight_strategy_json;
  return Json{{"batch_asr_segments", load_transcript_segments(transcript, windows)},
              {"batch_asr_text", transcript_text_in_windows(transcript, windows)},
              {"candidate_strategy", request.session_strategy},
              {"candidates", candidate_values(request.candidates)},
              {"duration_sec", request.source_duration_sec},
              {"event_timeline_context",
               event_timeline_context(request.event_timeline ? *request.event_timeline : kNull, request.candidates)},
              {"game_name", request.game_name},
              {"highlight_strategy_json", std::move(strategy)},
              {"sessions", strip_session_strategy_fields(request.sessions)}};
}

Result<LlmRequestParts> build_highlight_batch_request(const HighlightBatchRequest& request) {
  LlmRequestParts parts;
  parts.request_id = request.label;
  parts.system_prompt = std::string(kSystemPrompt);
  parts.temperature = kTemperature;
  parts.max_tokens = kMaxTokens;
  parts.schema = highlight_batch_answer_schema();
  const Json evidence = highlight_batch_evidence(request);
  static const std::vector<AnalysisFrame> kNoFrames;
  const std::vector<AnalysisFrame>& frames = request.frames ? *request.frames : kNoFrames;
  for (std::size_t i = 0; i < request.candidates.size(); ++i) {
    const double start = request.candidates[i].start_sec;
    const double end = request.candidates[i].end_sec;
    // Numbering starts at 1: a first candidate at 12.5-20 s reads "candidate 1 (12.500s-20.000s)".
    // This header must precede its images, since it tells the model which window they belong to.
    parts.user_parts.push_back(text_part("Visual evidence for candidate " + std::to_string(i + 1) + " (" +
                                         seconds3(start) + "s-" + seconds3(end) +
                                         "s). Score only events visible inside this window."));
    // The frame budget applies to each candidate separately, so the number of images can grow with
    // the batch.
    const std::vector<AnalysisFrame> chosen = select_window_frames(frames, start, end, llm_frame_budget());
    std::string stamps = "Attached frame timestamps in order: ";
    // Labels and images both come from chosen, which is what makes "in order" true. With no labels
    // the text part is still sent, ending after the colon.
    const std::vector<std::string> labels = frame_timestamp_labels(chosen);
    for (std::size_t k = 0; k < labels.size(); ++k) stamps += (k ? ", " : "") + labels[k];
    parts.user_parts.push_back(text_part(std::move(stamps)));
    // A failure here leaves the function with the error, and the parts gathered so far are
    // discarded.
    QV_TRY(build_frame_image_parts(parts.user_parts, chosen));
  }
  parts.user_parts.push_back(text_part("Game: " + request.game_name + "\nLearned highlight prompt:\n" +
                                       request.highlight_guidance + "\n\nStructured highlight strategy and evidence:\n" +
                                       evidence.dump() + "\n" + std::string(kScoringRules)));
  return parts;
}

// A build error returns before any request is made. Only user_parts is moved out; the other fields
// are still read from parts during the call.
Result<Json> score_highlight_batch(const HighlightBatchRequest& request, const LlmRequestServices& services) {
  QV_TRY_ASSIGN(LlmRequestParts parts, build_highlight_batch_request(request));
  return request_llm_json(request.endpoint, parts.request_id, parts.system_prompt, parts.temperature,
                          std::move(parts.user_parts), parts.schema, parts.max_tokens, services);
}

}  // namespace qv::smart_clip
