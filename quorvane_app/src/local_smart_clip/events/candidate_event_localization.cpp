/*
 * Finds the events inside a candidate's time window by asking a language model and stores them as
 * a timeline in the candidate's folder. Two stored results save work: a finished timeline for the
 * same window is returned at once, while a stored raw answer only spares the model request and
 * still goes through key-moment repair. The timeline is written last, after every earlier step has
 * succeeded. prefetch_candidate_images applies the same timeline test, so no frames are selected
 * for a candidate that is already finished.
 */
#include "local_smart_clip/events/candidate_event_localization.h"

#include <cstdio>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/events/event_localization_request.h"
#include "local_smart_clip/events/key_moment_repair_request.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "local_smart_clip/game/guidance_texts.h"
#include "quorvane/os_error.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;
namespace {

// Holds the model's answer before key-moment repair; the timeline file holds the repaired events.
constexpr std::string_view kRawLocalizationFile = "raw-localization.json";
constexpr std::string_view kTimelineFile = "timeline.json";

TimeRange candidate_window(const HighlightCandidate& candidate) { return {candidate.start_sec, candidate.end_sec}; }

// The window a stored timeline's candidate was made for.
TimeRange stored_candidate_window(const Json& candidate) {
  // A stored candidate without an end is taken to last one model window from its start.
  const double start = number_or(candidate, "start_sec", 0.0);
  const auto end = number_field(candidate, "end_sec");
  return {start, end ? *end : start + llm_window_seconds()};
}

// A stored timeline is reused only when it was made for the same window.
bool timeline_matches(const Json& timeline, const TimeRange& window) {
  if (!timeline.is_object()) return false;
  const auto it = timeline.find("candidate");
  if (it == timeline.end()) return false;
  const TimeRange stored = stored_candidate_window(*it);
  // The bounds must be exactly equal, so even a tiny shift leads to new localisation. Nothing else
  // of the candidate is compared: a change of game name or session alone keeps the stored timeline
  // in use.
  return stored.start_sec == window.start_sec && stored.end_sec == window.end_sec;
}

// The localisation answer: the stored one for this window, else a request
// whose answer is stored with the window.
Result<Json> localization_answer(const EventTimelineContext& context, const LlmRequestParts& request,
                                 const fs::path& folder, const TimeRange& window) {
  const fs::path file = folder / kRawLocalizationFile;
  if (auto stored = read_json_if_present(file)) {
    // An answer without an "events" array is stored as well but fails this test, so the next run
    // asks again.
    if (stored->is_object() && stored->contains("events") && (*stored)["events"].is_array() &&
        cached_for_window(*stored, window)) {
      return *stored;
    }
  }
  QV_TRY_ASSIGN(Json answer, request_llm_json(context.endpoint, request.request_id, request.system_prompt,
                                              request.temperature, request.user_parts, request.schema,
                                              request.max_tokens));
  // Only the stored copy is tagged with the window, which the reuse check above relies on; the
  // caller gets the answer untagged. An answer that is not an object is stored as it is.
  Json stored = answer;
  if (stored.is_object()) stored[kCandidateWindowKey] = candidate_window_record(window);
  QV_TRY(write_stage_json(file, stored));
  return answer;
}

}  // namespace

// `last` is exclusive and may exceed the list. For sessions 0, 0, 1, 0 with last 3 and session 0
// the count is 2.
std::size_t count_session_candidates(const std::vector<HighlightCandidate>& candidates, std::size_t last,
                                     std::uint64_t session) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < last && i < candidates.size(); ++i) {
    if (candidates[i].session_index == session) ++count;
  }
  return count;
}

