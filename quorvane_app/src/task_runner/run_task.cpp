/*
 * Takes one task from its first checks through the analysis to a stored completion, and supplies
 * the texts and telemetry for runs that fail. The work folder and the "running" stage come before
 * the analysis, and the outcome is stored before artifacts are cleaned or anyone is told of it.
 * Cancellation is read in two ways: by task id around the analysis, and through the run's own flag
 * when the completion is recorded. A failure is only returned from here; storing it is left to the
 * caller, who can use the log and message helpers further down.
 */
#include "task_runner/run_task.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "commands/app_events.h"
#include "logger.h"
#include "quorvane/platform/disk_space.h"
#include "quorvane/text.h"
#include "task_runner/stage_updates.h"
#include "task_store/app_folders.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The candidate strategy and production preferences come from the task, the model and provider
// settings from the config. That includes the recognition mode: task.llmMode is not read here, and
// task_run_config is what puts it into a config.
LocalAnalysisRequest analysis_request(const TaskRunContext& context, const AppConfig& config, const ClipTask& task,
                                      const fs::path& work_dir, const CancelFlag& cancel, bool reanalyze) {
  LocalAnalysisRequest r;
  r.source_video_path = fs::path(task.sourceVideoPath);
  r.work_dir = work_dir;
  r.local_id = task.localId;
  r.whisper_model = config.whisperModel;
  r.recognition_mode = config.recognitionMode;
  r.provider_base_url = config.providerBaseUrl;
  r.provider_api_key = config.providerApiKey;
  r.provider_model = config.providerModel;
  r.provider_context_tokens = config.providerContextTokens;
  r.cloud = TarnelCloudCredentials{
      .llmBaseUrl = config.tarnelCloudLlmBaseUrl,
      .llmApiKey = config.tarnelCloudLlmApiKey,
      .llmModel = config.tarnelCloudLlmModel,
      .llmContextTokens = config.tarnelCloudLlmContextTokens,
      .llmTimeoutSeconds = config.tarnelCloudLlmTimeoutSeconds,
      .llmRetryCount = config.tarnelCloudLlmRetryCount,
      .asrBaseUrl = config.tarnelCloudAsrBaseUrl,
      .asrApiKey = config.tarnelCloudAsrApiKey,
      .asrModel = config.tarnelCloudAsrModel,
      .asrTimeoutSeconds = config.tarnelCloudAsrTimeoutSeconds,
      .asrRetryCount = config.tarnelCloudAsrRetryCount,
      .candidateMaxPerHour = config.tarnelCloudCandidateMaxPerHour,
  };
  r.local_candidate_max_per_hour = config.localCandidateMaxPerHour;
  r.enable_hardware_decode = config.enableHardwareDecode;
  r.candidate_strategy = task.candidateStrategy;
  r.production_preferences = task.productionPreferences;
  r.reanalyze = reanalyze;
  r.cancel = cancel;
  // Built from the same parts as the reporter in run_local_task, so stages reported during the
  // analysis concern the same stored task.
  r.reporter = TaskStageReporter{context.app, context.store, context.services, task.localId};
  return r;
}

// Unsupported content is still a completed task, not a failure; only its message differs. The
// outcome's own message is ignored for every other analysis status.
std::string completion_text(const LocalAnalysisOutcome& outcome) {
  if (outcome.analysis_status != "unsupported_content") return "Task complete";
  return outcome.message.value_or("Unsupported content");
}

// Only kept_stop_record makes run_local_task return early. no_task means that no stored task had
// the id, so nothing was changed or saved.
enum class Recorded { completed, kept_stop_record, no_task };

