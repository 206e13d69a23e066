#include "shell_operations.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "logger.h"
#include "quorvane/platform/file_dialog.h"
#include "quorvane/platform/notifications.h"
#include "quorvane/runtime.h"

namespace qv::app {
namespace {

constexpr std::string_view kWindowPrefix = "plugin:window|";

nlohmann::json options_of(const nlohmann::json& args) {
  auto it = args.find("options");
  if (it != args.end() && it->is_object()) return *it;
  return args;
}

std::string text_or(const nlohmann::json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_or(const nlohmann::json& object, const char* key, bool fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

int size_or(const nlohmann::json& object, const char* key, int fallback) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return fallback;
  const double value = it->get<double>();
  return value >= 1 && value <= 100000 ? static_cast<int>(value) : fallback;
}

// "#rrggbb" or "#rrggbbaa".
bool parse_colour(const std::string& text, std::uint8_t (&rgba)[4]) {
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    rgba[i] = static_cast<std::uint8_t>(std::stoi(text.substr(1 + i * 2, 2), nullptr, 16));
  }
  if (text.size() == 7) rgba[3] = 255;
  return true;
}

nlohmann::json position_json(const platform::WindowEvent& event) { return {{"x", event.x}, {"y", event.y}}; }

#ifdef QV_TEST_BRIDGE
// The n-th line of the file QUORVANE_TEST_DIALOG_ANSWERS names; none when the
// seam is off, a null when the file has fewer lines.
std::optional<nlohmann::json> test_dialog_answer(std::size_t index) {
  const char* file = std::getenv("QUORVANE_TEST_DIALOG_ANSWERS");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  for (std::size_t i = 0; std::getline(in, line); ++i) {
    if (i == index) return nlohmann::json::parse(line, nullptr, false);
  }
  return nlohmann::json();
}
#else
std::optional<nlohmann::json> test_dialog_answer(std::size_t) { return std::nullopt; }
#endif

}  // namespace

std::string window_endpoint(const std::string& label) { return "window:" + label; }

ShellOperations::ShellOperations(DesktopHost& host, ShellServices services)
    : host_(host), services_(std::move(services)) {}

void ShellOperations::bind(platform::WebHost& web) {
  web_ = &web;
  web.set_window_event_handler(
      [this](const std::string& label, const platform::WindowEvent& event) { on_window_event(label, event); });
}

Result<void> ShellOperations::open_page_window(const platform::WindowSpec& spec) {
  if (!web_) return fail("window not found: " + spec.label);
  platform::WebHost* web = web_;
  const std::string label = spec.label;
  host_.attach_endpoint(
      window_endpoint(label),
      [web, label](const std::string& delivery) {
        web->evaluate(label, "window.__QUORVANE__ && window.__QUORVANE__.__deliver(" + delivery + ");");
      },
      label);
  auto opened = web_->open_window(spec);
  if (!opened && !web_->has_window(label)) host_.detach_endpoint(window_endpoint(label));
  return opened;
}

void ShellOperations::on_window_event(const std::string& label, const platform::WindowEvent& event) {
  using Kind = platform::WindowEventKind;
  switch (event.kind) {
    case Kind::resized:
      host_.emit_to_window(label, "window://resized", {{"width", event.width}, {"height", event.height}});
      break;
    case Kind::drag_enter:
      host_.emit_to_window(label, "window://drag-enter", {{"paths", event.paths}, {"position", position_json(event)}});
      break;
    case Kind::drag_over:
      host_.emit_to_window(label, "window://drag-over", {{"position", position_json(event)}});
      break;
    case Kind::drag_drop:
      admit_picked(event.paths);
      host_.emit_to_window(label, "window://drag-drop", {{"paths", event.paths}, {"position", position_json(event)}});
      break;
    case Kind::drag_leave: host_.emit_to_window(label, "window://drag-leave", nullptr); break;
    case Kind::destroyed: host_.detach_endpoint(window_endpoint(label)); break;
  }
}

bool ShellOperations::run(const PageCaller& caller, std::string_view key, const nlohmann::json& args,
                          ReplyFn& reply) {
  auto answer = [&reply](const Answer& a) { reply(answer_envelope(a)); };
  if (key == "plugin:deep-link|get_current") {
    std::vector<std::string> links;
    if (services_.current_deep_links) links = services_.current_deep_links();
    answer(links.empty() ? null_answer() : json_answer(links));
  } else if (key == "plugin:dialog|open") {
    open_dialog(caller, options_of(args), std::move(reply));
  } else if (key == "plugin:dialog|message") {
    message_dialog(args, std::move(reply));
  } else if (key == "plugin:notification|is_permission_granted") {
    answer(json_answer(true));
  } else if (key == "plugin:notification|request_permission") {
    answer(json_answer("granted"));
  } else if (key == "plugin:notification|notify") {
    nlohmann::json options = options_of(args);
    platform::Notification note{text_or(options, "title"), text_or(options, "body"), text_or(options, "icon")};
    Runtime::global().spawn_blocking([note = std::move(note), reply = std::move(reply)] {
      reply(answer_envelope(null_answer_of(platform::show_notification("Quorvane", note))));
    });
  } else if (key == "plugin:asset|playback_url") {
    answer(playback_url(args));
  } else if (key == "plugin:window|get_all_windows") {
    answer(json_answer(web_ ? web_->window_labels() : std::vector<std::string>{}));
  } else if (key == "plugin:webview|create_webview_window") {
    create_window(options_of(args), std::move(reply));
  } else if (key.starts_with(kWindowPrefix)) {
    std::string_view op = key.substr(kWindowPrefix.size());
    static constexpr std::string_view kOps[] = {"minimize", "unminimize",      "show",         "set_focus",
                                                "close",    "toggle_maximize", "is_maximized", "start_dragging"};
    if (std::find(std::begin(kOps), std::end(kOps), op) == std::end(kOps)) return false;
    answer(window_operation(op, text_or(args, "label", caller.window_label)));
  } else {
    return false;
  }
  return true;
}

Answer ShellOperations::window_operation(std::string_view op, const std::string& label) {
  if (!web_) return fail("window not found: " + label);
  if (op == "is_maximized") {
    QV_TRY_ASSIGN(bool maximized, web_->is_maximized(label));
    return json_answer(maximized);
  }
  Result<void> done;
  if (op == "minimize") done = web_->minimize(label);
  if (op == "unminimize") done = web_->unminimize(label);
  if (op == "show") done = web_->show(label);
  if (op == "set_focus") done = web_->focus(label);
  if (op == "close") done = web_->request_close(label);
  if (op == "toggle_maximize") done = web_->toggle_maximize(label);
  if (op == "start_dragging") done = web_->start_dragging(label);
  return null_answer_of(done);
}

void ShellOperations::open_dialog(const PageCaller& caller, const nlohmann::json& options, ReplyFn reply) {
  platform::FileDialogSpec spec;
  spec.title = text_or(options, "title");
  spec.directory = bool_or(options, "directory", false);
  spec.multiple = bool_or(options, "multiple", false);
  spec.default_path = text_or(options, "defaultPath");
  spec.parent_window_label = caller.window_label;
  if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      platform::FileFilter filter{text_or(f, "name"), {}};
      if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
        }
      }
      spec.filters.push_back(std::move(filter));
    }
  }
  const bool multiple = spec.multiple;
  auto finish = [this, multiple, reply = std::move(reply)](std::optional<std::vector<std::string>> paths) {
    if (paths) admit_picked(*paths);
    if (!paths || paths->empty()) {
      reply(answer_envelope(null_answer()));
    } else if (multiple) {
      reply(answer_envelope(json_answer(*paths)));
    } else {
      reply(answer_envelope(json_answer(paths->front())));
    }
  };
  if (auto seam = test_dialog_answer(dialogs_shown_++)) {
    std::optional<std::vector<std::string>> paths;
    if (seam->is_string()) paths = std::vector<std::string>{seam->get<std::string>()};
    if (seam->is_array()) {
      paths.emplace();
      for (const auto& p : *seam) {
        if (p.is_string()) paths->push_back(p.get<std::string>());
      }
    }
    finish(std::move(paths));
    return;
  }
  platform::show_file_dialog(spec, std::move(finish));
}

