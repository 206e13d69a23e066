// A small native window that shows one HTML document given as text, for
// programs other than the application's workspace (the update helper's status
// window). The page gets `window.ipc.postMessage(text)` to talk back; the
// program can evaluate scripts in it. The page may not navigate anywhere.
//
// Uses the GUI loop of webview_window.h: call init_gui first, then
// run_gui_loop / quit_gui_loop / post_to_gui_thread.
//
// Thread rules: GUI thread only, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "quorvane/result.h"

namespace qv::platform {

struct HtmlWindowSpec {
  std::string title;
  int width = 620;  // inner size, logical pixels
  int height = 520;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  std::string html;
};

struct HtmlWindowHandlers {
  // A text the page sent with window.ipc.postMessage.
  std::function<void(const std::string& message)> on_message;
  // The page finished loading (again, after a reload).
  std::function<void()> on_load_finished;
  // The user asked to close the window; it stays open: the program decides.
  std::function<void()> on_close_request;
  // Any event the window receives (input, focus, moves, redraws).
  std::function<void()> on_window_event;
};

class HtmlWindow {
 public:
  // Creates the window hidden, with its page loading. Fails with the window
  // system's or the web view's error text.
  [[nodiscard]] static Result<std::unique_ptr<HtmlWindow>> create(HtmlWindowSpec spec, HtmlWindowHandlers handlers);
  ~HtmlWindow();
  HtmlWindow(const HtmlWindow&) = delete;
  HtmlWindow& operator=(const HtmlWindow&) = delete;

  // The outer size (frame included) in physical pixels, as far as it is known.
  [[nodiscard]] std::pair<int, int> outer_size() const;
  // Moves the outer top-left corner to (x, y) in physical screen pixels.
  void move_outer(std::int32_t x, std::int32_t y);
  // Shows the window and gives it the focus.
  void present();
  // Runs `script` in the page without waiting for it; failures are ignored.
  void evaluate(const std::string& script);

  struct Impl;

 private:
  explicit HtmlWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A one-shot timer on the GUI loop; starting it again replaces the earlier
// time. Destroying it cancels it.
class GuiTimer {
 public:
  GuiTimer() = default;
  ~GuiTimer();
  GuiTimer(const GuiTimer&) = delete;
  GuiTimer& operator=(const GuiTimer&) = delete;
  void start(int delay_ms, std::function<void()> fn);
  void cancel();

 private:
  unsigned source_ = 0;
  std::function<void()> fn_;
};

}  // namespace qv::platform
