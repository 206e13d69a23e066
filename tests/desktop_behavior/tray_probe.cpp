// Builds the real tray on the session bus like the application's setup does,
// sets the unread count to 3 and runs a GLib main loop until a quit path ends
// it; the loop's exit code becomes the process's.
//
// Environment: QV_PROBE_APP_DIR (application data folder), the session bus.
#include <glib.h>

#include <cstdio>
#include <cstdlib>

#include "desktop_behavior.h"
#include "logger.h"

namespace {

class LoopShell : public qv::DesktopShell {
 public:
  explicit LoopShell(GMainLoop* loop) : loop_(loop) {}
  int exit_code = 99;
  bool has_main_window() override { return true; }
  qv::Result<void> hide_main_window() override { return {}; }
  void show_main_window() override { std::printf("window shown\n"); std::fflush(stdout); }
  void exit_event_loop(int code) override {
    exit_code = code;
    g_main_loop_quit(loop_);
  }
  void show_close_dialog(std::function<void(qv::CloseDialogAnswer)>) override {}
  void run_on_main_thread(std::function<void()> task) override { task(); }

 private:
  GMainLoop* loop_;
};

}  // namespace

int main() {
  const char* dir = std::getenv("QV_PROBE_APP_DIR");
  if (dir == nullptr) return 2;
  qv::init_session_log(dir);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  LoopShell shell(loop);
  auto state = qv::setup_tray(shell, dir, qv::platform::create_status_notifier_tray);
  if (!state) {
    std::printf("error %s\n", state.error().c_str());
    return 4;
  }
  if (auto set = qv::set_tray_unread_count(shell, **state, 3); !set) {
    std::printf("error %s\n", set.error().c_str());
    return 4;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  g_main_loop_run(loop);
  const int code = shell.exit_code;
  state->reset();
  g_main_loop_unref(loop);
  return code;
}
