// The shape of a command row and the window permission that admits commands.
//
// Owns: a command's kind (sync, async, declared), its arguments in reading
// order (the application handle and the managed state objects it takes, then
// the record that holds its JSON arguments), the failure prefix of a command
// whose body runs as a blocking job, its handler, the window labels that may
// call, and the texts of a refused or unknown call.
// Does not belong here: the rows themselves (each family exports its own
// beside its handlers, and the composition root joins them into a
// HandlerTable), command bodies (the subsystem that owns the data), argument
// reading (call_context.h), threading (dispatcher.h).
//
// Thread rules: everything here is immutable data; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "commands/app_events.h"
#include "quorvane/result.h"

namespace qv::json {
struct RecordSpec;
struct TypeDesc;
}

namespace qv::app {

enum class CommandKind : std::uint8_t {
  sync,      // runs on the thread that delivered the call, answers before returning
  async,     // runs as a job on the worker pool; answers later
  declared,  // admitted by the permission, but no handler exists: "not found"
};

// The managed state objects a command can take, looked up by type.
enum class StateObject : std::uint8_t {
  task_store,
  publishing_store,
  task_runtime,
  pipeline_queue,
  clip_render_queue,
  local_ai_runtime,
  playback_server,
  desktop_behavior_state,
  page_call,  // the page call a shell operation of the desktop host serves
};

enum class ArgKind : std::uint8_t {
  app,     // the application handle; always available
  state,   // a managed state object (ArgSpec::object)
  record,  // the JSON arguments: one request record under one key, object or array form
  fields,  // the JSON arguments: the arguments object as a record, one key per field
};

// One argument of a command, in the order the handler obtains it.
struct ArgSpec {
  std::string_view key;     // for messages: the managed-state key, the record's JSON key, or the record's name
  ArgKind kind = ArgKind::app;
  StateObject object{};     // only for ArgKind::state
  std::string_view record;  // only for ArgKind::record and fields: the record's name
  const json::RecordSpec* spec = nullptr;  // the record's field table, where the row was deduced from a handler
};

// What a command answers, for the UI's typed list: a record, a list of one
// record, a record or null, a plain value (its TypeScript type: "string",
// "boolean", "string[] | null", ...), or (none of these) free JSON.
// `types`: the JSON shapes the answer may have, one of which it has (a null
// entry: JSON null); empty for free JSON. Test builds check answers by them.
struct AnswerType {
  const json::RecordSpec* record = nullptr;
  bool list = false;
  bool or_null = false;
  std::string_view plain;
  std::span<const json::TypeDesc* const> types;
};

// The outcome of a call: a JSON value, or the rejection's error text.
using Answer = Result<JsonText>;

class CallContext;

// A command handler as the dispatcher calls it: reads its arguments through
// the context, calls its body and returns the answer. Never starts threads of
// its own. Families write typed handlers and let command<H>() (command_rows.h)
// make this one.
using Handler = Answer (*)(CallContext& call);

struct CommandRow {
  std::string_view name;
  CommandKind kind = CommandKind::declared;
  std::span<const ArgSpec> args;
  // Only for async commands whose body runs as a blocking job: the text put
  // before the run time's description when that job fails by itself.
  std::string_view blocking_prefix;
  Handler handler = nullptr;  // null exactly for declared rows
  AnswerType answer;
};

// The managed-state key ("store", "runtime", ...) and the C++ type name of an
// object, for messages.
[[nodiscard]] std::string_view state_key(StateObject object);
[[nodiscard]] std::string_view state_type_name(StateObject object);

// True when a window with this label holds the command capability: "main", or
// a label matching "editor-*" (case-sensitive, "editor-" alone included).
[[nodiscard]] bool window_has_command_capability(std::string_view window_label);

// The refusal of a call that the permission does not admit.
[[nodiscard]] std::string command_not_allowed_text(std::string_view name);

// The rejection of an admitted name without a handler.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace qv::app
