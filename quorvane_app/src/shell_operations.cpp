/*
 * Carries out the page calls that need windows, dialogs, notifications or playback links, and
 * joins their rows with the host's own into one checked table. Most handlers take the window layer
 * from the page call, then answer at once or hand the call's reply to a dialog that answers later.
 * bind has to run before a window can be opened; open_page_window then ties an endpoint to the
 * window's label until the window is destroyed. Files picked or dropped are offered to the asset
 * scope, which playback_url consults.
 */
#include "shell_operations.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "logger.h"
#include "quorvane/platform/file_dialog.h"
#include "quorvane/platform/notifications.h"
#include "quorvane/runtime.h"

namespace qv::app {
namespace {

// A page's size in 1..100000, else `fallback`.
int size_or(double value, int fallback) { return value >= 1 && value <= 100000 ? static_cast<int>(value) : fallback; }

// "#rrggbb" or "#rrggbbaa".
bool parse_colour(const std::string& text, std::uint8_t (&rgba)[4]) {
  // The length test comes first, so reading the first character below is valid even for an empty
  // text.
  if (text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  // Every digit is checked before any byte is written: a refused text leaves rgba as it was, and
  // the conversion below cannot throw.
  for (std::size_t i = 1; i < text.size(); ++i) {
    // isxdigit is undefined for negative values, which a plain char can hold for non-ASCII text,
    // hence the cast.
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  // Takes two digits per byte: "#102030" has 7 characters, so i runs 0 to 2 and gives 16, 32, 48.
  // With 9 characters i also reaches 3 and fills the alpha byte.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    rgba[i] = static_cast<std::uint8_t>(std::stoi(text.substr(1 + i * 2, 2), nullptr, 16));
  }
  // Without alpha digits the colour is opaque.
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
    // With exceptions turned off, a malformed line yields a discarded value that is no string,
    // array or boolean, so callers treat it like a cancelled dialog.
    if (i == index) return nlohmann::json::parse(line, nullptr, false);
  }
  // A file that cannot be opened ends here too, since the first getline fails.
  return nlohmann::json();
}
#else
// Without the test bridge there is never a prepared answer, so the platform's dialogs are shown.
std::optional<nlohmann::json> test_dialog_answer(std::size_t) { return std::nullopt; }
#endif

}  // namespace

// The one place that forms an endpoint's name. Attaching on open and detaching on destroy must
// agree on it, or a closed window's endpoint would stay behind.
std::string window_endpoint(const std::string& label) { return "window:" + label; }

ShellOperations::ShellOperations(DesktopHost& host, ShellServices services)
    : host_(host), services_(std::move(services)) {}

// Until this runs web_ is null: opening a window or stepping one fails with "window not found",
// and the label list is empty. The handler holds this object's address, so the object must outlive
// the web host's use of it.
void ShellOperations::bind(platform::WebHost& web) {
  web_ = &web;
  web.set_window_event_handler(
      [this](const std::string& label, const platform::WindowEvent& event) { on_window_event(label, event); });
}

Result<void> ShellOperations::open_page_window(const platform::WindowSpec& spec) {
  if (!web_) return fail("window not found: " + spec.label);
  platform::WebHost* web = web_;
  const std::string label = spec.label;
  // Attached before the window opens, so an event sent while the page starts already has an
  // endpoint to go to.
  host_.attach_endpoint(
      window_endpoint(label),
      [web, label](const std::string& delivery) {
        // The delivery is pasted into the script as an expression, so it must be valid JavaScript,
        // such as JSON text. The && makes the script do nothing on a page that has not set up its
        // receiver yet.
        web->evaluate(label, "window.__QUORVANE__ && window.__QUORVANE__.__deliver(" + delivery + ");");
      },
      label);
  auto opened = web_->open_window(spec);
  // A failed open removes the endpoint only when no window has the label. If the open failed
  // because the label is taken, the existing window still needs its endpoint.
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
      // Admitted before the page hears of the drop, so the page can ask for the files as soon as
      // the event arrives.
      admit_picked(event.paths);
      host_.emit_to_window(label, "window://drag-drop", {{"paths", event.paths}, {"position", position_json(event)}});
      break;
    case Kind::drag_leave: host_.emit_to_window(label, "window://drag-leave", nullptr); break;
    // No event is sent for this kind, as the page that would receive it is gone.
    case Kind::destroyed: host_.detach_endpoint(window_endpoint(label)); break;
  }
}

