/*
 * Runs the analysis of one video from its gameplay scenes to finished clip items. Game detection,
 * timeline summary, candidates, event timelines and highlight script follow one another, each fed
 * with what the earlier ones gave, and the first error ends the run. The model and candidate steps
 * go through step runners that get the progress store, a fingerprint of the request and the step's
 * output file. The timeline summary, event timeline and script are first looked for in the work
 * folder, so a run can pick up where another left off. The stages share the request, the store and
 * one progress reporter.
 */
#include "local_smart_clip/smart_clip_pipeline.h"

#include <cmath>

#include <algorithm>
#include <system_error>

#include "local_analysis/pipeline_input.h"
#include "local_progress_store/local_progress_store.h"
#include "local_smart_clip/base/frame_memo.h"
#include "local_smart_clip/base/grey_thumbnail.h"
#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/orderings.h"
#include "local_smart_clip/base/stage_files.h"
#include "local_smart_clip/clips/single_clip_understanding.h"
#include "local_smart_clip/events/event_timeline_stage.h"
#include "local_smart_clip/evidence/candidate_audio_evidence.h"
#include "local_smart_clip/evidence/highlight_candidates.h"
#include "local_smart_clip/evidence/timeline_summary.h"
#include "local_smart_clip/game/game_profile.h"
#include "local_smart_clip/game/game_sessions.h"
#include "local_smart_clip/game/session_game_detection.h"
#include "local_smart_clip/requests/highlight_batch_request.h"
#include "local_smart_clip/scripts/highlight_script_stage.h"
#include "quorvane/text.h"

namespace qv::smart_clip {

using app::LocalProgressStore;

// Collects the values that identify a run's results. The key, time-out, retries and parallelism
// are left out, so changing them keeps the fingerprint. Adding or renaming a member here changes
// it for every request.
Json smart_clip_fingerprint_input(const SmartClipRequest& request) {
  Json in = Json::object();
  // A path that is not UTF-8 enters as its lossy rendering.
  in["source"] = utf8_lossy(request.source_video.native());
  // JSON has no NaN or infinity, so a duration that is not finite enters as null.
  in["duration"] = std::isfinite(request.duration_sec) ? Json(request.duration_sec) : Json();
  in["candidate_strategy"] = request.candidate_strategy;
  // A request without a model gets the same fingerprint as one that names the default model.
  in["model"] = request.model_id ? *request.model_id : std::string(kDefaultLlmModelId);
  in["context_tokens"] = request.context_tokens ? Json(*request.context_tokens) : Json();
  in["candidate_max_per_hour"] = request.candidate_max_per_hour;
  in["transcript"] = request.transcript;
  // Only the number of frames enters, not their content.
  in["frame_count"] = request.frames.size();
  // The two policy versions let a change of the detection or selection rules give a new
  // fingerprint although the request is the same.
  in["game_detection_policy_version"] = kGameDetectionPolicyVersion;
  in["candidate_selection_policy_version"] = kCandidateSelectionPolicyVersion;
  return in;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClassificationsFile = "game-scene-classifications.json";
constexpr std::string_view kSessionDetectionsFile = "session-game-detections.json";
constexpr std::string_view kGameDetectionFile = "game-detection.json";
// highlight_script looks for this name before it runs the step, so renaming the file makes
// existing work folders go through the step again.
constexpr std::string_view kHighlightScriptFile = "highlight-script.stage.json";

// The run's settings as the requests read them: the time-out held to
// 10..7200 s, at most 10 retries, the work folder's name as the task id.
LlmRequestSettings run_settings(const SmartClipRequest& r) {
  LlmRequestSettings settings;
  settings.api_key = r.api_key;
  settings.model_id = r.model_id;
  const std::string task = r.work_dir.filename().native();
  // A folder name that is not valid UTF-8 leaves the task id unset instead of being converted.
  if (is_valid_utf8(task)) settings.task_id = task;
  settings.context_tokens = r.context_tokens;
  // A time-out of 5 becomes 10 and one of 9000 becomes 7200.
  settings.timeout_secs = std::clamp<std::uint64_t>(r.timeout_secs, 10, 7200);
  // The minimum is taken in 64 bits before the cast; casting first would wrap 4294967297 to 1.
  settings.retries = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.retries, 10));
  return settings;
}

