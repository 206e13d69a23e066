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

// Every operation the desktop host serves, in the order its rows join.
[[nodiscard]] std::span<const ShellOperation> shell_operation_contract();

// Whether `rows` serve exactly `contract`: every row declared there under its
// name with the same arguments, and every declared operation served. The
// failure names the first operation that differs and how.
[[nodiscard]] Result<void> check_served_operations(std::span<const CommandRow* const> rows,
                                                   std::span<const ShellOperation> contract);

}  // namespace qv::app
