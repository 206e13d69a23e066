// The stored close choice and the closing rules of the main window.
#include "desktop_behavior.h"

#include <mutex>

#include "logger.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv {
namespace {

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// The file holds two flags; anything far larger is not ours.
constexpr std::size_t kMaxBehaviorFileBytes = 64 * 1024;

}  // namespace

// Both keys may be absent, and an absent one keeps its member default. The text
// {"closeToTray":false} therefore reads as "quit on close" but still unconfirmed, so the next
// close asks anyway.
const json::RecordSpec& record_spec(std::type_identity<DesktopBehavior>) {
  static constexpr json::FieldSpec kFields[] = {
      json::field<&DesktopBehavior::close_to_tray>("closeToTray", json::Presence::defaulted),
      json::field<&DesktopBehavior::close_behavior_confirmed>("closeBehaviorConfirmed", json::Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"DesktopBehavior", kFields};
  return kSpec;
}

std::string desktop_behavior_file_text(const DesktopBehavior& behavior) { return json::to_pretty(behavior); }

std::string desktop_behavior_json(const DesktopBehavior& behavior) { return json::to_compact(behavior); }

Result<DesktopBehavior> parse_desktop_behavior(std::string_view text) { return json::from_text<DesktopBehavior>(text); }

DesktopBehavior load_desktop_behavior(const std::filesystem::path& file_path) {
  // A FIFO or device in the file's place neither blocks nor aborts the start.
  auto text = platform::read_file(file_path, kMaxBehaviorFileBytes);
  if (!text || !is_valid_utf8(*text)) return {};  // silently: the starting value
  auto parsed = parse_desktop_behavior(*text);
  if (!parsed) {
    write_log(log_level::warn, log_target::desktop, "failed to read desktop behavior preferences: " + parsed.error());
    return {};
  }
  return *parsed;
}

// ---- closing rules ----

bool handle_window_event(DesktopShell& shell, DesktopBehaviorState& state, std::string_view window_label,
                         WindowEventKind event) {
  if (window_label != "main" || event != WindowEventKind::close_requested) return true;
  if (state.quit_requested.load()) return true;
  // Logged on arrival, before any answer: a close that never shows here never
  // reached the program.
  write_log(log_level::info, log_target::desktop, "main window close requested");
  // Tested ahead of the stored choice: a file from an earlier run may hold a confirmed
  // close_to_tray of true, and following it here would hide the window with no icon to bring it
  // back.
  if (state.without_tray) {
    quit_application(shell, state);
    return false;
  }
  // Read under the lock, act after releasing it: the actions take it again.
  std::optional<DesktopBehavior> choice;
  // A lock that cannot be taken leaves `choice` empty and ends in the dialog, just as an
  // unconfirmed choice does. The starting value {true, false} also goes there, since close_to_tray
  // counts only once it is confirmed.
  if (auto guard = state.behavior.lock(kBehaviorPoisonedText)) choice = **guard;
  if (!choice || !choice->close_behavior_confirmed) {
    show_close_behavior_dialog(shell, state);
  } else if (choice->close_to_tray) {
    hide_main_window_to_tray(shell);
  } else {
    quit_application(shell, state);
  }
  // Past the early returns the close itself is prevented on each path, even when quitting: the
  // program then ends through exit_event_loop, not through the window going away.
  return false;
}

// Copies the choice inside the lock, so a caller cannot see one flag from before a change and the
// other from after it.
Result<DesktopBehavior> get_desktop_behavior(DesktopBehaviorState& state) {
  return state.behavior.update(kBehaviorPoisonedText, [](DesktopBehavior& b) { return b; });
}

Result<DesktopBehavior> set_close_to_tray(DesktopBehaviorState& state, bool enabled) {
  // Setting the choice also confirms it, whichever caller asked, so later closes follow it without
  // a dialog.
  const DesktopBehavior stored{.close_to_tray = enabled, .close_behavior_confirmed = true};
  // Memory and file change under one lock. If the write came after the release, two quick changes
  // could leave the file with one value and memory with the other.
  QV_TRY(state.behavior.update(kBehaviorPoisonedText, [&](DesktopBehavior& b) -> Result<void> {
    b = stored;
    // Written whole through a temporary sibling so a crash never leaves half a file.
    return platform::write_file_atomically(state.file_path, desktop_behavior_file_text(stored));
  }));
  // The check mark is brought in line here because the change may come from the page or the
  // dialog, not just from the tray's own item. It is reached only once the file is written.
  if (state.tray) QV_TRY(state.tray->set_item_checked(kTrayBackgroundId, enabled));
  write_log(log_level::info, log_target::desktop, std::string("close_to_tray=") + std::string(bool_text(enabled)));
  return stored;
}

void toggle_close_to_tray(DesktopBehaviorState& state) {
  bool current = false;
  // The guard ends with this if statement, which it must, because set_close_to_tray takes the same
  // lock next.
  if (auto guard = state.behavior.lock(kBehaviorPoisonedText)) current = (**guard).close_to_tray;
  if (auto stored = set_close_to_tray(state, !current); !stored) {
    write_log(log_level::warn, log_target::desktop, "failed to update close behavior: " + stored.error());
  }
}

void show_close_behavior_dialog(DesktopShell& shell, DesktopBehaviorState& state) {
  // exchange answers the old value: the first close gets false and goes on, a second close while
  // the dialog is still open gets true and returns, so two dialogs never stack up.
  if (state.close_dialog_open.exchange(true)) return;
  write_log(log_level::info, log_target::desktop, "asking whether to keep running in the system tray or quit");
  // The answer may arrive on any thread, so the outer callback does nothing but queue the real
  // work. Both lambdas hold plain references: the shell and the state must outlive an open dialog.
  shell.show_close_dialog([&shell, &state](CloseDialogAnswer answer) {
    shell.run_on_main_thread([&shell, &state, answer] { handle_close_dialog_answer(shell, state, answer); });
  });
}

void handle_close_dialog_answer(DesktopShell& shell, DesktopBehaviorState& state, CloseDialogAnswer answer) {
  // Lowered before the dismissed test. Were it left raised after a dismissal,
  // show_close_behavior_dialog would return at once from then on and the close button would seem
  // dead.
  state.close_dialog_open.exchange(false);
  if (answer == CloseDialogAnswer::dismissed) return;
  const bool keep_running = answer == CloseDialogAnswer::keep_running;
  // A failed save is only logged and the answer is still carried out, so an unwritable disk does
  // not keep the user from hiding or quitting.
  if (auto stored = set_close_to_tray(state, keep_running); !stored) {
    write_log(log_level::warn, log_target::desktop, "failed to save close behavior: " + stored.error());
  }
  if (keep_running) {
    hide_main_window_to_tray(shell);
  } else {
    quit_application(shell, state);
  }
}

void hide_main_window_to_tray(DesktopShell& shell) {
  if (!shell.has_main_window()) return;
  if (auto hidden = shell.hide_main_window(); !hidden) {
    write_log(log_level::warn, log_target::desktop, "failed to hide main window: " + hidden.error());
    return;
  }
  write_log(log_level::info, log_target::desktop, "main window hidden to system tray");
}

void show_main_window(DesktopShell& shell) {
  if (shell.has_main_window()) shell.show_main_window();
}

// The flag goes up before the loop is told to end, so a main window close that arrives during the
// exit passes handle_window_event instead of opening the dialog or hiding the window.
void quit_application(DesktopShell& shell, DesktopBehaviorState& state) {
  state.quit_requested.exchange(true);
  write_log(log_level::info, log_target::desktop, "explicit application quit requested");
  shell.exit_event_loop(0);
}

void quit_for_update(DesktopShell& shell, DesktopBehaviorState& state) {
  write_log(log_level::info, log_target::update, "required update helper ready; quitting application");
  quit_application(shell, state);
}

namespace {

// Answers and tasks run inside the call that hands them over. A close request here raises
// close_dialog_open, gets "dismissed" and lowers the flag again before show_close_behavior_dialog
// returns, with no choice stored.
class HeadlessShell final : public DesktopShell {
 public:
  bool has_main_window() override { return false; }
  Result<void> hide_main_window() override { return {}; }
  void show_main_window() override {}
  void exit_event_loop(int) override {}
  void show_close_dialog(std::function<void(CloseDialogAnswer)> on_answer) override {
    on_answer(CloseDialogAnswer::dismissed);
  }
  void run_on_main_thread(std::function<void()> task) override { task(); }
};

std::mutex g_desktop_app_mutex;
DesktopApp g_desktop_app;

}  // namespace

// Shell and state are replaced together under the lock, so a reader never pairs the new shell with
// the old state. The shell is held as a bare pointer and must outlive its use through this record.
void install_desktop_app(DesktopShell& shell, std::shared_ptr<DesktopBehaviorState> state) {
  std::lock_guard lock(g_desktop_app_mutex);
  g_desktop_app = DesktopApp{&shell, std::move(state)};
}

// Answers a copy: its shared_ptr keeps the state alive after the lock is released, even if another
// state is installed meanwhile.
DesktopApp installed_desktop_app() {
  std::lock_guard lock(g_desktop_app_mutex);
  return g_desktop_app;
}

DesktopShell& headless_desktop_shell() {
  static HeadlessShell shell;
  return shell;
}

// `tray` stays null and `without_tray` false, so closing rules follow the stored choice and
// set_close_to_tray skips the check mark.
std::shared_ptr<DesktopBehaviorState> make_headless_desktop_behavior_state(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / kDesktopBehaviorFileName;
  auto state = std::make_shared<DesktopBehaviorState>(path, generated_tray_base_image(), load_desktop_behavior(path));
  install_desktop_app(headless_desktop_shell(), state);
  return state;
}

}  // namespace qv