// A file the user chose (picked in a dialog or dropped on a window) may be
// shown by the page, as the files the application admits itself; folders
// never join the scope.
void ShellOperations::admit_picked(const std::vector<std::string>& paths) const {
  if (!services_.asset_scope) return;
  for (const std::string& text : paths) {
    std::error_code ec;
    if (text.empty() || !std::filesystem::is_regular_file(text, ec)) continue;
    if (auto admitted = services_.asset_scope->allow_file(text); !admitted) {
      write_log(log_level::warn, log_target::app, "picked file not admitted to the asset scope: " + admitted.error());
    }
  }
}

Answer ShellOperations::playback_url(const nlohmann::json& args) const {
  const std::string text = text_or(args, "path");
  std::error_code ec;
  const std::filesystem::path path = text.empty() ? std::filesystem::path() : std::filesystem::canonical(text, ec);
  if (path.empty() || ec || !std::filesystem::is_regular_file(path, ec) || !services_.asset_scope ||
      !services_.asset_scope->is_allowed(path)) {
    return fail("asset not allowed: " + text);
  }
  if (!services_.register_playback) return fail("Local video playback registry is unavailable");
  QV_TRY_ASSIGN(std::string url, services_.register_playback(path));
  return json_answer(url);
}

void ShellOperations::message_dialog(const nlohmann::json& args, ReplyFn reply) {
  platform::InfoDialogSpec spec;
  spec.message = text_or(args, "message");
  spec.title = text_or(args, "title");
  spec.ok_label = text_or(args, "okLabel");
  const std::string kind = text_or(args, "kind", "info");
  if (kind == "warning") spec.kind = platform::MessageKind::warning;
  if (kind == "error") spec.kind = platform::MessageKind::error;
  auto finish = [reply = std::move(reply)](bool ok) { reply(answer_envelope(json_answer(ok))); };
  if (auto seam = test_dialog_answer(dialogs_shown_++)) {
    finish(seam->is_boolean() && seam->get<bool>());
    return;
  }
  platform::show_info_dialog(spec, std::move(finish));
}

