// The row of upload_pending_client_logs: the stored configuration (or the
// defaults) and the request, the body on the blocking pool.
#include "diagnostics/diagnostics_commands.h"

#include "commands/call_context.h"
#include "diagnostics/diagnostics.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

Answer handle_upload_pending(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(const UploadPendingClientLogsRequest request, c.arguments<UploadPendingClientLogsRequest>());
  const AppConfig config = store->config_snapshot().value_or(default_app_config());
  auto summary = c.run_blocking([&]() -> Result<ClientLogUploadSummary> {
    QV_TRY_ASSIGN(const InstallKeyPlace place, product_install_key_place());
    return upload_pending_client_logs(config, request, place);
  });
  if (!summary) return fail(summary.error());
  return JsonText{json::to_compact(*summary)};
}

}  // namespace

void register_diagnostics_commands(HandlerTable& table) {
  table.add("upload_pending_client_logs", handle_upload_pending);
}

}  // namespace qv::app
