// The row of upload_pending_client_logs: the stored configuration (or the
// defaults) and the request, the body on the blocking pool.
#include "diagnostics/diagnostics_commands.h"

#include "commands/command_rows.h"
#include "diagnostics/diagnostics.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

Answer handle_upload_pending(CallContext& c, std::shared_ptr<TaskStore> store,
                             const Under<"request", UploadPendingClientLogsRequest>& request) {
  const AppConfig config = store->config_snapshot().value_or(default_app_config());
  auto summary = c.run_blocking([&]() -> Result<ClientLogUploadSummary> {
    QV_TRY_ASSIGN(const InstallKeyPlace place, product_install_key_place());
    return upload_pending_client_logs(config, request, place);
  });
  if (!summary) return fail(summary.error());
  return JsonText{json::to_compact(*summary)};
}

}  // namespace

std::span<const CommandRow> diagnostics_commands() {
  static const CommandRow rows[] = {
      async_command<handle_upload_pending>("upload_pending_client_logs", "Log upload worker failed: ",
                                           answers<ClientLogUploadSummary>()),
  };
  return rows;
}

}  // namespace qv::app