// Decides whether a stored stage file can be used. A missing document, a non-object or a member of
// another type all give false, while an empty array is enough for true.
bool has_array_member(const std::optional<Json>& value, std::string_view key) {
  if (!value || !value->is_object()) return false;
  const auto it = value->find(key);
  return it != value->end() && it->is_array();
}

std::string outcome_game_name(const Json& summary) {
  // For a non-object both iterators are end(), so the checks below fail at once and the fallback
  // name is used.
  const auto it = summary.is_object() ? summary.find("game_name") : summary.end();
  // A blank name counts as missing; any other is returned as stored, without trimming.
  if (it != summary.end() && it->is_string() && !trim_unicode_white_space(it->get_ref<const std::string&>()).empty()) {
    return it->get<std::string>();
  }
  return "generic";
}

// Holds the state shared by the stages of one run. It keeps a reference to the request, which must
// outlive it, and the progress callback captures this, so a copied or moved Run would report
// through the old object.
class Run {
 public:
  Run(const SmartClipRequest& request, LocalProgressStore store, std::string fingerprint)
      : r_(request), store_(std::move(store)), fingerprint_(std::move(fingerprint)) {
    // Adapts the stages' reporter to the request's callback, dropping the stage name. Without a
    // callback each report succeeds; an error from the callback goes back to the stage that
    // reported.
    stage_progress_.update = [this](std::string_view, double fraction, std::string_view message) {
      return r_.progress ? r_.progress(fraction, message) : Result<void>{};
    };
  }

