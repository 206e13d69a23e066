// The desktop behaviour wired to the GTK windows, the tray and the socket.
#include "desktop_shell.h"

#include <cstdint>
#include <cstdio>

#include "logger.h"
#include "quorvane/platform/message_dialog.h"
#include "quorvane/platform/tray.h"
#include "quorvane/runtime.h"

namespace qv {

bool WebHostDesktopShell::has_main_window() { return web_ != nullptr && web_->has_window(kMainWindow); }

std::optional<MainWindowBounds> WebHostDesktopShell::main_window_bounds() {
  if (web_ == nullptr) return std::nullopt;
  const auto bounds = web_->outer_bounds(kMainWindow);
  if (!bounds) return std::nullopt;
  return MainWindowBounds{bounds->x, bounds->y, bounds->width, bounds->height};
}

Result<void> WebHostDesktopShell::hide_main_window() { return web_->hide_window(kMainWindow); }

void WebHostDesktopShell::show_main_window() { web_->show_window(kMainWindow); }

void WebHostDesktopShell::exit_event_loop(int exit_code) { platform::quit_gui_loop(exit_code); }

void WebHostDesktopShell::show_close_dialog(std::function<void(CloseDialogAnswer)> on_answer) {
  const platform::MessageDialogSpec spec{std::string(kCloseDialogTitle), std::string(kCloseDialogMessage),
                                         std::string(kCloseDialogKeepButton), std::string(kCloseDialogQuitButton)};
  platform::show_message_dialog(spec, [on_answer = std::move(on_answer)](platform::DialogChoice choice) {
    switch (choice) {
      case platform::DialogChoice::accept: on_answer(CloseDialogAnswer::keep_running); break;
      case platform::DialogChoice::cancel: on_answer(CloseDialogAnswer::quit); break;
      case platform::DialogChoice::dismissed: on_answer(CloseDialogAnswer::dismissed); break;
    }
  });
}

void WebHostDesktopShell::run_on_main_thread(std::function<void()> task) {
  platform::post_to_gui_thread(std::move(task));
}

std::string single_instance_id(const std::filesystem::path& app_data_dir) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a: stable across builds
  for (unsigned char c : app_data_dir.string()) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("quorvane-") + hex;
}

bool start_desktop_instance(DesktopRuntime& desktop, const std::filesystem::path& app_data_dir, int argc,
                            const char* const* argv, DeepLinks::Emit emit) {
  desktop.deep_links = std::make_unique<DeepLinks>(std::move(emit));
  const platform::ForwardedLaunch self = platform::current_launch(argc, argv);
  DesktopRuntime* runtime = &desktop;  // lives until the process ends
  auto instance = platform::start_single_instance(single_instance_id(app_data_dir), self, [runtime](platform::ForwardedLaunch launch) {
    platform::post_to_gui_thread([runtime, launch = std::move(launch)] {
      route_secondary_instance(runtime->shell, *runtime->deep_links, launch.args, launch.working_dir);
    });
  });
  if (!instance) {
    write_log(log_level::warn, log_target::app, "single instance unavailable: " + instance.error());
  } else if (instance->role == platform::InstanceRole::forwarded) {
    return false;
  } else if (instance->role == platform::InstanceRole::standalone) {
    write_log(log_level::warn, log_target::app, "running instance unreachable; starting on its own: " + instance->standalone_reason);
  } else {
    desktop.instance = std::move(*instance);
  }
  desktop.deep_links->route(self.args);
  return true;
}

Result<std::shared_ptr<DesktopBehaviorState>> setup_desktop(DesktopRuntime& desktop, platform::WebHost& web,
                                                            const std::filesystem::path& app_data_dir,
                                                            std::optional<platform::RgbaImage> default_icon) {
  desktop.shell.bind(web);
  DesktopRuntime* runtime = &desktop;
  // xdg-mime is a shell script of a dozen processes: it waits until the main
  // window shows its page, so that it takes no processor time from start-up.
  constexpr int kRegistrationLatestMs = 5000;
  web.after_page_load(
      kMainWindow, [runtime] { runtime->scheme_registration = start_scheme_registration(); }, kRegistrationLatestMs);
  // Without a session bus no panel can show a tray icon: the application
  // runs without one rather than not at all (a second launch still brings
  // the window back).
  auto make_tray = [](platform::TraySpec spec) -> Result<std::unique_ptr<platform::Tray>> {
    // An item nobody shows would be no way back to a hidden window.
    if (auto host = platform::status_notifier_host_available(); !host) {
      write_log(log_level::warn, log_target::desktop, "system tray unavailable: " + host.error());
      return std::unique_ptr<platform::Tray>();
    }
    return platform::create_status_notifier_tray(std::move(spec));
  };
  QV_TRY_ASSIGN(desktop.state, setup_tray(desktop.shell, app_data_dir, make_tray, std::move(default_icon)));
  install_desktop_app(desktop.shell, desktop.state);
  web.set_close_request_handler([runtime](const std::string& label) {
    // true keeps the window open.
    return !handle_window_event(runtime->shell, *runtime->state, label, WindowEventKind::close_requested);
  });
  return desktop.state;
}

}  // namespace qv
