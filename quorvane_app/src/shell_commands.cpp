// Handlers of the shell commands; the bodies are in shell_helpers and
// access_token.
#include "shell_commands.h"

#include <optional>
#include <string>

#include "access_token.h"
#include "commands/command_rows.h"
#include "shell_helpers.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// The requestId must be present, while accessToken may be left out. The optional is passed on
// unchanged, so provide_access_token has to handle a request that brings no token.
struct ProvideAccessTokenArgs {
  std::string requestId;
  std::optional<std::string> accessToken;
};
constexpr json::FieldSpec kProvideAccessTokenArgsFields[] = {
    json::field<&ProvideAccessTokenArgs::requestId>("requestId", json::Presence::required),
    json::field<&ProvideAccessTokenArgs::accessToken>("accessToken", json::Presence::optional_may_be_left_out)};
// Overloads of record_spec differ only in their tag type, so a new args struct needs its own
// overload next to its field list. The key strings are written separately from the member names,
// so renaming a member does not change the JSON key.
const json::RecordSpec& record_spec(std::type_identity<ProvideAccessTokenArgs>) {
  static constexpr json::RecordSpec spec{"ProvideAccessTokenArgs", kProvideAccessTokenArgsFields};
  return spec;
}

struct UrlArgs {
  std::string url;
};
constexpr json::FieldSpec kUrlArgsFields[] = {
    json::field<&UrlArgs::url>("url", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<UrlArgs>) {
  static constexpr json::RecordSpec spec{"UrlArgs", kUrlArgsFields};
  return spec;
}

struct RevealRenderedClipArgs {
  std::string localId;
  std::string clipId;
};
constexpr json::FieldSpec kRevealRenderedClipArgsFields[] = {
    json::field<&RevealRenderedClipArgs::localId>("localId", json::Presence::required),
    json::field<&RevealRenderedClipArgs::clipId>("clipId", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<RevealRenderedClipArgs>) {
  static constexpr json::RecordSpec spec{"RevealRenderedClipArgs", kRevealRenderedClipArgsFields};
  return spec;
}

// On success there is nothing to send back but null, which matches the nullptr_t answer declared
// in the table below.
Answer handle_provide_access_token(CallContext&, const ProvideAccessTokenArgs& args) {
  return null_answer_of(provide_access_token(args.requestId, args.accessToken));
}

Answer handle_open_external_url(CallContext&, const UrlArgs& args) {
  return null_answer_of(open_external_url(args.url));
}

// The shared_ptr parameter holds the store alive for the whole call, so passing a plain reference
// on is enough.
Answer handle_reveal_task_source(CallContext&, std::shared_ptr<TaskStore> store, const LocalIdArgs& args) {
  return null_answer_of(reveal_task_source(*store, args.localId));
}

// Works from the two ids alone and takes no task store, unlike the source handler above.
Answer handle_reveal_rendered_clip(CallContext&, const RevealRenderedClipArgs& args) {
  return null_answer_of(reveal_rendered_clip(args.localId, args.clipId));
}

// Another platform keeps a backup after an update; there is none here.
Answer handle_cleanup_macos_update_backup(CallContext&) { return null_answer(); }

}  // namespace

// Handlers are template arguments, so a row is fixed at compile time to one function. The name
// string is what has to match the caller's command. The array is static because the span refers to
// it after the return.
std::span<const CommandRow> shell_commands() {
  static const CommandRow rows[] = {
      sync_command<handle_provide_access_token>("provide_access_token", answers_value<std::nullptr_t>()),
      sync_command<handle_open_external_url>("open_external_url", answers_value<std::nullptr_t>()),
      sync_command<handle_reveal_task_source>("reveal_task_source", answers_value<std::nullptr_t>()),
      sync_command<handle_reveal_rendered_clip>("reveal_rendered_clip", answers_value<std::nullptr_t>()),
      sync_command<handle_cleanup_macos_update_backup>("cleanup_macos_update_backup", answers_value<std::nullptr_t>()),
  };
  return rows;
}

}  // namespace qv::app