// The service is optional; when it is not set, the answer is the same as for a start without
// links.
std::vector<std::string> ShellOperations::current_deep_links() const {
  return services_.current_deep_links ? services_.current_deep_links() : std::vector<std::string>{};
}

std::vector<std::string> ShellOperations::window_labels() const {
  return web_ ? web_->window_labels() : std::vector<std::string>{};
}

// One path for all window operations without a result: the caller passes the web host's member
// function, and the check for an unbound host is made once here.
Result<void> ShellOperations::window_step(Result<void> (platform::WebHost::*step)(std::string_view),
                                          const std::string& label) {
  if (!web_) return fail("window not found: " + label);
  return (web_->*step)(label);
}

Result<bool> ShellOperations::is_maximized(const std::string& label) const {
  if (!web_) return fail("window not found: " + label);
  return web_->is_maximized(label);
}

void ShellOperations::open_dialog(const PageCaller& caller, const DialogOptions& options, ReplyFn reply) {
  platform::FileDialogSpec spec;
  spec.title = options.title;
  spec.directory = options.directory;
  spec.multiple = options.multiple;
  spec.default_path = options.defaultPath;
  spec.parent_window_label = caller.window_label;
  for (const DialogFilter& f : options.filters) spec.filters.push_back({f.name, f.extensions});
  // Decides the shape of the answer, not the number of files: one picked file answers ["/a.mp4"]
  // when true and "/a.mp4" when false. It is copied because the dialog may finish after this call
  // has returned.
  const bool multiple = spec.multiple;
  auto finish = [this, multiple, reply = std::move(reply)](std::optional<std::vector<std::string>> paths) {
    // Admission comes before the reply, so a path the page receives has already been offered to
    // the scope.
    if (paths) admit_picked(*paths);
    // No list means cancelled; an empty list is answered the same way, which also keeps front()
    // below from reading an empty vector.
    if (!paths || paths->empty()) {
      reply(answer_envelope(null_answer()));
    } else if (multiple) {
      reply(answer_envelope(json_answer(*paths)));
    } else {
      reply(answer_envelope(json_answer(paths->front())));
    }
  };
  // The counter moves on for each dialog, and message dialogs share it, so the third dialog of
  // either sort reads index 2, the third line of the answers file.
  if (auto seam = test_dialog_answer(dialogs_shown_++)) {
    std::optional<std::vector<std::string>> paths;
    // A string stands for one picked path and an array for several, with entries that are not
    // strings skipped. Any other value leaves paths unset, which means cancelled.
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
    // Folders, missing files and unreadable paths are passed over silently; the error_code keeps
    // the check from throwing.
    if (text.empty() || !std::filesystem::is_regular_file(text, ec)) continue;
    // A refusal is only logged, so the remaining files are still tried and the page still gets its
    // paths.
    if (auto admitted = services_.asset_scope->allow_file(text); !admitted) {
      write_log(log_level::warn, log_target::app, "picked file not admitted to the asset scope: " + admitted.error());
    }
  }
}

Answer ShellOperations::playback_url(const std::string& text) const {
  std::error_code ec;
  // canonical resolves symbolic links and ".." so the scope is asked about the real file, not the
  // spelling the page sent. It also fails for a file that does not exist. An empty text skips it
  // and is refused below.
  const std::filesystem::path path = text.empty() ? std::filesystem::path() : std::filesystem::canonical(text, ec);
  // ec is tested before is_regular_file because that call overwrites it. Each failure gives the
  // same text, so the page cannot tell a missing file from one outside the scope.
  if (path.empty() || ec || !std::filesystem::is_regular_file(path, ec) || !services_.asset_scope ||
      !services_.asset_scope->is_allowed(path)) {
    return fail("asset not allowed: " + text);
  }
  if (!services_.register_playback) return fail("Local video playback registry is unavailable");
  QV_TRY_ASSIGN(std::string url, services_.register_playback(path));
  return json_answer(url);
}

