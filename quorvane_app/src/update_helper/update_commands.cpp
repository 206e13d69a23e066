#include "update_helper/update_commands.h"

#include "commands/command_rows.h"
#include "desktop_behavior.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"
#include "update_helper/helper_state.h"
#include "update_helper/update_handoff.h"
#include "update_helper/update_service.h"

namespace qv::app {
namespace {

Answer handle_check(CallContext&, std::shared_ptr<TaskStore> store, const UpdateCheckArgs& a) {
  QV_TRY_ASSIGN(const json::Value answer, check_client_update(*store, a));
  return JsonText{answer.dump(-1, ' ', false, json::Value::error_handler_t::replace)};
}

Answer handle_report(CallContext&, std::shared_ptr<TaskStore> store, const UpdateReportArgs& a) {
  return null_answer_of(report_client_update(*store, a));
}

Answer handle_start_helper(CallContext&, AppHandle*, const UpdateOffer& offer) {
  QV_TRY_ASSIGN(HandoffEnvironment environment, product_handoff_environment());
  // Read on the event-loop thread, where sync commands run; the helper's
  // window is centred over it.
  if (DesktopShell* shell = installed_desktop_app().shell) {
    if (const auto bounds = shell->main_window_bounds()) {
      environment.main_window_bounds = update::WindowBounds{bounds->x, bounds->y, bounds->width, bounds->height};
    }
  }
  QV_TRY_ASSIGN(const UpdateHelperStarted started, start_update_helper(offer, environment));
  return JsonText{json::to_compact(started)};
}

Answer handle_get_state(CallContext&) {
  QV_TRY_ASSIGN(const auto folder, app_data_dir());
  QV_TRY_ASSIGN(const OrderedJson state, get_update_helper_state(folder));
  return JsonText{state.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
}

// The same exit request as quit_for_update, without its quit flag.
Answer handle_restart(CallContext&, AppHandle*) {
  QV_TRY_ASSIGN(const auto folder, app_data_dir());
  return null_answer_of(restart_for_update(folder, [] {
    const DesktopApp app = installed_desktop_app();
    DesktopShell& shell = app.shell != nullptr ? *app.shell : headless_desktop_shell();
    shell.exit_event_loop(0);
  }));
}

}  // namespace

std::span<const CommandRow> update_commands() {
  static const CommandRow rows[] = {
      // The update service's answer and the helper's state file pass through
      // as they are: their members are theirs, not ours.
      async_command<handle_check>("check_client_update"),
      async_command<handle_report>("report_client_update", {}, answers_value<std::nullptr_t>()),
      sync_command<handle_start_helper>("start_update_helper", answers<UpdateHelperStarted>()),
      sync_command<handle_get_state>("get_update_helper_state"),
      sync_command<handle_restart>("restart_for_update", answers_value<std::nullptr_t>()),
  };
  return rows;
}

}  // namespace qv::app
