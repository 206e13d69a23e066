// A two-button GTK message dialog shown without a parent and without
// blocking the event loop. Owns the dialog widget from show to answer; what
// the answer means is the caller's.
//
// Thread rules: call on the GTK main thread; `on_answer` runs there once.
#pragma once

#include <functional>
#include <string>

namespace qv::platform {

enum class DialogChoice {
  accept,    // the accept (OK) button
  cancel,    // the cancel-role button
  dismissed, // Escape, the window manager's close or a destroyed dialog
};

struct MessageDialogSpec {
  std::string title;
  std::string message;
  std::string accept_label;
  std::string cancel_label;  // empty: a one-button notice
};

void show_message_dialog(const MessageDialogSpec& spec, std::function<void(DialogChoice)> on_answer);

}  // namespace qv::platform
