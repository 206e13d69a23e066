// The shell operations' page contract ("plugin:<group>|<operation>"), declared
// without their handlers: each operation's name, its arguments record and
// what it answers. The desktop host serves exactly these operations (its rows
// are held against this list when they join, shell_operations.h), and the
// build's manifest tool writes the UI's types from it without linking the
// desktop libraries or the desktop host, whose asset store embeds the UI.
//
// Owns: the argument records the pages send and the list of operations.
// Does not belong here: the handlers and what the operations do
// (desktop_host.cpp, shell_operations.cpp), the permission (app_context.h).
//
// Thread rules: immutable data built on first use; any thread may read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commands/command_rows.h"
#include "quorvane/record_json.h"

namespace qv::app {

// What a shell operation's handler takes as its managed state
// (desktop_host.h defines it).
struct PageCall;
template <>
struct ManagedState<PageCall> : ManagedAs<StateObject::page_call> {};

struct ListenArgs {
  std::string event;
  std::int64_t handler = 0;
};
// The listener is named by its id alone.
struct UnlistenArgs {
  std::optional<std::uint64_t> eventId;
};
struct EmitArgs {
  std::string event;
  std::optional<nlohmann::json> payload;  // absent or null: the event carries null
};

// The file dialog's options, as the page sends them under "options".
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::string defaultPath;
  std::vector<DialogFilter> filters;
};
struct MessageArgs {
  std::string message;
  std::string title;
  std::string kind = "info";
  std::string okLabel;
};
struct NotificationOptions {
  std::string title;
  std::string body;
  std::string icon;
};
// A new page window's options, as the page sends them under "options";
// a size outside 1..100000 takes its default.
struct WindowOptions {
  std::string label;
  std::string url = "/";
  std::string title = "Quorvane";
  double width = 800;
  double height = 600;
  double minWidth = 0;
  double minHeight = 0;
  bool center = false;
  bool decorations = true;
  bool resizable = true;
  std::string backgroundColor;
};

// The arguments of an operation whose options the page sends under "options";
// absent, every option takes its default.
template <typename O, ArgKey Name>
struct OptionsArgs {
  O options;
};
using DialogOpenArgs = OptionsArgs<DialogOptions, "DialogOpenArgs">;
using NotifyArgs = OptionsArgs<NotificationOptions, "NotifyArgs">;
using CreateWindowArgs = OptionsArgs<WindowOptions, "CreateWindowArgs">;

struct PlaybackUrlArgs {
  std::string path;
};
// A window operation's window: `label`, else the calling window.
struct WindowArgs {
  std::optional<std::string> label;
};

const json::RecordSpec& record_spec(std::type_identity<ListenArgs>);
const json::RecordSpec& record_spec(std::type_identity<UnlistenArgs>);
const json::RecordSpec& record_spec(std::type_identity<EmitArgs>);
const json::RecordSpec& record_spec(std::type_identity<DialogFilter>);
const json::RecordSpec& record_spec(std::type_identity<DialogOptions>);
const json::RecordSpec& record_spec(std::type_identity<MessageArgs>);
const json::RecordSpec& record_spec(std::type_identity<NotificationOptions>);
const json::RecordSpec& record_spec(std::type_identity<WindowOptions>);
const json::RecordSpec& record_spec(std::type_identity<PlaybackUrlArgs>);
const json::RecordSpec& record_spec(std::type_identity<WindowArgs>);
template <typename O, ArgKey Name>
const json::RecordSpec& record_spec(std::type_identity<OptionsArgs<O, Name>>) {
  static constexpr json::FieldSpec fields[] = {
      json::field<&OptionsArgs<O, Name>::options>("options", json::Presence::defaulted)};
  static constexpr json::RecordSpec spec{Name.view(), fields};
  return spec;
}

// One operation: its name, its arguments in the order its handler takes them
// (the page call, then its arguments record) and its answer.
struct ShellOperation {
  std::string_view name;
  std::span<const ArgSpec> args;
  AnswerType answer;
};

