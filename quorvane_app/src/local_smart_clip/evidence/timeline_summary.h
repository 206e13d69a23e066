// The rolling timeline summary: the body of the smart-clip step
// "timeline_summary". Every session whose strategy is "rolling_window" is
// walked in consecutive windows of the model's window length; one request per
// window asks for that window's summary and the updated story so far, which
// the next window's request carries. Each answer is kept as
// timeline-summary/session-NNN/window-MMM.json and reused as it stands on a
// rerun, so only the missing windows cost a request.
//
// Not here: timeline-summary.json itself (the step runner writes it) and the
// decision whether the step runs (the orchestrator's).
//
// Thread rules: runs on the task's pipeline thread with its language-model
// settings installed; one request at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/game/game_session.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr std::string_view kTimelineSummaryFile = "timeline-summary.json";
inline constexpr std::string_view kTimelineSummarySchema = "local-rolling-v1";

struct TimelineSummaryInputs {
  std::string endpoint;
  std::filesystem::path work_dir;
  const std::vector<AnalysisFrame>* frames = nullptr;
  const Json* transcript = nullptr;
  const std::vector<GameSession>* sessions = nullptr;
  const std::vector<std::string>* strategies = nullptr;  // may be shorter than the sessions
  const ProgressReporter* progress = nullptr;
  std::function<bool()> is_cancelled;  // empty: never
  const LlmRequestServices* services = &default_llm_request_services();
};

// {"schema_version": "local-rolling-v1", "sessions": []}: the document when no
// session is summarised.
[[nodiscard]] Json empty_timeline_summary();
// The answer schema of one window request.
[[nodiscard]] const Json& rolling_window_schema();

// {schema_version, sessions: one entry per session}. Errors: the folder's OS
// text, "cancelled", the progress report's text, the frame parts', the
// request's or the window file's text.
[[nodiscard]] Result<Json> summarize_rolling_timeline(const TimelineSummaryInputs& inputs);

}  // namespace qv::smart_clip