// `position` must be the position across batches, the same value as n in
// localize_candidate_events, or the two would look in different folders. Null means there is
// nothing to prefetch.
std::unique_ptr<FrameImagePrefetch> prefetch_candidate_images(const EventTimelineContext& context,
                                                              std::size_t position,
                                                              const HighlightCandidate& candidate) {
  if (context.frames == nullptr) return nullptr;
  const TimeRange window = candidate_window(candidate);
  const fs::path folder = context.stage_folder / candidate_folder_name(position + 1);
  if (auto timeline = read_json_if_present(folder / kTimelineFile); timeline && timeline_matches(*timeline, window)) {
    return nullptr;
  }
  // The frame list is captured by reference and must outlive the prefetch; the window and the
  // budget are copied now.
  return std::make_unique<FrameImagePrefetch>([&frames = *context.frames, window, budget = llm_frame_budget()] {
    return select_window_frames(frames, window.start_sec, window.end_sec, budget);
  });
}

Result<Json> localize_candidate_events(const EventTimelineContext& context, std::size_t index,
                                       const HighlightCandidate& candidate) {
  // Positions run on across batches: batch_start 10 and index 2 give 12, and the folder is
  // numbered 13.
  const std::size_t n = context.batch_start + index;
  const TimeRange window = candidate_window(candidate);
  const std::string game_name = candidate.game_name && candidate.game_name->is_string()
                                    ? candidate.game_name->get<std::string>()
                                    : std::string("generic");
  const std::uint64_t s = candidate.session_index;
  // A candidate of no known session is guided by its own genre and tags.
  const std::string guidance =
      resolve_session_guidance(context.sessions != nullptr && s < context.sessions->size()
                                   ? (*context.sessions)[s]
                                   : GameSession{.genre = candidate.genre, .tags = candidate.tags})
          .highlight;
  const Json value = candidate_json(candidate);
  const fs::path folder = context.stage_folder / candidate_folder_name(n + 1);
  // Checked before the folder is made and the request is built, so a finished candidate costs one
  // file read.
  if (auto timeline = read_json_if_present(folder / kTimelineFile); timeline && timeline_matches(*timeline, window)) {
    return *timeline;
  }
  std::error_code ec;
  // An existing folder is not an error here, so a run that stopped halfway can continue in it.
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // Static empty values give the references something lasting to bind to when the context has no
  // frames or transcript.
  static const std::vector<AnalysisFrame> no_frames;
  static const Json no_transcript = Json::object();
  const auto& frames = context.frames != nullptr ? *context.frames : no_frames;
  QV_TRY_ASSIGN(const LlmRequestParts request,
                build_localization_request(frames, context.transcript ? *context.transcript : no_transcript, n,
                                           value, window.start_sec, window.end_sec, game_name, guidance));
  QV_TRY_ASSIGN(const Json answer, localization_answer(context, request, folder, window));
  std::vector<Json> raw_events;
  // An answer without an event list counts as no events; repair still runs with the empty list.
  if (const auto it = answer.is_object() ? answer.find("events") : answer.end();
      answer.is_object() && it != answer.end() && it->is_array()) {
    raw_events.assign(it->begin(), it->end());
  }
  QV_TRY_ASSIGN(std::vector<Json> events,
                repair_key_moments({context.endpoint, context.source_video, context.frames_root, &frames, n, folder,
                                    context.extract},
                                   window, raw_events));
  // Counting up to n + 1 includes this candidate, which gives its one-based rank in its session:
  // for sessions 0, 1, 0 and n = 2 the rank is 2. The floor of 1 covers a list in which no
  // candidate of the session is found.
  const std::size_t candidate_index =
      context.candidates != nullptr ? std::max<std::size_t>(1, count_session_candidates(*context.candidates, n + 1, s))
                                    : 1;
  // The top-level session_index is one-based, unlike candidate.session_index. timeline_matches
  // reads the window back from "candidate", so that member has to stay for reuse to work.
  Json timeline{{"session_index", s + 1},
                {"candidate_index", candidate_index},
                {"candidate", value},
                {"events", Json(std::move(events))}};
  QV_TRY(write_stage_json(folder / kTimelineFile, timeline));
  return timeline;
}

}  // namespace qv::smart_clip