  Result<app::SmartClipOutcome> operator()() {
    const std::string label = r_.llm_label.value_or("Gemma");
    // The stages start at rising fractions: 0.36, 0.57, 0.59, 0.76 and 0.9. A stage added between
    // two of them needs a value between theirs for the progress not to jump back.
    QV_TRY(report_stage_progress(stage_progress_, 0.36, "Identifying detected game sessions with " + label));
    QV_TRY(write_stage_json(path(kClassificationsFile), Json(r_.game_scene.classifications)));

    std::vector<Json> scene_sessions = collect_scene_sessions(Json(r_.game_scene.sessions), r_.duration_sec);
    sort_by_start_sec(scene_sessions);
    // Detection and merge_game_sessions both receive this sorted list without overlaps, so it must
    // not change between the two calls.
    scene_sessions = remove_session_overlaps(scene_sessions);

    QV_TRY_ASSIGN(std::vector<Json> detections, detect_games(scene_sessions));
    for (auto& detection : detections) {
      // Each detection is moved out and its loaded form put back in the same place, which keeps
      // the list's order for the merge.
      QV_TRY_ASSIGN(detection, load_game_profile(std::move(detection), r_.game_config_root));
    }
    GameSessionsOutcome games =
        merge_game_sessions(scene_sessions, detections, r_.duration_sec, r_.game_scene.backend);
    QV_TRY(write_stage_json(path(kGameDetectionFile), games.summary));
    // The summary is computed right here and not through a step runner, so its file is handed to
    // the store afterwards and has to be written first.
    QV_TRY(app::adopt_existing_step_outputs(store_, "game_detection", fingerprint_, {path(kGameDetectionFile)}));

    app::SmartClipOutcome outcome;
    outcome.game_name = outcome_game_name(games.summary);
    // The inputs of later stages point at this vector, so it is const and lives until the run
    // returns.
    const std::vector<GameSession> sessions = std::move(games.sessions);
    outcome.sessions = game_session_values(sessions);
    // With no gameplay seen at all there is nothing to find highlights in: the
    // video is reported as unsupported instead of analysed as a game. Gameplay
    // that only falls short of a whole session (a recording under a minute)
    // is analysed with the generic fallback session, as game-detection.json says.
    if (scene_sessions.empty() && r_.game_scene.sessions.empty()) return unsupported(std::move(outcome), sessions);

    const std::vector<std::string> strategies = collect_session_strategies(sessions, r_.candidate_strategy);
    std::optional<ThumbnailWarmUp> warm_up;
    // The highlight candidates read every frame's thumbnail: the frames the
    // timeline summary does not reach are decoded while it waits on its
    // requests.
    if (has_rolling_window_session(strategies)) warm_up.emplace(r_.frames);
    QV_TRY_ASSIGN(const Json timeline_summary, summarize_timeline(sessions, strategies));
    // Ends the warm-up before the candidates are generated. If the summary fails, the early return
    // ends it through the optional's destructor.
    warm_up.reset();
    // A request without a cancel callback cannot be cancelled. The summary and event timeline
    // steps also get the callback and can look at it during their work.
    if (r_.is_cancelled && r_.is_cancelled()) return fail("cancelled");

    QV_TRY(report_stage_progress(stage_progress_, 0.57, "Generating highlight candidates"));
    QV_TRY_ASSIGN(const std::vector<HighlightCandidate> candidates,
                  highlight_candidates(sessions, strategies, timeline_summary));
    // The outcome gets the candidates as JSON values, while the later stages go on with the typed
    // list.
    outcome.candidates = candidate_values(candidates);

    QV_TRY(report_stage_progress(stage_progress_, 0.59, "Localizing candidate event timelines"));
    QV_TRY_ASSIGN(outcome.event_timeline, event_timeline(sessions, candidates));

    QV_TRY(report_stage_progress(stage_progress_, 0.76, "Generating highlight script"));
    QV_TRY_ASSIGN(const Json script, highlight_script(sessions, candidates, outcome.event_timeline, strategies));

    outcome.highlights = build_clip_items(script, sessions, r_.duration_sec);
    const auto raw = script.is_object() ? script.find("raw") : script.end();
    // A script without a "raw" member gives an empty object, so the outcome's raw part is not left
    // null by it.
    outcome.raw = script.is_object() && raw != script.end() ? *raw : Json::object();

    QV_TRY(report_stage_progress(stage_progress_, 0.9, "Building single-clip understanding"));
    outcome.single_clip_understanding = build_single_clip_understanding(
        r_.frames, r_.sampled_frame_count, r_.transcript, sessions, candidates, outcome.highlights);
    // Set only after all stages have succeeded. The other status, "unsupported_content", comes
    // from the early return above, and a failure gives an error instead of an outcome.
    outcome.analysis_status = "completed";
    return outcome;
  }

 private:
  [[nodiscard]] fs::path path(std::string_view name) const { return r_.work_dir / name; }

  Result<std::vector<Json>> detect_games(const std::vector<Json>& scene_sessions) {
    // The inputs borrow the request and the local session list. They are used by a callable passed
    // straight to the step runner, so they must stay alive for the whole call.
    const SessionGameDetectionInputs inputs{.endpoint = r_.llm_endpoint,
                                            .work_dir = r_.work_dir,
                                            .game_config_root = r_.game_config_root,
                                            .frames = &r_.frames,
                                            .sessions = &scene_sessions,
                                            .progress = &stage_progress_,
                                            .services = r_.services};
    return app::run_session_game_detection_step(store_, "session_game_detection", fingerprint_,
                                                {path(kSessionDetectionsFile)},
                                                [&] { return detect_session_games(inputs); });
  }

  // The outcome arrives with its game name and sessions already set. Candidates and highlights are
  // left as they are, and the event timeline becomes a valid empty document that is not written to
  // the work folder.
  Result<app::SmartClipOutcome> unsupported(app::SmartClipOutcome outcome,
                                            const std::vector<GameSession>& sessions) const {
    outcome.analysis_status = "unsupported_content";
    outcome.reason = std::string(kNoGameSessionsReason);
    outcome.event_timeline = Json{{"schema_version", kEventTimelineSchema}, {"candidates", Json::array()}};
    outcome.single_clip_understanding =
        build_single_clip_understanding(r_.frames, r_.sampled_frame_count, r_.transcript, sessions, {}, {});
    return outcome;
  }

