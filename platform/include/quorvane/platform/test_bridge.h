// The loopback WebSocket bridge of end-to-end tests: a page opened in a plain
// browser at http://127.0.0.1:<port>/ reaches the same desktop host as the
// product's windows. Compiled in only with the build option QV_TEST_BRIDGE.
//
// Owns: the HTTP listener on 127.0.0.1 (the application's pages, the page-side
// bridge script), the WebSocket endpoint "/__bridge", and the guards: every
// request must carry exactly "Host: 127.0.0.1:<port>"; the WebSocket upgrade
// must also carry exactly "Origin: http://127.0.0.1:<port>" and the per-run
// token. Anything else is answered 403 before any page call is made.
// Does not belong here: what a call means (the desktop host).
//
// Thread rules: runs on the GUI thread's main loop; every callback is called
// there. The send functions handed out must be called on the GUI thread too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/platform/webview_window.h"
#include "quorvane/result.h"

namespace qv::platform {

struct TestBridgeConfig {
  std::function<PageResponse(std::string_view path)> serve_page;
  // A connection opened; `send` delivers a text message to its page.
  // `window_label` is the window the page plays ("window" in the upgrade's
  // query, from "qv-window" in the page address' fragment); empty when the
  // page named none.
  std::function<void(const std::string& connection_id, const std::string& window_label,
                     std::function<void(std::string)> send)>
      on_open;
  // One page call {"cmd","args"}; `reply` answers it (GUI thread or any).
  std::function<void(const std::string& connection_id, std::string message_json,
                     std::function<void(std::string envelope_json)> reply)>
      on_message;
  std::function<void(const std::string& connection_id)> on_close;
};

class TestBridge {
 public:
  // Listens on 127.0.0.1 at a free port with a fresh random token.
  [[nodiscard]] static Result<std::unique_ptr<TestBridge>> start(TestBridgeConfig config);
  ~TestBridge();

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] const std::string& token() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string origin() const;

  struct Impl;

 private:
  explicit TestBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::platform
