// A fake desktop shell and tray that record what the desktop behaviour asked
// of them, and a session log in a private scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "desktop_behavior.h"
#include "logger.h"
#include "quorvane_test/temp_env.h"

namespace qv::testing {

class FakeShell : public DesktopShell {
 public:
  bool window_exists = true;
  bool window_visible = true;
  std::optional<std::string> hide_error;
  int shows = 0;
  std::optional<int> exit_code;
  std::vector<std::function<void(CloseDialogAnswer)>> dialogs;
  std::deque<std::function<void()>> main_queue;
  std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id hidden_on;

  bool has_main_window() override { return window_exists; }
  Result<void> hide_main_window() override {
    if (hide_error) return fail(*hide_error);
    window_visible = false;
    hidden_on = std::this_thread::get_id();
    return {};
  }
  void show_main_window() override {
    window_visible = true;
    ++shows;
  }
  void exit_event_loop(int code) override { exit_code = code; }
  void show_close_dialog(std::function<void(CloseDialogAnswer)> on_answer) override {
    dialogs.push_back(std::move(on_answer));
  }
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(queue_mutex);
    main_queue.push_back(std::move(task));
  }
  // Runs what was queued for the event loop, on the calling (test) thread.
  void drain() {
    while (true) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue_mutex);
        if (main_queue.empty()) return;
        task = std::move(main_queue.front());
        main_queue.pop_front();
      }
      task();
    }
  }
  // The last dialog answers from a thread of its own, as the real one may.
  void answer_dialog(CloseDialogAnswer answer) {
    ASSERT_FALSE(dialogs.empty());
    std::thread([&, answer] { dialogs.back()(answer); }).join();
    drain();
  }
  std::mutex queue_mutex;
};

class FakeTray : public platform::Tray {
 public:
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> checks;
  std::string tooltip;
  platform::RgbaImage icon;
  std::optional<platform::RgbaImage> overlay;
  bool overlay_set = false;
  std::optional<std::string> tooltip_error;

  Result<void> set_item_text(std::string_view id, std::string_view text) override {
    texts[std::string(id)] = std::string(text);
    return {};
  }
  Result<void> set_item_checked(std::string_view id, bool checked) override {
    checks[std::string(id)] = checked;
    return {};
  }
  Result<void> set_tooltip(std::string_view text) override {
    if (tooltip_error) return fail(*tooltip_error);
    tooltip = std::string(text);
    return {};
  }
  Result<void> set_icon(const platform::RgbaImage& image) override {
    icon = image;
    return {};
  }
  Result<void> set_overlay(const std::optional<platform::RgbaImage>& image) override {
    overlay = image;
    overlay_set = true;
    return {};
  }
};

// A fresh scratch folder with the session log opened in it, removed at the end.
class AppDir {
 public:
  explicit AppDir(const std::string& name) : scratch_("desktop_behavior-" + name) {
    reset_session_log_for_tests();
    init_session_log(scratch_.path());
  }
  [[nodiscard]] const std::filesystem::path& path() const { return scratch_.path(); }

 private:
  qv::test::ScratchDir scratch_;
};

using qv::test::read_file;

// Everything the session log holds so far (all files under logs/).
inline std::string session_log_text(const std::filesystem::path& app_dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(app_dir / "logs")) all += read_file(entry.path());
  return all;
}

}  // namespace qv::testing