  // A stored summary of the current schema is taken as it stands; without a
  // rolling-window session the empty document is used and nothing written.
  Result<Json> summarize_timeline(const std::vector<GameSession>& sessions, const std::vector<std::string>& strategies) {
    const fs::path file = path(kTimelineSummaryFile);
    Json summary = empty_timeline_summary();
    if (has_rolling_window_session(strategies)) {
      std::optional<Json> stored = read_json_if_present(file);
      // A missing version reads as null, which never equals the schema string, so a summary
      // without a version or with another one is made anew.
      if (stored && stored->is_object() &&
          stored->value("schema_version", Json()) == Json(std::string(kTimelineSummarySchema))) {
        summary = std::move(*stored);
      } else {
        const TimelineSummaryInputs inputs{.endpoint = r_.llm_endpoint,
                                           .work_dir = r_.work_dir,
                                           .frames = &r_.frames,
                                           .transcript = &r_.transcript,
                                           .sessions = &sessions,
                                           .strategies = &strategies,
                                           .progress = &stage_progress_,
                                           .is_cancelled = r_.is_cancelled,
                                           .services = r_.services};
        // The step replaces the empty document only on success; an error leaves the function
        // before the file is adopted.
        QV_TRY_ASSIGN(summary, app::run_timeline_summary_step(store_, "timeline_summary", fingerprint_, {file},
                                                              [&] { return summarize_rolling_timeline(inputs); }));
      }
    }
    std::error_code ec;
    // The file is absent when no session has a rolling window and no earlier run left one, so only
    // an existing file is adopted. With the error code overload a failed check counts as absent
    // and does not throw.
    if (fs::is_regular_file(file, ec)) {
      QV_TRY(app::adopt_existing_step_outputs(store_, "timeline_summary", fingerprint_, {file}));
    }
    return summary;
  }

  Result<std::vector<HighlightCandidate>> highlight_candidates(const std::vector<GameSession>& sessions,
                                                 const std::vector<std::string>& strategies,
                                                 const Json& timeline_summary) {
    // The audio path goes in here and again into the evidence callable below, while the
    // transcript, frames and summary are only borrowed for the call.
    const CandidateInputs inputs{.transcript = &r_.transcript,
                                 .audio_path = r_.audio_path,
                                 .frames = &r_.frames,
                                 .sessions = &sessions,
                                 .strategies = &strategies,
                                 .timeline_summary = &timeline_summary,
                                 .max_per_hour = r_.candidate_max_per_hour};
    // Unlike its neighbours this step does not look for its file first but leaves that to the
    // runner. The runner gets three callables: one makes the candidates, one may change them in
    // place to add audio evidence, and one turns a candidate into JSON.
    return app::run_highlight_candidates_step<HighlightCandidate>(
        store_, "highlight_candidates", fingerprint_, {path(kHighlightCandidatesFile)},
        [&] { return generate_highlight_candidates(inputs); },
        [&](std::vector<HighlightCandidate>& candidates) {
          return extract_candidate_audio_evidence(r_.work_dir, r_.audio_path, candidates);
        },
        candidate_json);
  }

  Result<Json> event_timeline(const std::vector<GameSession>& sessions,
                              const std::vector<HighlightCandidate>& candidates) {
    const fs::path file = path(kEventTimelineFile);
    std::optional<Json> timeline = read_json_if_present(file);
    // Only the "candidates" array is checked, so a stored timeline with an empty list is taken as
    // finished.
    if (!has_array_member(timeline, "candidates")) {
      const EventTimelineInputs inputs{.endpoint = r_.llm_endpoint,
                                       .source_video = r_.source_video,
                                       .work_dir = r_.work_dir,
                                       .frames = &r_.frames,
                                       .frames_root = r_.frames_dir,
                                       .transcript = &r_.transcript,
                                       .sessions = &sessions,
                                       .candidates = &candidates,
                                       .parallelism = r_.stage_parallelism,
                                       .progress = &stage_progress_,
                                       .is_cancelled = r_.is_cancelled};
      QV_TRY_ASSIGN(timeline, app::run_event_timeline_step(store_, "event_timeline", fingerprint_, {file},
                                                           [&] { return localize_event_timelines(inputs); }));
    }
    // Runs on both paths, so a timeline read from the folder is made known to the store as well as
    // a new one.
    QV_TRY(app::adopt_existing_step_outputs(store_, "event_timeline", fingerprint_, {file}));
    // The optional holds a value here: either the check above found the array in it or the step
    // has just filled it.
    return std::move(*timeline);
  }

