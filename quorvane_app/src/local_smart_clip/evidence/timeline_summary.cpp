/*
 * Turns the sessions marked for rolling windows into a JSON document of window summaries, with one
 * model request per window whose answer is not yet on disk. Each session runs strictly in window
 * order, because the rolling summary and the last few window summaries go into the next request.
 * An answer, read from its file or fresh from the model, updates that state in the same way, so a
 * rerun rebuilds the story before it reaches the first missing window. Images of coming windows
 * are prepared in the background while a request is out. An error from a folder, request, file
 * write or progress report ends the whole run.
 */
#include "local_smart_clip/evidence/timeline_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <system_error>

#include "local_smart_clip/base/clip_values.h"
#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/time_range.h"
#include "local_smart_clip/base/transcript_segments.h"
#include "local_smart_clip/base/window_audio_energy.h"
#include "local_smart_clip/base/window_frame_selection.h"
#include "local_smart_clip/game/guidance_texts.h"
#include "quorvane/os_error.h"
#include "quorvane/record_json.h"

namespace fs = std::filesystem;

namespace qv::smart_clip {
namespace {

constexpr std::string_view kRollingWindow = "rolling_window";
constexpr std::string_view kSystemPrompt =
    "You summarize one rolling long-video window while preserving story continuity. Return only JSON.";
// This step covers 0.45 to 0.56 of the task's progress: with 3 of 6 windows done, the reported
// fraction is 0.45 + 0.11 x 0.5 = 0.505.
constexpr double kProgressStart = 0.45;
constexpr double kProgressSpan = 0.11;
constexpr std::uint64_t kMaxAnswerTokens = 3072;
// How many windows ahead of the one being asked have their images made: two
// keep a window's decoding, which takes longer than an instant answer, off
// the requests' path.
constexpr std::size_t kWindowsAhead = 2;

Json typed(const char* type) { return Json{{"type", type}}; }

// Has the same three keys that the schema requires of updated_rolling_summary, so the first
// window's prompt has the same form as the later ones.
Json initial_rolling_summary() {
  return Json{{"story_so_far", ""}, {"open_threads", Json::array()}, {"confirmed_payoffs", Json::array()}};
}

// ceil(length / window) as an unsigned count: 0 for a negative or NaN value,
// the largest count for one out of range.
std::uint64_t window_count(double start, double end, double window) {
  // A session of 250 s with 120 s windows gives ceil(2.08) = 3, the last window being a short one.
  const double n = std::ceil(std::max(end - start, 0.0) / window);
  if (!(n > 0.0)) return 0;
  // Casting a double beyond the integer's range is undefined, so it is caught first. The largest
  // count rounds up to 2^64 as a double, which is why the test is >= and not >.
  if (n >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(n);
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  // The return value is ignored because it is false for a folder that already exists, the usual
  // case on a rerun. Only the error code tells a failure.
  fs::create_directories(folder, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

std::string window_user_text(std::string_view game_name, std::string_view guidance, const Json& rolling,
                             const Json& recent, const Json& segments) {
  std::string text = "Summarize one rolling long-video window for ";
  text += game_name;
  text += ". Describe the current window only from current evidence. Do not mark a payoff unless visible or "
          "audible now. Game guidance: ";
  text += guidance;
  text += " Previous summary: " + json::to_compact(rolling);
  text += " Recent windows: " + json::to_compact(recent);
  text += " Current evidence: " + json::to_compact(segments);
  text += ". Return current_window_summary with start_sec, end_sec, summary, events, has_payoff, "
          "highlight_potential, candidate_hints; and updated_rolling_summary with story_so_far, open_threads, "
          "confirmed_payoffs.";
  return text;
}

// The two views point at strings owned by the session loop, so a request must not outlive the loop
// pass that made it.
struct WindowRequest {
  std::size_t session_number = 0;  // 1-based
  std::size_t window_number = 0;   // 1-based
  double start = 0.0;
  double end = 0.0;
  std::string_view game_name;
  std::string_view guidance;
};

// Builds the message as images first and one text part last, then waits for the answer. It changes
// neither the rolling summary nor the window list; the caller does that once the answer is stored.
Result<Json> request_window(const TimelineSummaryInputs& in, const WindowRequest& w, const Json& rolling,
                            const std::vector<Json>& windows) {
  // The frame budget is half the window length that the same context gives.
  const auto frames = select_window_frames(*in.frames, w.start, w.end, llm_frame_budget());
  Json content = Json::array();
  QV_TRY(build_frame_image_parts(content, frames));
  // Only the last three summaries are sent, which bounds the prompt on long sessions: with five
  // windows done, the copy starts at index 2. Older events reach the model only through the
  // rolling summary.
  const std::size_t first_recent = windows.size() > 3 ? windows.size() - 3 : 0;
  const Json recent(std::vector<Json>(windows.begin() + static_cast<std::ptrdiff_t>(first_recent), windows.end()));
  const Json segments = load_transcript_segments(*in.transcript, {TimeRange{w.start, w.end}});
  content.push_back(
      Json{{"type", "text"}, {"text", window_user_text(w.game_name, w.guidance, rolling, recent, segments)}});
  // Both numbers are part of the id, as window numbers start again at 1 in each session.
  const std::string request_id = numbered_id("rolling_window_summary_session_", w.session_number) +
                                 numbered_id("_window_", w.window_number);
  return request_llm_json(in.endpoint, request_id, kSystemPrompt, 0.1, std::move(content), rolling_window_schema(),
                          kMaxAnswerTokens, *in.services);
}

// The answer's current_window_summary with the window's own bounds filled in
// where the model gave none. Anything but an object counts as empty.
Json window_summary_of(const Json& answer, double start, double end) {
  Json summary = Json::object();
  if (answer.is_object()) {
    const auto it = answer.find("current_window_summary");
    if (it != answer.end() && it->is_object()) summary = *it;
  }
  // Only a missing key is filled. Bounds the model did give are kept, even if they differ from the
  // window's own.
  if (!summary.contains("start_sec")) summary["start_sec"] = start;
  if (!summary.contains("end_sec")) summary["end_sec"] = end;
  return summary;
}

// Both kinds of session use this one shape; those without rolling windows get an empty windows
// array and an empty rolling_summary object.
Json session_entry(std::size_t index, std::string_view strategy, double start, double end, Json windows,
                   Json rolling) {
  return Json{{"session_index", index},         {"candidate_strategy", strategy},
              {"session_start_sec", start},     {"session_end_sec", end},
              {"windows", std::move(windows)},  {"rolling_summary", std::move(rolling)}};
}

}  // namespace

Json empty_timeline_summary() {
  return Json{{"schema_version", kTimelineSummarySchema}, {"sessions", Json::array()}};
}

const Json& rolling_window_schema() {
  // Built once on first use and kept for the life of the program, so the returned reference stays
  // valid.
  static const Json schema = [] {
    const Json hint{{"type", "object"},
                    {"required", Json::array({"start_sec", "end_sec", "potential", "type", "reason"})},
                    {"properties",
                     {{"start_sec", typed("number")},
                      {"end_sec", typed("number")},
                      {"potential", typed("number")},
                      {"type", typed("string")},
                      {"reason", typed("string")}}}};
    const Json current{{"type", "object"},
                       {"required", Json::array({"start_sec", "end_sec", "summary", "events", "has_payoff",
                                                 "highlight_potential", "candidate_hints"})},
                       {"properties",
                        {{"start_sec", typed("number")},
                         {"end_sec", typed("number")},
                         {"summary", typed("string")},
                         {"events",
                          {{"type", "array"},
                           {"items",
                            {{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}}}}},
                         {"has_payoff", typed("boolean")},
                         {"highlight_potential", typed("number")},
                         {"candidate_hints", {{"type", "array"}, {"items", hint}}}}}};
    const Json updated{{"type", "object"},
                       {"required", Json::array({"story_so_far", "open_threads", "confirmed_payoffs"})},
                       {"properties",
                        {{"story_so_far", typed("string")},
                         {"open_threads", {{"type", "array"}, {"items", typed("string")}}},
                         {"confirmed_payoffs", {{"type", "array"}, {"items", typed("string")}}}}}};
    return Json{{"type", "object"},
                {"required", Json::array({"current_window_summary", "updated_rolling_summary"})},
                {"properties", {{"current_window_summary", current}, {"updated_rolling_summary", updated}}}};
  }();
  return schema;
}

Result<Json> summarize_rolling_timeline(const TimelineSummaryInputs& in) {
  const fs::path root = in.work_dir / "timeline-summary";
  QV_TRY(create_folder(root));
  const double window_length = llm_window_seconds();
  const auto& sessions = *in.sessions;
  // A session beyond the end of the strategies list counts as "sliding_window" and is therefore
  // not summarised.
  const auto strategy_of = [&](std::size_t i) -> std::string_view {
    return i < in.strategies->size() ? std::string_view((*in.strategies)[i]) : std::string_view("sliding_window");
  };
  const auto bounds_of = [](const GameSession& session) { return std::pair{session.start_sec, session.end_sec}; };

  // Counts the windows of all rolling sessions up front, so that progress runs over the whole task
  // and not per session. The sum stops at the largest count instead of wrapping round.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (strategy_of(i) != kRollingWindow) continue;
    const auto [start, end] = bounds_of(sessions[i]);
    const std::uint64_t n = window_count(start, end, window_length);
    total = n > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                   : total + n;
  }
  // Keeps the progress fraction from dividing by zero when there are no windows.
  if (total == 0) total = 1;
  std::uint64_t done = 0;
  const auto report = [&](const std::string& message) {
    const double fraction =
        kProgressStart + kProgressSpan * static_cast<double>(done) / static_cast<double>(total);
    return report_stage_progress(*in.progress, fraction, message);
  };

  Json entries = Json::array();
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const GameSession& session = sessions[i];
    const auto [start, end] = bounds_of(session);
    if (strategy_of(i) != kRollingWindow) {
      // Skipped sessions still get an entry, which keeps the entries in step with the session
      // list.
      entries.push_back(session_entry(i, strategy_of(i), start, end, Json::array(), Json::object()));
      continue;
    }
    const std::string game_name = string_value(session.game_name).value_or("generic");
    const std::string guidance = resolve_session_guidance(session).highlight;
    const fs::path folder = root / numbered_id("session-", i + 1);
    QV_TRY(create_folder(folder));

    // The windows' bounds; a start so large that adding the window changes
    // nothing ends in one window.
    std::vector<std::pair<double, double>> bounds;
    // Each window starts exactly where the one before ended. For 0 to 250 s with a 120 s window
    // the bounds are 0-120, 120-240 and 240-250. A session whose end is not after its start gets
    // no window and no request.
    for (double s = start; end > s;) {
      const double e = s + window_length > s ? std::min(s + window_length, end) : end;
      bounds.emplace_back(s, e);
      s = e;
    }
    // The frames of the next windows are chosen (their thumbnails decoded) and
    // their images made while this window's request is out; ended (waited
    // for) when their own window is asked or the session ends.
    std::map<std::size_t, std::unique_ptr<FrameImagePrefetch>> ahead;
    // The frame budget is read here, on the calling thread, and handed over by value together with
    // the window's range. The frames are held by reference and must outlive the prefetch. An index
    // past the last window or already under way is ignored, so overlapping calls from successive
    // windows start each one once.
    const auto prefetch = [&, budget = llm_frame_budget()](std::size_t index) {
      if (index >= bounds.size() || ahead.contains(index)) return;
      ahead.emplace(index, std::make_unique<FrameImagePrefetch>([&frames = *in.frames, range = bounds[index], budget] {
                      return select_window_frames(frames, range.first, range.second, budget);
                    }));
    };

    Json rolling = initial_rolling_summary();
    std::vector<Json> windows;
    for (std::size_t index = 0; index < bounds.size(); ++index) {
      // Cancellation is noticed between windows, not during a request. Answers already written
      // stay on disk for the next run.
      if (in.is_cancelled && in.is_cancelled()) return fail("cancelled");
      const std::size_t n = index + 1;
      const auto [s, e] = bounds[index];
      QV_TRY(report("Summarizing gameplay timeline session " + std::to_string(i + 1) + " window " +
                    std::to_string(n) + " (" + std::to_string(done + 1) + "/" + std::to_string(total) + ")"));
      const fs::path file = folder / (numbered_id("window-", n) + ".json");
      // A stored answer skips both the request and the prefetching, but still passes through the
      // state updates below, as the next request depends on them.
      std::optional<Json> answer = read_json_if_present(file);
      if (!answer) {
        ahead.erase(index);  // this window's images are ready
        for (std::size_t k = 1; k <= kWindowsAhead; ++k) prefetch(index + k);
        const WindowRequest request{i + 1, n, s, e, game_name, guidance};
        // The answer is written before it is used, so a later failure or cancellation does not
        // cost this request again. If the write fails, the run ends.
        QV_TRY_ASSIGN(Json fresh, request_window(in, request, rolling, windows));
        QV_TRY(write_stage_json(file, fresh));
        answer = std::move(fresh);
      }
      // The file holds the model's answer as it came; the bounds are filled in only in this copy,
      // again on each run.
      windows.push_back(window_summary_of(*answer, s, e));
      if (answer->is_object()) {
        const auto updated = answer->find("updated_rolling_summary");
        // An answer without an updated summary leaves the previous one in force, so the story
        // carries on across the gap.
        if (updated != answer->end()) rolling = *updated;
      }
      // Windows read from disk count too, which matches the total computed above.
      ++done;
      QV_TRY(report("Summarized gameplay timeline windows " + std::to_string(done) + "/" + std::to_string(total)));
    }
    // The state is moved out because it ends with the session; the next session starts from a
    // blank story.
    entries.push_back(session_entry(i, kRollingWindow, start, end, Json(std::move(windows)), std::move(rolling)));
  }
  return Json{{"schema_version", kTimelineSummarySchema}, {"sessions", std::move(entries)}};
}

}  // namespace qv::smart_clip
