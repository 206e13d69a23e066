// Handlers of the web UI's session-log commands; the bodies are in logger.
#include <cstdint>
#include <string>

#include "commands/command_rows.h"
#include "log_commands.h"
#include "logger.h"
#include "task_store/app_folders.h"

namespace qv {

// ClientLogRequest as a command request record: object form, or an array of
// exactly [level, source, message, detail].
const json::RecordSpec& record_spec(std::type_identity<ClientLogRequest>) {
  // The entries stand in the same order as the array form's positions, so moving one changes which
  // position fills which member.
  static constexpr json::FieldSpec kFields[] = {
      json::field<&ClientLogRequest::level>("level", json::Presence::optional),
      json::field<&ClientLogRequest::source>("source", json::Presence::optional),
      json::field<&ClientLogRequest::message>("message", json::Presence::required),
      json::field<&ClientLogRequest::detail>("detail", json::Presence::optional),
  };
  static constexpr json::RecordSpec kSpec{"ClientLogRequest", kFields, /*writable=*/false};
  return kSpec;
}

}  // namespace qv

namespace qv::app {
namespace {

// Only reported in the log line below; what gets deleted is decided by kRetention in logger.cpp,
// so a new period has to be set in both places.
constexpr int kLogRetentionDays = 30;

Answer handle_log_client_event(CallContext&, Under<"request", ClientLogRequest> request) {
  log_client_event(request);
  return null_answer();
}

Answer handle_cleanup_old_client_logs(CallContext& c) {
  // Finding the folder and deleting both happen inside the blocking job. If app_data_dir fails,
  // QV_TRY_ASSIGN makes its error the job's result, so either failure arrives in `deleted`.
  Result<std::uint64_t> deleted = c.run_blocking([]() -> Result<std::uint64_t> {
    QV_TRY_ASSIGN(auto folder, app_data_dir());
    return cleanup_old_client_logs(folder);
  });
  if (!deleted) return fail(deleted.error());
  write_log(log_level::info, log_target::logger,
            "cleanup_old_client_logs deleted=" + std::to_string(*deleted) +
                " retention_days=" + std::to_string(kLogRetentionDays));
  // The bare decimal digits are already a valid JSON number, so 3 deleted files answer as 3
  // without quotes.
  return JsonText{std::to_string(*deleted)};
}

}  // namespace

std::span<const CommandRow> log_commands() {
  // Static, because the returned span only points at these rows.
  static const CommandRow rows[] = {
      sync_command<handle_log_client_event>("log_client_event", answers_value<std::nullptr_t>()),
      async_command<handle_cleanup_old_client_logs>("cleanup_old_client_logs", "Log cleanup worker failed: ",
                                                    answers_value<std::uint64_t>()),
  };
  return rows;
}

}  // namespace qv::app