  Result<Json> highlight_script(const std::vector<GameSession>& sessions,
                                const std::vector<HighlightCandidate>& candidates,
                                const Json& event_timeline, const std::vector<std::string>& strategies) {
    const fs::path file = path(kHighlightScriptFile);
    std::optional<Json> script = read_json_if_present(file);
    // Resuming has two levels. A stored script skips the whole stage; without one, the stage can
    // still reuse the answers in its batch files.
    if (!has_array_member(script, "highlights")) {
      // This stage's inputs own their data, so the frames, transcript, sessions and candidates are
      // copied, where the other steps take pointers. The copy is made only when no stored script
      // is found.
      HighlightScriptInputs inputs;
      inputs.endpoint = r_.llm_endpoint;
      inputs.work_dir = r_.work_dir;
      inputs.frames = r_.frames;
      inputs.transcript = r_.transcript;
      inputs.sessions = sessions;
      inputs.candidates = candidates;
      inputs.event_timeline = event_timeline;
      inputs.session_strategies = strategies;
      // Two kinds of strategy go in: the request's own sets the score threshold, while the list
      // above gives each session's batches theirs by position.
      inputs.task_strategy = r_.candidate_strategy;
      inputs.source_duration_sec = r_.duration_sec;
      inputs.parallelism = r_.stage_parallelism;
      inputs.progress = &stage_progress_;
      const LlmRequestServices* services = r_.services;
      // The services pointer is copied into the scorer, which may be called from several worker
      // threads at once when the parallelism is above 1. It is dereferenced for each request, so
      // it must not be null once a batch has to be asked.
      const HighlightBatchScorer scorer = [services](const HighlightBatchRequest& request) {
        return score_highlight_batch(request, *services);
      };
      QV_TRY_ASSIGN(script, app::run_highlight_script_step(store_, "highlight_script", fingerprint_, {file},
                                                           [&] { return generate_highlight_script(inputs, scorer); }));
    }
    // As with the event timeline, the file is adopted whether it was read or just made.
    QV_TRY(app::adopt_existing_step_outputs(store_, "highlight_script", fingerprint_, {file}));
    return std::move(*script);
  }

  const SmartClipRequest& r_;
  LocalProgressStore store_;
  std::string fingerprint_;
  // The stages get this reporter by address, so it has to stay in place for as long as the Run is
  // working.
  ProgressReporter stage_progress_;
};

}  // namespace

Result<app::SmartClipOutcome> run_smart_clip_pipeline(const SmartClipRequest& request) {
  // Restores the caller's settings on every way out, errors included.
  const ScopedLlmSettings settings(run_settings(request));
  // Like the settings above, this is a named local so that it lasts until the function returns; an
  // unnamed temporary would end with its own statement.
  const FrameMemoScope frame_memo;  // the stages show the same frames many times
  const std::string fingerprint = app::fingerprint_hex(smart_clip_fingerprint_input(request));
  // The store is opened inside the work folder, so each folder has its own step records. If it
  // cannot be opened the run ends before the first stage.
  QV_TRY_ASSIGN(LocalProgressStore store, app::open_progress_store(request.work_dir / "smart-clip.sqlite3"));
  // The temporary Run lives until the call has returned, which keeps its captured this valid for
  // every progress report.
  return Run(request, std::move(store), fingerprint)();
}

}  // namespace qv::smart_clip
