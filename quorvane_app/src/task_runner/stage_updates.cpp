/*
 * Carries a stage change of a task to the log, the store, telemetry and the pages, in that order.
 * update_task_stage first refuses a stopped task, and a failed store update or save ends it before
 * telemetry or the event. The event, token and config helpers also serve the code that finishes a
 * run, so both build them by the same rules.
 */
#include "task_runner/stage_updates.h"

#include <cstdio>

#include "task_store/config_values.h"
#include "commands/app_events.h"
#include "logger.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// Used for the log text and for comparing progress: 0.5001 and 0.5004 both give "0.500", so a step
// that small adds no log line.
std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    json::write_string(w, *text);
  } else {
    json::write_null(w);
  }
}

// Whether a stage update changed anything the log should show.
bool stage_changed(const std::optional<ClipTask>& stored, std::string_view status, double progress,
                   std::string_view message, const std::optional<std::string>& server_job_id) {
  if (!stored) return true;
  // An absent or blank new id is not a change. A stored task without an id differs from any given
  // one.
  const bool job_changed = server_job_id && !is_blank(*server_job_id) && stored->serverJobId != *server_job_id;
  return stored->status != status || three_decimals(stored->progress) != three_decimals(progress) ||
         stored->message != message || job_changed;
}

}  // namespace

std::string task_progress_json(std::string_view local_id, std::string_view status, double progress,
                               std::string_view message, const std::optional<std::string>& server_job_id,
                               const std::optional<std::string>& error) {
  // All six keys are always written, with null for an absent job id or error. The punctuation is
  // laid down by hand, while the values go through the writer, which does the escaping.
  std::string out;
  json::Writer w{out};
  out += R"({"localId":)";
  json::write_string(w, local_id);
  out += R"(,"status":)";
  json::write_string(w, status);
  out += R"(,"progress":)";
  json::write_f64(w, progress);
  out += R"(,"message":)";
  json::write_string(w, message);
  out += R"(,"serverJobId":)";
  write_optional_text(w, server_job_id);
  out += R"(,"error":)";
  write_optional_text(w, error);
  out += '}';
  return out;
}

void emit_task_progress(AppHandle& app, std::string_view local_id, std::string_view status, double progress,
                        std::string_view message, const std::optional<std::string>& server_job_id,
                        const std::optional<std::string>& error) {
  app.events().emit(kTaskProgressEvent,
                    JsonText{task_progress_json(local_id, status, progress, message, server_job_id, error)});
}

std::optional<std::string> telemetry_access_token(const TaskServices& services, const AppConfig& config) {
  // Every condition is tested before the request, so no token is asked for when analytics is off
  // or the user is blank or anonymous.
  if (!config.usageAnalytics) return std::nullopt;
  const std::string_view user = trim_unicode_white_space(config.userId);
  if (user.empty() || config.userId == "anonymous") return std::nullopt;
  if (!services.access_tokens) return std::nullopt;
  return services.access_tokens->request_access_token();
}

Result<void> update_task_stage(const TaskStageReporter& reporter, std::string_view status, double progress,
                               std::string_view message, const std::optional<std::string>& server_job_id) {
  const std::string& id = reporter.local_id;
  if (was_task_aborted(id) || is_task_cancelled(id)) return fail(std::string(kCancelled));
  TaskStore& store = *reporter.store;

  // Must read the store before the update below; afterwards the stored task would equal the new
  // values and nothing would be logged.
  if (stage_changed(store.find_task(id), status, progress, message, server_job_id)) {
    std::string line = "local_id=" + id;
    if (server_job_id && !is_blank(*server_job_id)) line += " job_id=" + *server_job_id;
    line += " status=" + std::string(status) + " progress=" + three_decimals(progress) +
            " message=" + std::string(message);
    write_log(log_level::info, log_target::task_stage, line);
  }

  bool stored = false;
  bool progress_only = true;  // the status and the job stay: a held save may do
  QV_TRY(store.update_data([&](StoreData& data) {
    for (ClipTask& task : data.tasks) {
      if (task.localId != id) continue;
      // "failed" is sticky: a late "running" from a worker cannot revive a task that a stop has
      // marked failed. Only updatedAt moves then.
      if (task.status != "failed" || status == "failed") {
        // Has to be worked out before the fields are overwritten. Going from "running" at 0.2 to
        // "running" at 0.3 with the same job is progress only; going from "queued" to "running" is
        // not and takes the full save.
        progress_only = task.status == status && (!server_job_id || task.serverJobId == *server_job_id);
        task.status = status;
        task.progress = progress;
        task.message = message;
        if (server_job_id) task.serverJobId = *server_job_id;
      }
      task.updatedAt = unix_time_seconds_string();
      stored = true;
      return;
    }
  }));
  // An id the store does not know changes nothing and saves nothing, though the event below is
  // still sent.
  if (stored) QV_TRY(progress_only ? store.save_progress_state() : store.save_state_file());

  // Read again after the update, so telemetry gets the task as it is now stored.
  if (std::optional<ClipTask> task = store.find_task(id); task && reporter.services->telemetry) {
    const AppConfig config = task_run_config(store.config_snapshot(), *task);
    reporter.services->telemetry->send_task_stage_event(config, *task, message, status,
                                                        telemetry_access_token(*reporter.services, config));
  }
  emit_task_progress(*reporter.app, id, status, progress, message, server_job_id, std::nullopt);
  return {};
}

// Lays the task's own user, server, strategy and mode over the stored settings, or over the
// defaults when none are stored, so later changes to those settings do not alter them for this
// task.
AppConfig task_run_config(const std::optional<AppConfig>& stored, const ClipTask& task) {
  AppConfig config = stored ? *stored : default_app_config();
  config.userId = task.userId;
  config.serverUrl = task.serverUrl;
  config.candidateStrategy = task.candidateStrategy;
  config.recognitionMode = normalize_recognition_mode(task.llmMode);
  // The new id lives only in the returned copy; it is not stored here, so another call with a
  // blank stored id makes a different one.
  if (is_blank(config.installId)) config.installId = platform::uuid_v4();
  return config;
}

}  // namespace qv::app