void ShellOperations::create_window(const nlohmann::json& options, ReplyFn reply) {
  const std::string label = text_or(options, "label");
  auto refuse = [&](const std::string& error) {
    host_.emit("window://error", JsonText{nlohmann::json{{"label", label}, {"error", error}}.dump()});
    reply(answer_envelope(fail(error)));
  };
  if (label.empty()) return refuse("missing or invalid argument label");
  std::string url = text_or(options, "url", "/");
  // Only the application's own pages: the view refuses other origins anyway.
  if (url.find("://") != std::string::npos || url.starts_with("//")) {
    return refuse("window url must be a page of the application: " + url);
  }
  if (!url.starts_with("/")) url = "/" + url;
  platform::WindowSpec spec;
  spec.label = label;
  spec.title = text_or(options, "title", "Quorvane");
  spec.start_path = url;
  spec.width = size_or(options, "width", 800);
  spec.height = size_or(options, "height", 600);
  spec.min_width = size_or(options, "minWidth", 0);
  spec.min_height = size_or(options, "minHeight", 0);
  spec.centered = bool_or(options, "center", false);
  spec.decorated = bool_or(options, "decorations", true);
  spec.resizable = bool_or(options, "resizable", true);
  if (std::string colour = text_or(options, "backgroundColor"); !colour.empty()) {
    if (!parse_colour(colour, spec.background_rgba)) return refuse("invalid background colour " + colour);
  }
  if (auto opened = open_page_window(spec); !opened) return refuse(opened.error());
  host_.emit("window://created", JsonText{nlohmann::json{{"label", label}}.dump()});
  reply(answer_envelope(null_answer()));
}

}  // namespace qv::app
