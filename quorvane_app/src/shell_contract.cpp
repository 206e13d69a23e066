/*
 * Describes the shell operations in one place and checks that what is served agrees with that
 * description. The first part maps argument structs to JSON keys through record_spec overloads.
 * The second part turns the operation constants into a list of name, arguments and answer, built
 * once and then shared. The check compares command rows with such a list in both directions and
 * reports the first difference as an error.
 */
#include "shell_contract.h"

#include <algorithm>

namespace qv::app {

using json::Presence;

// Both keys are required, so a listen request without a handler is refused when its arguments are
// read.
constexpr json::FieldSpec kListenArgsFields[] = {
    json::field<&ListenArgs::event>("event", Presence::required),
    json::field<&ListenArgs::handler>("handler", Presence::required)};
// These overloads stand outside the unnamed namespace and so can be linked from other source
// files, while the constexpr field arrays stay local to this one. Each spec refers to its array,
// so the two must be changed together.
const json::RecordSpec& record_spec(std::type_identity<ListenArgs>) {
  static constexpr json::RecordSpec spec{"ListenArgs", kListenArgsFields};
  return spec;
}

// The eventId may be left out, so the code behind unlisten must cope with a request that names no
// listener.
constexpr json::FieldSpec kUnlistenArgsFields[] = {
    json::field<&UnlistenArgs::eventId>("eventId", Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<UnlistenArgs>) {
  static constexpr json::RecordSpec spec{"UnlistenArgs", kUnlistenArgsFields};
  return spec;
}

// For payload the field kind is written out by hand; the other fields here leave it to the default
// for their member type.
constexpr json::FieldSpec kEmitArgsFields[] = {
    json::field<&EmitArgs::event>("event", Presence::required),
    json::field<&EmitArgs::payload, json::OptionalAnyValueKind>("payload", Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<EmitArgs>) {
  static constexpr json::RecordSpec spec{"EmitArgs", kEmitArgsFields};
  return spec;
}

constexpr json::FieldSpec kDialogFilterFields[] = {
    json::field<&DialogFilter::name>("name", Presence::defaulted),
    json::field<&DialogFilter::extensions>("extensions", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<DialogFilter>) {
  static constexpr json::RecordSpec spec{"DialogFilter", kDialogFilterFields};
  return spec;
}

// No key is required, so a dialog request may name just the options it wants to change. The same
// holds for the message, notification and window options below.
constexpr json::FieldSpec kDialogOptionsFields[] = {
    json::field<&DialogOptions::title>("title", Presence::defaulted),
    json::field<&DialogOptions::multiple>("multiple", Presence::defaulted),
    json::field<&DialogOptions::directory>("directory", Presence::defaulted),
    json::field<&DialogOptions::defaultPath>("defaultPath", Presence::defaulted),
    json::field<&DialogOptions::filters>("filters", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<DialogOptions>) {
  static constexpr json::RecordSpec spec{"DialogOptions", kDialogOptionsFields};
  return spec;
}

constexpr json::FieldSpec kMessageArgsFields[] = {
    json::field<&MessageArgs::message>("message", Presence::defaulted),
    json::field<&MessageArgs::title>("title", Presence::defaulted),
    json::field<&MessageArgs::kind>("kind", Presence::defaulted),
    json::field<&MessageArgs::okLabel>("okLabel", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<MessageArgs>) {
  static constexpr json::RecordSpec spec{"MessageArgs", kMessageArgsFields};
  return spec;
}

constexpr json::FieldSpec kNotificationOptionsFields[] = {
    json::field<&NotificationOptions::title>("title", Presence::defaulted),
    json::field<&NotificationOptions::body>("body", Presence::defaulted),
    json::field<&NotificationOptions::icon>("icon", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<NotificationOptions>) {
  static constexpr json::RecordSpec spec{"NotificationOptions", kNotificationOptionsFields};
  return spec;
}

constexpr json::FieldSpec kWindowOptionsFields[] = {
    json::field<&WindowOptions::label>("label", Presence::defaulted),
    json::field<&WindowOptions::url>("url", Presence::defaulted),
    json::field<&WindowOptions::title>("title", Presence::defaulted),
    json::field<&WindowOptions::width>("width", Presence::defaulted),
    json::field<&WindowOptions::height>("height", Presence::defaulted),
    json::field<&WindowOptions::minWidth>("minWidth", Presence::defaulted),
    json::field<&WindowOptions::minHeight>("minHeight", Presence::defaulted),
    json::field<&WindowOptions::center>("center", Presence::defaulted),
    json::field<&WindowOptions::decorations>("decorations", Presence::defaulted),
    json::field<&WindowOptions::resizable>("resizable", Presence::defaulted),
    json::field<&WindowOptions::backgroundColor>("backgroundColor", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<WindowOptions>) {
  static constexpr json::RecordSpec spec{"WindowOptions", kWindowOptionsFields};
  return spec;
}

constexpr json::FieldSpec kPlaybackUrlArgsFields[] = {
    json::field<&PlaybackUrlArgs::path>("path", Presence::defaulted)};
const json::RecordSpec& record_spec(std::type_identity<PlaybackUrlArgs>) {
  static constexpr json::RecordSpec spec{"PlaybackUrlArgs", kPlaybackUrlArgsFields};
  return spec;
}

// This label is an optional key, while the label in WindowOptions is a defaulted one, so a missing
// label is not read the same way in both.
constexpr json::FieldSpec kWindowArgsFields[] = {
    json::field<&WindowArgs::label>("label", Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<WindowArgs>) {
  static constexpr json::RecordSpec spec{"WindowArgs", kWindowArgsFields};
  return spec;
}

namespace {

// The parameter types are deduced from the operation constant. The null pointer carries them to
// specs as a type only: an Operation<A, B> gives a std::tuple<A, B>*, and no tuple or argument
// object is ever created.
template <typename... P>
ShellOperation entry(const Operation<P...>& op) {
  return {op.name, command_rows_detail::specs(static_cast<std::tuple<P...>*>(nullptr)), op.answer()};
}

// Order and count matter as well as content: lists [a, b] and [b, a] differ, and so do [a] and [a,
// b]. Two empty lists are equal.
bool same_arguments(std::span<const ArgSpec> a, std::span<const ArgSpec> b) {
  return std::ranges::equal(a, b, [](const ArgSpec& x, const ArgSpec& y) {
    return x.kind == y.kind && x.object == y.object && x.key == y.key && x.spec == y.spec;
  });
}

}  // namespace

// The array is filled on the first call, and the language makes that safe when threads race to it.
// An operation added to shell_ops must also be added here, or check_served_operations will reject
// a row that serves it.
std::span<const ShellOperation> shell_operation_contract() {
  using namespace shell_ops;
  static const ShellOperation operations[] = {
      entry(app_version),          entry(app_name),          entry(app_identifier),
      entry(event_listen),         entry(event_unlisten),    entry(event_emit),
      entry(deep_link_current),    entry(dialog_open),       entry(dialog_message),
      entry(notification_granted), entry(notification_request), entry(notification_notify),
      entry(playback_url),         entry(create_window),     entry(all_windows),
      entry(window_minimize),      entry(window_unminimize), entry(window_show),
      entry(window_focus),         entry(window_close),      entry(window_toggle_maximize),
      entry(window_start_dragging), entry(window_is_maximized),
  };
  return operations;
}

// Compares names and arguments but not answers, so a changed answer type passes unnoticed. It
// stops at the first mismatch, and a row served twice passes if both copies match the contract.
Result<void> check_served_operations(std::span<const CommandRow* const> rows,
                                     std::span<const ShellOperation> contract) {
  for (const CommandRow* row : rows) {
    const auto declared = std::ranges::find(contract, row->name, &ShellOperation::name);
    const std::string name(row->name);
    // Must come before the argument comparison, which dereferences the iterator.
    if (declared == contract.end()) return fail("shell operation " + name + " is served but not in the contract");
    if (!same_arguments(row->args, declared->args)) {
      return fail("shell operation " + name + " takes other arguments than the contract declares");
    }
  }
  // The first loop cannot notice an operation that has no row. With rows {a} and contract {a, b}
  // it finds nothing wrong, and this loop reports b as not served.
  for (const ShellOperation& declared : contract) {
    if (std::ranges::find(rows, declared.name, &CommandRow::name) == rows.end()) {
      return fail("shell operation " + std::string(declared.name) + " is in the contract but not served");
    }
  }
  return {};
}

}  // namespace qv::app
