// The system's file chooser and a one-button message dialog, both shown
// without blocking the event loop. Owns the dialog widgets from show to
// answer; what the answer means is the caller's.
//
// Thread rules: call on the GTK main thread; `on_answer` runs there once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::platform {

struct FileFilter {
  std::string name;                     // "Video"
  std::vector<std::string> extensions;  // without the dot: "mp4"
};

struct FileDialogSpec {
  std::string title;
  bool directory = false;  // choose folders instead of files
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;  // a folder to start in, or a file to preselect
  std::string parent_window_label;
};

// Answers the chosen paths, or none when the user cancelled.
void show_file_dialog(const FileDialogSpec& spec,
                      std::function<void(std::optional<std::vector<std::string>>)> on_answer);

enum class MessageKind { info, warning, error };

struct InfoDialogSpec {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  std::string ok_label;  // empty: "OK"
};

// Answers true when the OK button was pressed, false when dismissed.
void show_info_dialog(const InfoDialogSpec& spec, std::function<void(bool)> on_answer);

}  // namespace qv::platform
