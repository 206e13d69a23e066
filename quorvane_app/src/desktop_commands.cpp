// Handlers of the desktop commands; the bodies are in desktop_behavior.
#include "desktop_commands.h"

#include "commands/command_rows.h"
#include "desktop_behavior.h"

namespace qv::app {
namespace {

Answer behavior_answer(const Result<DesktopBehavior>& behavior) {
  if (!behavior) return fail(behavior.error());
  return JsonText{desktop_behavior_json(*behavior)};
}

// The shell the state was installed with; headless when none was.
DesktopShell& shell_for(const DesktopBehaviorState& state) {
  // The addresses are compared because the caller's state need not be the installed one. If a
  // second state has been installed since, a command still holding the first gets the headless
  // shell and does not touch a window that belongs to the other state.
  const DesktopApp app = installed_desktop_app();
  return app.shell != nullptr && app.state.get() == &state ? *app.shell : headless_desktop_shell();
}

// `enabled` has no default, hence the required key below: a call without it has to be refused, not
// read as some arbitrary choice.
struct CloseToTrayArgs {
  bool enabled;
};
constexpr json::FieldSpec kCloseToTrayArgsFields[] = {
    json::field<&CloseToTrayArgs::enabled>("enabled", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<CloseToTrayArgs>) {
  static constexpr json::RecordSpec spec{"CloseToTrayArgs", kCloseToTrayArgsFields};
  return spec;
}

// As above, `count` has no default and depends on its key being required.
struct TrayUnreadCountArgs {
  std::uint32_t count;
};
constexpr json::FieldSpec kTrayUnreadCountArgsFields[] = {
    json::field<&TrayUnreadCountArgs::count>("count", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<TrayUnreadCountArgs>) {
  static constexpr json::RecordSpec spec{"TrayUnreadCountArgs", kTrayUnreadCountArgsFields};
  return spec;
}

// get_desktop_behavior's answer: the stored choice and whether a tray exists.
struct DesktopBehaviorAnswer {
  bool closeToTray = true;
  bool closeBehaviorConfirmed = false;
  bool trayAvailable = true;
};
constexpr json::FieldSpec kDesktopBehaviorAnswerFields[] = {
    json::field<&DesktopBehaviorAnswer::closeToTray>("closeToTray", json::Presence::required),
    json::field<&DesktopBehaviorAnswer::closeBehaviorConfirmed>("closeBehaviorConfirmed", json::Presence::required),
    json::field<&DesktopBehaviorAnswer::trayAvailable>("trayAvailable", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<DesktopBehaviorAnswer>) {
  static constexpr json::RecordSpec spec{"DesktopBehaviorAnswer", kDesktopBehaviorAnswerFields};
  return spec;
}

// Without a tray the page shows the choice off and unavailable, since closing
// quits anyway.
Answer handle_get_desktop_behavior(CallContext&, std::shared_ptr<DesktopBehaviorState> state) {
  const Result<DesktopBehavior> behavior = get_desktop_behavior(*state);
  if (!behavior) return fail(behavior.error());
  // The stored flag goes out as it is, even without a tray; trayAvailable alone tells the page to
  // show it as off. With {true, true} stored and no tray the answer is
  // {"closeToTray":true,"closeBehaviorConfirmed":true,"trayAvailable":false}.
  return JsonText{json::to_compact(DesktopBehaviorAnswer{.closeToTray = behavior->close_to_tray,
                                                         .closeBehaviorConfirmed = behavior->close_behavior_confirmed,
                                                         .trayAvailable = !state->without_tray})};
}

// Answers the choice as stored, not just the flag that was sent, so the page also learns that
// closeBehaviorConfirmed is now true.
Answer handle_set_close_to_tray(CallContext&, std::shared_ptr<DesktopBehaviorState> state,
                                const CloseToTrayArgs& args) {
  return behavior_answer(set_close_to_tray(*state, args.enabled));
}

Answer handle_set_tray_unread_count(CallContext&, AppHandle*, std::shared_ptr<DesktopBehaviorState> state,
                                    const TrayUnreadCountArgs& args) {
  // The handle is not needed, as the shell is found through the state. A failure to update the
  // tray reaches the page as the command's error.
  return null_answer_of(set_tray_unread_count(shell_for(*state), *state, args.count));
}

// The row takes only the application handle; the state comes with the
// installed desktop side. The answer leaves before the loop ends.
Answer handle_quit_for_update(CallContext&, AppHandle*) {
  // The copy holds a share of the state for the whole call, so the reference passed on below stays
  // valid.
  const DesktopApp app = installed_desktop_app();
  // Unlike shell_for, there is no headless fallback: with nothing installed, a quit that reported
  // success would leave the updater waiting for a program that goes on running.
  if (app.shell == nullptr || !app.state) return fail("desktop behavior state is not registered");
  quit_for_update(*app.shell, *app.state);
  return null_answer();
}

}  // namespace

std::span<const CommandRow> desktop_commands() {
  // Static, because the returned span points into this array after the function has ended.
  static const CommandRow rows[] = {
      sync_command<handle_get_desktop_behavior>("get_desktop_behavior", answers<DesktopBehaviorAnswer>()),
      sync_command<handle_set_close_to_tray>("set_close_to_tray", answers<DesktopBehavior>()),
      sync_command<handle_set_tray_unread_count>("set_tray_unread_count", answers_value<std::nullptr_t>()),
      sync_command<handle_quit_for_update>("quit_for_update", answers_value<std::nullptr_t>()),
  };
  return rows;
}

}  // namespace qv::app
