// The master table of the application's commands and the window permission
// that admits them.
//
// Owns: the 77 command names in allow-list order, each command's kind (sync,
// async, declared), its arguments in reading order (the application handle
// and the managed state objects it takes, then the record that holds its JSON
// arguments), the failure prefix of the commands
// whose body runs as a blocking job, the permission's allow list, the window
// labels that may call, and the texts of a refused or unknown call.
// Does not belong here: command bodies (they live with the subsystem that owns
// the data), argument reading (call_context.h), threading (dispatcher.h).
//
// Thread rules: everything here is immutable data; any thread may read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quorvane/result.h"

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
};

struct CommandRow {
  std::string_view name;
  CommandKind kind = CommandKind::declared;
  std::span<const ArgSpec> args;
  // Only for async commands whose body runs as a blocking job: the text put
  // before the run time's description when that job fails by itself.
  std::string_view blocking_prefix;
};

inline constexpr std::size_t kCommandCount = 77;

// The whole table, in the order of the permission's allow list.
[[nodiscard]] std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte; null for any other text.
[[nodiscard]] const CommandRow* find_command(std::string_view name);

// The allow list of the application permission, as the build-time
// configuration states it (kept apart from the table so that a test can hold
// the two against each other).
[[nodiscard]] std::span<const std::string_view> permission_allow_list();

// The managed-state key ("store", "runtime", ...) and the C++ type name of an
// object, for messages.
[[nodiscard]] std::string_view state_key(StateObject object);
[[nodiscard]] std::string_view state_type_name(StateObject object);

// True when a window with this label holds the command capability: "main", or
// a label matching "editor-*" (case-sensitive, "editor-" alone included).
[[nodiscard]] bool window_has_command_capability(std::string_view window_label);

// Admission as the desktop shell performs it before any handler runs: fails
// with "Command <name> not allowed by ACL" unless the window holds the
// capability and the name is on the allow list.
[[nodiscard]] Result<void> admit_command(std::string_view window_label, std::string_view name);

// The rejection of an admitted name without a handler.
[[nodiscard]] std::string command_not_found_text(std::string_view name);

}  // namespace qv::app
