// A small program that takes part in single-instance routing like the
// application does: the first start listens and routes what later starts
// forward; a later start forwards and ends with 0. It prints what reached it:
// "ready", "event <name> <payload>" and "window shown".
//
// Environment: QV_PROBE_APP_DIR (session log folder), XDG_RUNTIME_DIR.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "deep_link.h"
#include "logger.h"
#include "quorvane/platform/single_instance.h"

namespace {

class ProbeShell : public qv::DesktopShell {
 public:
  bool has_main_window() override { return true; }
  qv::Result<void> hide_main_window() override { return {}; }
  void show_main_window() override { std::printf("window shown\n"); }
  void exit_event_loop(int) override {}
  void show_close_dialog(std::function<void(qv::CloseDialogAnswer)>) override {}
  void run_on_main_thread(std::function<void()> task) override { task(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* dir = std::getenv("QV_PROBE_APP_DIR")) qv::init_session_log(dir);
  ProbeShell shell;
  qv::DeepLinks links([](std::string_view event, const std::string& payload) {
    std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
  });
  std::mutex mutex;
  std::condition_variable routed;
  bool done = false;
  auto instance = qv::platform::start_single_instance(
      "quorvane-probe", qv::platform::current_launch(argc, argv), [&](qv::platform::ForwardedLaunch launch) {
        qv::route_secondary_instance(shell, links, launch.args, launch.working_dir);
        std::fflush(stdout);
        std::lock_guard lock(mutex);
        done = true;
        routed.notify_all();
      });
  if (!instance) {
    std::printf("error %s\n", instance.error().c_str());
    return 4;
  }
  if (instance->role == qv::platform::InstanceRole::forwarded) return 0;
  if (instance->role == qv::platform::InstanceRole::standalone) {
    std::printf("standalone %s\n", instance->standalone_reason.c_str());
    return 3;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::unique_lock lock(mutex);
  return routed.wait_for(lock, std::chrono::seconds(30), [&] { return done; }) ? 0 : 5;
}