void ShellOperations::message_dialog(const MessageArgs& args, ReplyFn reply) {
  platform::InfoDialogSpec spec;
  spec.message = args.message;
  spec.title = args.title;
  spec.ok_label = args.okLabel;
  const std::string& kind = args.kind;
  // Any kind other than these two texts, "info" included, keeps the spec's default.
  if (kind == "warning") spec.kind = platform::MessageKind::warning;
  if (kind == "error") spec.kind = platform::MessageKind::error;
  auto finish = [reply = std::move(reply)](bool ok) { reply(answer_envelope(json_answer(ok))); };
  if (auto seam = test_dialog_answer(dialogs_shown_++)) {
    // Only a JSON true counts as OK; null, a missing line or any other value answers false.
    finish(seam->is_boolean() && seam->get<bool>());
    return;
  }
  platform::show_info_dialog(spec, std::move(finish));
}

Answer ShellOperations::create_window(const WindowOptions& options) {
  const std::string& label = options.label;
  // Each refusal goes out twice: as an event to the pages and as the failed answer to the caller.
  auto refuse = [&](const std::string& error) -> Answer {
    host_.emit("window://error", JsonText{nlohmann::json{{"label", label}, {"error", error}}.dump()});
    return fail(error);
  };
  if (label.empty()) return refuse("missing or invalid argument label");
  std::string url = options.url;
  // Only the application's own pages: the view refuses other origins anyway.
  if (url.find("://") != std::string::npos || url.starts_with("//")) {
    return refuse("window url must be a page of the application: " + url);
  }
  // A relative page gets its leading slash: "settings" becomes "/settings" and an empty url
  // becomes "/".
  if (!url.starts_with("/")) url = "/" + url;
  platform::WindowSpec spec;
  spec.label = label;
  spec.title = options.title;
  spec.start_path = url;
  // The fraction is dropped, so 1024.9 gives 1024; NaN fails both comparisons and takes the
  // fallback. For the minimums the fallback is 0, so a sent 0 stays 0.
  spec.width = size_or(options.width, 800);
  spec.height = size_or(options.height, 600);
  spec.min_width = size_or(options.minWidth, 0);
  spec.min_height = size_or(options.minHeight, 0);
  spec.centered = options.center;
  spec.decorated = options.decorations;
  spec.resizable = options.resizable;
  // An empty colour keeps the spec's own background. A malformed one is refused here, before any
  // window exists.
  if (const std::string& colour = options.backgroundColor; !colour.empty()) {
    if (!parse_colour(colour, spec.background_rgba)) return refuse("invalid background colour " + colour);
  }
  if (auto opened = open_page_window(spec); !opened) return refuse(opened.error());
  // Sent only after the open succeeded, so one call never reports both an error and a created
  // window.
  host_.emit("window://created", JsonText{nlohmann::json{{"label", label}}.dump()});
  return null_answer();
}

namespace {

// The window layer of the call; a host without windows serves none.
Result<ShellOperations*> shell_of(const CallContext& c, const PageCall& call) {
  // Answers with the same text as an unknown command, so a page sees no difference between the
  // two.
  if (!call.shell) return fail(command_not_found_text(c.command()));
  return call.shell;
}

// Returns a reference into one of the arguments, so both must outlive its use. Only an absent
// label falls back to the caller; an empty one is passed on as it is.
const std::string& window_of(const PageCall& call, const WindowArgs& args) {
  return args.label ? *args.label : call.caller.window_label;
}

Answer handle_deep_link_current(CallContext& c, std::shared_ptr<PageCall> call) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  std::vector<std::string> links = shell->current_deep_links();
  return links.empty() ? null_answer() : json_answer(links);
}

Answer handle_dialog_open(CallContext& c, std::shared_ptr<PageCall> call, const DialogOpenArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  // The user's choice travels through the reply taken here, perhaps much later; the null returned
  // below is not the dialog's result.
  shell->open_dialog(call->caller, args.options, call->take_reply());
  return null_answer();
}

Answer handle_dialog_message(CallContext& c, std::shared_ptr<PageCall> call, const MessageArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  shell->message_dialog(args, call->take_reply());
  return null_answer();
}

// No per-application permission on this system.
Answer handle_notification_granted(CallContext&, std::shared_ptr<PageCall>) { return json_answer(true); }

Answer handle_notification_request(CallContext&, std::shared_ptr<PageCall>) { return json_answer("granted"); }

