/*
 * Runs an update on a detached worker thread while the GUI thread mirrors its progress into a web
 * page. The two sides meet in the state file: the run writes it, and refresh() reads it, hands its
 * text to the page and keeps the "state" value, by which clicks and close requests are judged.
 * Page messages, the finished page load and the worker's end are posted to the GUI loop and acted
 * on in handle(). open() has to succeed before on_loop_start(), because it makes the window and
 * sets the path that refresh() uses.
 */
#include "status_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "quorvane/platform/files.h"
#include "quorvane/platform/html_window.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane/text.h"
#include "status_page.h"
#include "update_run.h"
#include "update_state.h"
#include "window_placement.h"

namespace qv::update {
namespace fs = std::filesystem;

namespace {

constexpr int kWakeUpMs = 200;
// Counted from the refresh that first sees "succeeded" and tested only in refresh(), so the window
// usually stays slightly longer.
constexpr auto kCloseAfterSuccess = std::chrono::seconds(1);

enum class WindowEvent { install, page_loaded, retry, refresh };

bool is_failed(std::string_view state) { return state == "failed" || state == "rollback"; }
// run_update writes these two states one right after the other, so a refresh may see only the
// second; the install button has to work in both.
bool is_ready(std::string_view state) { return state == "ready" || state == "waiting_for_main_exit"; }

// Everything the GUI thread owns; the worker shares only the flag.
class StatusWindow {
 public:
  StatusWindow(fs::path request_path, RunOperation run, FailureOperation record_failure)
      : request_path_(std::move(request_path)),
        run_(std::move(run)),
        record_failure_(std::move(record_failure)),
        worker_running_(std::make_shared<std::atomic<bool>>(false)) {}

  Result<void> open(const std::optional<WindowBounds>& main_window) {
    platform::HtmlWindowHandlers handlers{
        .on_message = [this](const std::string& m) { on_page_message(m); },
        .on_load_finished = [this] { post(WindowEvent::page_loaded); },
        .on_close_request = [this] { on_close_request(); },
        .on_window_event = [this] { arm_wake_up(); },
    };
    auto window = platform::HtmlWindow::create({.title = "Quorvane Software Update",
                                                .width = 620,
                                                .height = 520,
                                                .min_width = 520,
                                                .min_height = 460,
                                                .resizable = false,
                                                .html = std::string(status_page_html())},
                                               std::move(handlers));
    if (!window) return fail("failed to create update view: " + window.error());
    window_ = std::move(*window);
    // Placed before present(), so the window does not appear in one spot and then jump; the size
    // can be asked only once the window exists.
    if (main_window) {
      const auto [w, h] = window_->outer_size();
      const auto [x, y] = centred_position(*main_window, w, h);
      window_->move_outer(x, y);
    }
    window_->present();
    start_worker();
    const fs::path folder = request_path_.parent_path();
    if (folder.empty()) return fail("invalid update request path");
    state_path_ = folder / kStateFileName;
    return {};
  }

  // The loop's start counts as an event, and it refreshes.
  void on_loop_start() {
    arm_wake_up();
    refresh();
  }

 private:
  // The worker calls this too: handling the event on the GUI thread lets the state fields go
  // without a lock.
  void post(WindowEvent event) {
    platform::post_to_gui_thread([this, event] { handle(event); });
  }

  // Every event moves the next timed refresh to 200 ms from now, so a
  // steady stream of events postpones it.
  void arm_wake_up() {
    wake_up_.start(kWakeUpMs, [this] {
      arm_wake_up();
      refresh();
    });
  }

  void handle(WindowEvent event) {
    arm_wake_up();
    switch (event) {
      case WindowEvent::refresh: refresh(); break;
      case WindowEvent::page_loaded:
        // A newly loaded page has not been given the state yet. Forgetting the last text makes the
        // next refresh send it even though the file did not change.
        last_text_.clear();
        post(WindowEvent::refresh);
        break;
      case WindowEvent::retry:
        if (is_failed(last_state_)) start_worker();
        break;
      case WindowEvent::install:
        if (is_ready(last_state_)) write_install_markers();
        break;
    }
  }

