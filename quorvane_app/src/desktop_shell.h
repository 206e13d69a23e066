// The desktop behaviour wired to the real desktop: the shell over the GTK
// windows and loop, the single-instance start, and the setup hook's desktop
// steps (scheme registration, tray, close handling). A module of its own
// (desktop_shell), as it links the platform's desktop part and the rules in
// desktop_behavior do not; main.cpp calls these functions.
//
// Not here: the window layer itself (platform/webview_window.h), the managed
// state registry (main registers the state this returns).
//
// Thread rules: everything runs on the GUI thread except what the shell
// documents for any thread (`run_on_main_thread`) and the scheme
// registration, a blocking-pool job.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deep_link.h"
#include "desktop_behavior.h"
#include "quorvane/platform/single_instance.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane/runtime.h"

namespace qv {

inline constexpr std::string_view kMainWindow = "main";
// "quorvane-<hash of the application data folder>": one instance per user
// and data folder, so a test or a second deployment with a folder of its own
// is not taken for a second launch.
[[nodiscard]] std::string single_instance_id(const std::filesystem::path& app_data_dir);

// DesktopShell over the window layer. `web` may be bound late (the windows
// exist only after start-up built them); until then there is no main window.
class WebHostDesktopShell final : public DesktopShell {
 public:
  void bind(platform::WebHost& web) { web_ = &web; }
  bool has_main_window() override;
  std::optional<MainWindowBounds> main_window_bounds() override;
  Result<void> hide_main_window() override;
  void show_main_window() override;
  void exit_event_loop(int exit_code) override;
  void show_close_dialog(std::function<void(CloseDialogAnswer)> on_answer) override;
  void run_on_main_thread(std::function<void()> task) override;

 private:
  platform::WebHost* web_ = nullptr;
};

// What the desktop side keeps until the process ends.
struct DesktopRuntime {
  WebHostDesktopShell shell;
  std::unique_ptr<DeepLinks> deep_links;
  platform::SingleInstance instance;
  std::shared_ptr<DesktopBehaviorState> state;
  // The deep-link scheme registration, started on the blocking pool once the
  // main window's page has loaded (5 s after the set-up at the latest).
  std::optional<JobHandle<void>> scheme_registration;
};

// Before the windows are built: becomes the running instance, or hands this
// launch to the running one and answers false (the caller then ends with
// exit code 0). The first start's own arguments are routed as a deep link.
// `emit` sends an event to the pages (any thread).
[[nodiscard]] bool start_desktop_instance(DesktopRuntime& desktop, const std::filesystem::path& app_data_dir,
                                          int argc, const char* const* argv, DeepLinks::Emit emit);

// The setup hook's desktop steps, in order: start the deep-link scheme
// registration on the blocking pool (its info or warn line follows when it
// ends), build the tray and the behaviour state, take over close requests of
// the windows. Answers the state for main to register, or
// the tray's error (fatal for start-up).
[[nodiscard]] Result<std::shared_ptr<DesktopBehaviorState>> setup_desktop(
    DesktopRuntime& desktop, platform::WebHost& web, const std::filesystem::path& app_data_dir,
    std::optional<platform::RgbaImage> default_icon = std::nullopt);

}  // namespace qv
