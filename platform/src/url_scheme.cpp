// URL scheme registration through a desktop entry and xdg-mime.
#include "quorvane/platform/url_scheme.h"

#include <algorithm>

#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"

namespace qv::platform {
namespace {

// Characters an Exec argument may hold without quotes (the install
// launcher's rule too).
bool plain_exec_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '+' || c == '-';
}

// One Exec argument. A plain one goes as it is: openers that split the line
// at blanks (xdg-open without a desktop) would keep quotes as part of the
// program name. Any other is quoted, with the characters the desktop entry
// rules reserve inside quotes escaped, and "%" doubled so it isn't a field code.
std::string exec_argument(std::string_view arg) {
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain_exec_character)) return std::string(arg);
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  // The value itself is a desktop-entry string, where a backslash is escaped again.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Keys of a desktop entry can't hold line breaks.
std::string single_line(std::string_view text) {
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string url_scheme_desktop_file_name(std::string_view scheme) {
  return std::string(scheme) + "-url-handler.desktop";
}

std::string url_scheme_desktop_entry(std::string_view scheme, const std::filesystem::path& executable,
                                     std::string_view app_name) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + single_line(app_name) + "\n";
  text += "Exec=" + single_line(exec_argument(executable.string())) + " %u\n";
  text += "Terminal=false\nNoDisplay=true\n";
  text += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return text;
}

Result<void> register_url_scheme(std::string_view scheme, std::string_view app_name) {
  QV_TRY_ASSIGN(const auto executable, executable_path());
  QV_TRY_ASSIGN(const auto data_home, data_home_dir());
  const std::string file_name = url_scheme_desktop_file_name(scheme);
  QV_TRY(write_file_atomically(data_home / "applications" / file_name,
                               url_scheme_desktop_entry(scheme, executable, app_name)));
  SpawnOptions options;
  options.argv = {"xdg-mime", "default", file_name, "x-scheme-handler/" + std::string(scheme)};
  QV_TRY_ASSIGN(const auto output, run_process(std::move(options)));
  if (!output.status.success()) {
    std::string detail = output.stderr_text;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    return fail("xdg-mime failed with " + output.status.text() + (detail.empty() ? "" : ": " + detail));
  }
  return {};
}

}  // namespace qv::platform