// Stores the completion unless a stop already recorded the task: a run that
// ends well just after an abort must not turn the abort's "failed" into
// "completed". The stop's cancel flag is set before it writes, so testing it
// under the data lock sees every such record.
Result<Recorded> record_completion(TaskStore& store, const ClipTask& task, const LocalAnalysisOutcome& outcome,
                                   const std::string& message, const CancelFlag& cancel) {
  Recorded recorded = Recorded::no_task;
  QV_TRY(store.update_data([&](StoreData& data) {
    for (ClipTask& t : data.tasks) {
      if (t.localId != task.localId) continue;
      // Both conditions must hold to keep the record. A "failed" without the cancel flag is
      // replaced by the completion, and so is any other status while the flag is set.
      if (cancel->load() && t.status == "failed") {
        recorded = Recorded::kept_stop_record;
        return;
      }
      t.status = "completed";
      t.progress = 1.0;
      t.message = message;
      // Replaces the stored job id even when the outcome has none, unlike a stage update, which
      // leaves the old id in place when it is given none.
      t.serverJobId = outcome.upstream_job_id;
      t.manifestPath = path_to_record_text(outcome.manifest_path);
      t.highlightScriptPath = path_to_record_text(outcome.highlight_script_path);
      t.editingScriptPath = path_to_record_text(outcome.editing_script_path);
      t.videoSpecPath = path_to_record_text(outcome.video_spec_path);
      // A task that failed earlier and now succeeds must not keep showing its old error.
      t.error.reset();
      t.updatedAt = unix_time_seconds_string();
      recorded = Recorded::completed;
      return;
    }
  }));
  // The state file is written only when the record changed, and after update_data has returned. A
  // failed save fails the run, so no completion is announced for it.
  if (recorded == Recorded::completed) QV_TRY(store.save_state_file());
  return recorded;
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

// The ready flags are looked up on disk at the moment of logging, not taken from the outcome: a
// path that was reported but has no file behind it logs false.
void log_completion(const ClipTask& task, const LocalAnalysisOutcome& outcome, const std::string& message,
                    bool reanalyze, std::chrono::steady_clock::time_point started) {
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  write_log(log_level::info, log_target::task,
            "local task completed local_id=" + task.localId +
                " upstream_job_id=" + outcome.upstream_job_id.value_or("") + " reanalyze=" + yes_no(reanalyze) +
                " analysis_status=" + outcome.analysis_status + " elapsed_ms=" + std::to_string(elapsed_ms) +
                " message=" + message + " manifest_ready=" + yes_no(names_regular_file(outcome.manifest_path)) +
                " highlight_ready=" + yes_no(names_regular_file(outcome.highlight_script_path)) +
                " editing_ready=" + yes_no(names_regular_file(outcome.editing_script_path)) +
                " video_spec_ready=" + yes_no(names_regular_file(outcome.video_spec_path)));
}

// Serves both as the text added to an error and as the marker by which says_disk_full recognises
// that error later, so the two uses must keep sharing this constant.
constexpr std::string_view kLowDiskNote = " (the disk is nearly full: ";

// The failure text, with the free space beside the task folder when so little
// is left that the failing step most likely ran out of it: the media core's
// codes do not tell a full disk from another write failure.
std::string with_low_disk_note(std::string error, const fs::path& work_dir) {
  const std::optional<std::uint64_t> free_bytes = platform::available_disk_bytes(work_dir);
  // The error stays as it is when the free space is unknown, when at least kLowDiskBytes is left,
  // or when the text already reports a full disk.
  if (!free_bytes || *free_bytes >= kLowDiskBytes || platform::is_disk_full_error(error)) return error;
  // The shift by 20 turns bytes into whole binary megabytes, rounded down: 52428800 bytes give "50
  // MB free", and anything under 1048576 gives "0 MB free".
  return error + std::string(kLowDiskNote) + std::to_string(*free_bytes >> 20) + " MB free)";
}

// Three wordings count as a full disk: the system's own, SQLite's message, and the note that
// with_low_disk_note adds to failures that do not name the cause themselves.
bool says_disk_full(std::string_view error) {
  return platform::is_disk_full_error(error) || error.find("database or disk is full") != std::string_view::npos ||
         error.find(kLowDiskNote) != std::string_view::npos;
}

// A blank id counts as absent, but an id that is not blank is returned untrimmed.
std::string job_text(const std::optional<ClipTask>& task) {
  if (task && task->serverJobId && !trim_unicode_white_space(*task->serverJobId).empty()) return *task->serverJobId;
  return "<none>";
}

}  // namespace

bool names_regular_file(const fs::path& path) {
  // The overload with an error code does not throw on file system errors, so a missing file or an
  // unreadable folder simply answers false.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<void> run_local_task(const TaskRunContext& context, const AppConfig& config, const ClipTask& task,
                            const fs::path& work_dir, const CancelFlag& cancel, bool reanalyze) {
  const auto started = std::chrono::steady_clock::now();
  // Checked before the work folder is created, so a task whose video is gone leaves no new folder
  // behind.
  if (!names_regular_file(fs::path(task.sourceVideoPath))) return fail(std::string(kSourceVideoNotFound));
  // A link planted in place of the task folder must not lead the analysis outside.
  QV_TRY(create_app_folder(work_dir));
  if (is_task_cancelled(task.localId)) return fail(std::string(kCancelled));

  const TaskStageReporter reporter{context.app, context.store, context.services, task.localId};
  QV_TRY(update_task_stage(reporter, "running", 0.0,
                           reanalyze ? "Starting local reanalysis" : "Starting local analysis"));

  const TaskServices& services = *context.services;
  Result<LocalAnalysisOutcome> outcome =
      services.analysis->run_local_analysis(analysis_request(context, config, task, work_dir, cancel, reanalyze));
  if (!outcome) {
    // A stop usually surfaces as some analysis error, so the task's cancel state is asked instead
    // of the error text being read. The original error is dropped and callers see only kCancelled.
    // On success this is not asked; record_completion settles that case under the data lock.
    if (is_task_cancelled(task.localId)) {
      if (services.model_servers) services.model_servers->stop_local_ai_runtimes();
      return fail(std::string(kCancelled));
    }
    return fail(with_low_disk_note(std::move(outcome).error(), work_dir));
  }

  const std::string message = completion_text(*outcome);
  QV_TRY_ASSIGN(Recorded recorded, record_completion(*context.store, task, *outcome, message, cancel));
  // Returning here also skips the cleanup, so the reanalysis artifacts of a stopped run stay in
  // the work folder, and no cover prewarm starts.
  if (recorded == Recorded::kept_stop_record) return {};
  // After the record: a crash before it still finds every step to resume from.
  if (auto cleaned = services.analysis->remove_reanalysis_artifacts(work_dir); !cleaned) {
    write_log(log_level::warn, log_target::task,
              "failed to clean completed local pipeline artifacts local_id=" + task.localId + ": " + cleaned.error());
  }

  log_completion(task, *outcome, message, reanalyze, started);
  send_task_finished_telemetry(context, task.localId, true);
  emit_task_progress(*context.app, task.localId, "completed", 1.0, message, outcome->upstream_job_id, std::nullopt);
  // An optional hook, called last so that it works on a task already recorded and announced as
  // completed.
  if (services.start_cover_prewarm) {
    services.start_cover_prewarm(CoverPrewarmPaths{fs::path(task.sourceVideoPath), work_dir, outcome->manifest_path,
                                                   outcome->highlight_script_path, outcome->editing_script_path});
  }
  return {};
}