  void on_page_message(const std::string& message) {
    if (message == "install") post(WindowEvent::install);
    if (message == "retry") post(WindowEvent::retry);
  }

  // Closing is ignored while the installer runs or the application is being started. In a failed
  // or succeeded state the state file is left as it is; in the others, also before a state was
  // read, the cancellation is recorded as a failure first.
  void on_close_request() {
    arm_wake_up();
    if (last_state_ == "installing" || last_state_ == "relaunching") return;
    if (!is_failed(last_state_) && last_state_ != "succeeded") record_failure_(request_path_, "Update canceled");
    platform::quit_gui_loop(0);
  }

  // run_update looks for the relaunch marker after the installer has ended, so a click made while
  // it waits for the application still counts.
  void write_install_markers() {
    const fs::path folder = request_path_.parent_path();
    for (const std::string_view name : {kRelaunchMarker, kRestartRequestedMarker}) {
      if (auto file = platform::OutputFile::create(folder / name)) {
        (void)file->write("1");
        (void)file->close();
      }
    }
  }

  void start_worker() {
    // exchange() tests and claims the flag in one step, so a second start while a run is going
    // does nothing.
    if (worker_running_->exchange(true)) return;
    std::thread([path = request_path_, run = run_, record_failure = record_failure_, flag = worker_running_,
                 this] {
      // The failure is recorded before the flag is cleared; otherwise a retry could begin and have
      // its state overwritten by the old error.
      if (auto done = run(path); !done) record_failure(path, done.error());
      flag->store(false);
      post(WindowEvent::refresh);
    }).detach();
  }

  void refresh() {
    if (auto text = platform::read_file(state_path_); text && is_valid_utf8(*text) && *text != last_text_) {
      // With exceptions turned off, text that is not JSON gives a discarded value instead of
      // throwing.
      const auto value = nlohmann::json::parse(*text, nullptr, false);
      if (!value.is_discarded()) {
        const auto state = value.is_object() ? value.find("state") : value.end();
        // A missing "state", or one that is not a string, becomes empty, which counts as neither
        // ready nor failed.
        last_state_ = value.is_object() && state != value.end() && state->is_string() ? state->get<std::string>() : "";
        window_->evaluate("window.__quorvaneUpdate(" + *text + ");");
        if (last_state_ == "succeeded" && !succeeded_at_) succeeded_at_ = std::chrono::steady_clock::now();
      }
      // Kept even when parsing failed, so the same text is not parsed again at each wake-up.
      last_text_ = std::move(*text);
    }
    // Outside the branch above because the file no longer changes after success; the timed
    // refreshes bring control here.
    if (succeeded_at_ && std::chrono::steady_clock::now() - *succeeded_at_ >= kCloseAfterSuccess) {
      platform::quit_gui_loop(0);
    }
  }

  fs::path request_path_;
  fs::path state_path_;
  RunOperation run_;
  FailureOperation record_failure_;
  std::shared_ptr<std::atomic<bool>> worker_running_;
  std::unique_ptr<platform::HtmlWindow> window_;
  platform::GuiTimer wake_up_;
  std::string last_text_;
  std::string last_state_;
  std::optional<std::chrono::steady_clock::time_point> succeeded_at_;
};

}  // namespace

Result<int> run_update_window(const fs::path& request_path, const std::optional<WindowBounds>& main_window,
                              RunOperation run, FailureOperation record_failure) {
  if (auto gui = platform::init_gui(); !gui) return fail("failed to create update window: " + gui.error());
  // Lives until the process ends: a worker may still post to it.
  auto* window = new StatusWindow(request_path, std::move(run), std::move(record_failure));
  QV_TRY(window->open(main_window));
  // Posted rather than called, so the first refresh happens once the loop is running.
  platform::post_to_gui_thread([window] { window->on_loop_start(); });
  return platform::run_gui_loop();
}

}  // namespace qv::update