// An operation as its handler's row names it: the name, and its argument
// types `P...` (what the handler takes after the call context), so a row over
// a handler taking anything else does not compile (serve_operation below).
template <typename... P>
struct Operation {
  std::string_view name;
  AnswerType (*answer)();
};

namespace shell_ops {
using Page = std::shared_ptr<PageCall>;
using Text = std::string;
using Texts = std::vector<std::string>;

inline constexpr Operation<Page> app_version{"plugin:app|version", &answers_value<Text>};
inline constexpr Operation<Page> app_name{"plugin:app|name", &answers_value<Text>};
inline constexpr Operation<Page> app_identifier{"plugin:app|identifier", &answers_value<Text>};
// The new listener's event id.
inline constexpr Operation<Page, ListenArgs> event_listen{"plugin:event|listen", &answers_value<std::uint64_t>};
inline constexpr Operation<Page, UnlistenArgs> event_unlisten{"plugin:event|unlisten",
                                                              &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, EmitArgs> event_emit{"plugin:event|emit", &answers_value<std::nullptr_t>};
// The links the application was started with, or null.
inline constexpr Operation<Page> deep_link_current{"plugin:deep-link|get_current",
                                                   &answers_value<std::optional<Texts>>};
// Null when cancelled, else one path, or a list when `multiple`.
inline constexpr Operation<Page, DialogOpenArgs> dialog_open{"plugin:dialog|open",
                                                             &answers_value<Text, Texts, std::nullptr_t>};
// True for OK.
inline constexpr Operation<Page, MessageArgs> dialog_message{"plugin:dialog|message", &answers_value<bool>};
inline constexpr Operation<Page> notification_granted{"plugin:notification|is_permission_granted",
                                                      &answers_value<bool>};
inline constexpr Operation<Page> notification_request{"plugin:notification|request_permission",
                                                      &answers_value<Text>};
inline constexpr Operation<Page, NotifyArgs> notification_notify{"plugin:notification|notify",
                                                                 &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, PlaybackUrlArgs> playback_url{"plugin:asset|playback_url", &answers_value<Text>};
inline constexpr Operation<Page, CreateWindowArgs> create_window{"plugin:webview|create_webview_window",
                                                                 &answers_value<std::nullptr_t>};
inline constexpr Operation<Page> all_windows{"plugin:window|get_all_windows", &answers_value<Texts>};
inline constexpr Operation<Page, WindowArgs> window_minimize{"plugin:window|minimize", &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_unminimize{"plugin:window|unminimize",
                                                               &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_show{"plugin:window|show", &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_focus{"plugin:window|set_focus", &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_close{"plugin:window|close", &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_toggle_maximize{"plugin:window|toggle_maximize",
                                                                    &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_start_dragging{"plugin:window|start_dragging",
                                                                   &answers_value<std::nullptr_t>};
inline constexpr Operation<Page, WindowArgs> window_is_maximized{"plugin:window|is_maximized", &answers_value<bool>};
}  // namespace shell_ops

// The row of handler H serving `op` (a sync row, as every shell operation is).
template <auto H, typename... P>
CommandRow serve_operation(const Operation<P...>& op) {
  static_assert(std::is_same_v<command_rows_detail::ParamsOf<H>, std::tuple<std::remove_cvref_t<P>...>>,
                "the handler takes other arguments than its operation declares");
  return sync_command<H>(op.name, op.answer());
}

// Every operation the desktop host serves, in the order its rows join.
[[nodiscard]] std::span<const ShellOperation> shell_operation_contract();

// Whether `rows` serve exactly `contract`: every row declared there under its
// name with the same arguments, and every declared operation served. The
// failure names the first operation that differs and how.
[[nodiscard]] Result<void> check_served_operations(std::span<const CommandRow* const> rows,
                                                   std::span<const ShellOperation> contract);

}  // namespace qv::app