Result<void> run_task_job(const TaskRunContext& context, const AppConfig& config, const ClipTask& task,
                          const fs::path& work_dir, const CancelFlag& cancel) {
  return run_local_task(context, config, task, work_dir, cancel, false);
}

std::string log_task_failure_line(const TaskStore& store, std::string_view local_id) {
  return "local_id=" + std::string(local_id) + " job_id=" + job_text(store.find_task(local_id));
}

void log_task_failure_summary(const TaskStore& store, std::string_view local_id) {
  // Read afresh from the store, so the line shows the last stage that was recorded, not the copy
  // of the task the run started with.
  const std::optional<ClipTask> task = store.find_task(local_id);
  if (!task) {
    write_log(log_level::warn, log_target::task, "local task failed summary unavailable local_id=" + std::string(local_id));
    return;
  }
  char progress[64];
  std::snprintf(progress, sizeof progress, "%.3f", task->progress);
  write_log(log_level::warn, log_target::task,
            "local task failed summary local_id=" + std::string(local_id) + " job_id=" + job_text(task) +
                " status=" + task->status + " progress=" + progress + " message=" + task->message);
}

namespace {

// Plain ASCII ranges, independent of the locale. Bytes of a multi-byte UTF-8 character are not
// counted as alphanumeric, so such a character ends a number.
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `number` standing on its own in `text`: a status or a port, not digits
// inside a task id or a path ("…283503a").
bool has_number(std::string_view text, std::string_view number) {
  // The search goes on after a rejected hit. In "task 15030 status 503" the first hit lies between
  // the digits 1 and 0 and is refused, and the second stands alone and answers true.
  for (std::size_t at = text.find(number); at != std::string_view::npos; at = text.find(number, at + 1)) {
    const std::size_t end = at + number.size();
    if ((at == 0 || !is_alnum(text[at - 1])) && (end == text.size() || !is_alnum(text[end]))) return true;
  }
  return false;
}

}  // namespace

std::string user_facing_task_error(std::string_view error) {
  static constexpr std::array<std::string_view, 4> kServiceFragments = {
      "smart-clips/run", "service unavailable", "connection refused", "connect error"};
  // Tested first, so an error that mentions both a full disk and the service gets the disk advice.
  if (says_disk_full(error)) return std::string(kDiskFullHelp) + std::string(error);
  // Only this copy is lowered for matching; the user sees the error in its original case.
  std::string lower(error);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Matched as whole numbers: "http 503" counts, "port 18695" does not. Either number makes the
  // first pass of the loop return.
  const bool service_number = has_number(lower, "503") || has_number(lower, "8695");
  for (std::string_view fragment : kServiceFragments) {
    if (service_number || lower.find(fragment) != std::string::npos) {
      return "The server cannot reach the smart-clip analysis service (default http://127.0.0.1:8695)."
             "Start smart-clip and its dependencies (llm-runtime, media-processing, etc.) on the machine "
             "running Quorvane Server,then choose Resume task.Details: " +
             std::string(error);
    }
  }
  return std::string(error);
}

void send_task_finished_telemetry(const TaskRunContext& context, std::string_view local_id, bool success) {
  const TaskServices& services = *context.services;
  if (!services.telemetry) return;
  const std::optional<ClipTask> task = context.store->find_task(local_id);
  if (!task) return;
  // The config is built anew from the stored settings and the task, so the event carries the
  // task's own user and server. A missing access token does not hold the event back.
  const AppConfig config = task_run_config(context.store->config_snapshot(), *task);
  services.telemetry->send_task_finished_event(config, *task, success, telemetry_access_token(services, config));
}

// Unfinished statuses count as well as "failed". The comparison is exact, and "completed" or an
// unknown status answers false.
bool is_resumable_status(std::string_view status) {
  static constexpr std::array<std::string_view, 7> kResumable = {
      "failed", "queued", "running", "uploading", "interrupted", "transcoding", "downloading"};
  for (std::string_view s : kResumable) {
    if (s == status) return true;
  }
  return false;
}

}  // namespace qv::app
