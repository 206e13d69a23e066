// Internal to the window layer: the page-side shell object that both
// transports (WebKit script messages, the WebSocket test bridge) install as
// window.__QUORVANE__, and the random texts they guard themselves with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/platform/random.h"
#include "quorvane/text.h"

namespace qv::platform::detail {

// JavaScript defining makeShell(invoke, label): builds the frozen shell object
// around the transport's invoke and the label of the window the page is in,
// installs it and returns it. Events arrive through
// its __deliver({handlers: [[handlerId, eventId]], event, payload}).
inline constexpr std::string_view kMakeShellScript = R"JS(
  const makeShell = (invoke, label) => {
    const callbacks = new Map();
    let nextCallback = 1;
    const shell = {
      invoke,
      registerCallback(fn) { const id = nextCallback++; callbacks.set(id, fn); return id; },
      unregisterCallback(id) { callbacks.delete(id); },
      assetBase: "asset://localhost/",
      label,
      __deliver(d) {
        for (const [handlerId, id] of d.handlers) {
          const cb = callbacks.get(handlerId);
          if (!cb) continue;
          try { cb({ event: d.event, id, payload: d.payload }); } catch (e) { setTimeout(() => { throw e; }); }
        }
      },
    };
    Object.defineProperty(window, "__QUORVANE__", { value: Object.freeze(shell) });
    // Elements marked data-window-drag-region are the window's title bar:
    // pressing one (not a control inside it) moves the window, a double click
    // toggles maximised.
    const inTitleBar = (e) => e.button === 0 && e.target instanceof Element &&
      e.target.closest("[data-window-drag-region]") !== null &&
      e.target.closest("button, a, input, select, textarea, label, [role], [contenteditable]") === null;
    document.addEventListener("mousedown", (e) => {
      if (!inTitleBar(e)) return;
      e.preventDefault();
      if (e.detail < 2) invoke("plugin:window|start_dragging", {}).catch(() => {});
    }, true);
    document.addEventListener("dblclick", (e) => {
      if (inTitleBar(e)) invoke("plugin:window|toggle_maximize", {}).catch(() => {});
    }, true);
    return shell;
  };
)JS";

// `bytes` random bytes from the kernel as lower-case hex.
inline std::string random_hex(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes * 2) {
    std::uint8_t chunk[32];
    if (!random_bytes(chunk)) return uuid_v4() + uuid_v4();
    text += hex_lower(chunk);
  }
  text.resize(bytes * 2);
  return text;
}

}  // namespace qv::platform::detail