// Shown from the blocking pool: the notification service may take its time.
Answer handle_notification_notify(CallContext&, std::shared_ptr<PageCall> call,
                                  NotifyArgs args) {
  // The arguments come by value so their texts can be moved into the note, which the worker then
  // owns.
  platform::Notification note{std::move(args.options.title), std::move(args.options.body),
                              std::move(args.options.icon)};
  // The reply is taken while the lambda is built, before the job is queued, so the worker never
  // touches the page call. A failed notification reaches the page through this reply.
  Runtime::global().spawn_blocking([note = std::move(note), reply = call->take_reply()] {
    reply(answer_envelope(null_answer_of(platform::show_notification("Quorvane", note))));
  });
  return null_answer();
}

Answer handle_playback_url(CallContext& c, std::shared_ptr<PageCall> call, const PlaybackUrlArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  return shell->playback_url(args.path);
}

Answer handle_create_window(CallContext& c, std::shared_ptr<PageCall> call, const CreateWindowArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  return shell->create_window(args.options);
}

Answer handle_all_windows(CallContext& c, std::shared_ptr<PageCall> call) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  return json_answer(shell->window_labels());
}

// The step is a template argument, so each window operation gets a handler function of its own, as
// its row needs.
template <Result<void> (platform::WebHost::*Step)(std::string_view)>
Answer handle_window_step(CallContext& c, std::shared_ptr<PageCall> call, const WindowArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  return null_answer_of(shell->window_step(Step, window_of(*call, args)));
}

Answer handle_is_maximized(CallContext& c, std::shared_ptr<PageCall> call, const WindowArgs& args) {
  QV_TRY_ASSIGN(ShellOperations * shell, shell_of(c, *call));
  QV_TRY_ASSIGN(bool maximized, shell->is_maximized(window_of(*call, args)));
  return json_answer(maximized);
}

using platform::WebHost;

}  // namespace

std::span<const CommandRow> shell_operation_rows() {
  // Static, so the returned span stays valid for the whole run. Each row pairs a handler with its
  // declared operation, and a mismatch in argument types stops the build.
  static const CommandRow rows[] = {
      serve_operation<handle_deep_link_current>(shell_ops::deep_link_current),
      serve_operation<handle_dialog_open>(shell_ops::dialog_open),
      serve_operation<handle_dialog_message>(shell_ops::dialog_message),
      serve_operation<handle_notification_granted>(shell_ops::notification_granted),
      serve_operation<handle_notification_request>(shell_ops::notification_request),
      serve_operation<handle_notification_notify>(shell_ops::notification_notify),
      serve_operation<handle_playback_url>(shell_ops::playback_url),
      serve_operation<handle_create_window>(shell_ops::create_window),
      serve_operation<handle_all_windows>(shell_ops::all_windows),
      serve_operation<handle_window_step<&WebHost::minimize>>(shell_ops::window_minimize),
      serve_operation<handle_window_step<&WebHost::unminimize>>(shell_ops::window_unminimize),
      serve_operation<handle_window_step<&WebHost::show>>(shell_ops::window_show),
      serve_operation<handle_window_step<&WebHost::focus>>(shell_ops::window_focus),
      serve_operation<handle_window_step<&WebHost::request_close>>(shell_ops::window_close),
      serve_operation<handle_window_step<&WebHost::toggle_maximize>>(shell_ops::window_toggle_maximize),
      serve_operation<handle_window_step<&WebHost::start_dragging>>(shell_ops::window_start_dragging),
      serve_operation<handle_is_maximized>(shell_ops::window_is_maximized),
  };
  return rows;
}

const HandlerTable& shell_operation_table() {
  // Built once, on first use, even when several threads arrive together. If a check throws, the
  // table stays unbuilt and the next call tries again.
  static const HandlerTable table = [] {
    HandlerTable joined;
    joined.add(host_operation_rows());
    joined.add(shell_operation_rows());
    // The host runs a row over a dispatcher and page call that live for the
    // call only, so a row that ran later on a worker would outlive them.
    for (const CommandRow* row : joined.rows()) {
      if (row->kind != CommandKind::sync) {
        throw std::logic_error("shell operation " + std::string(row->name) + " must be a sync row");
      }
    }
    // The UI's types are written from the contract, so the served rows must be it.
    if (auto served = check_served_operations(joined.rows(), shell_operation_contract()); !served) {
      throw std::logic_error(served.error());
    }
    return joined;
  }();
  return table;
}

}  // namespace qv::app
