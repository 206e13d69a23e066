// What a handler sees of one call: its arguments, read in the order of the
// command's row and checked against it, the managed state objects, the
// application handle, and the blocking pool.
//
// Owns: argument reading with the rejection texts (invalid args, missing key,
// bytes payload, state not managed).
// Does not belong here: record field tables (their records), bodies.
//
// Arguments records: a row names the record that holds the call's JSON
// arguments, and the handler reads it once with arguments<R>(). Each field of
// R is one key of the call, read in R's field order, and the first that fails
// gives the text: a required field that is absent is a missing key, an
// optional one (Presence::optional_may_be_left_out) reads absent or null as
// none, a value of the wrong kind gives the record layer's description.
//
// Reading order: each reader takes the next argument of the row. A typed
// handler (command_rows.h) is read in step by construction; a raw handler
// that asks for another kind, state object or record than the row names next
// is out of step with its row, a bug: the reader throws
// std::logic_error, and the call is rejected with that text.
//
// Thread rules: a CallContext belongs to the one thread that runs the
// handler (the delivering thread for sync commands, a worker for async) and
// lives for the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "quorvane/record_json.h"

namespace qv::app {

// The kind of an arguments record's field that holds an object whose member
// values are strings (field<&R::m, TextMapKind>). Arguments arrive parsed, so
// the text reader exists only to complete the kind; its errors carry the
// position after the object.
struct TextMapKind {
  using Map = std::map<std::string, std::string>;
  static Result<void> read_value(const nlohmann::json& v, Map& out);
  static Result<void> read_text(json::TextReader& r, Map& out);
  static void write(json::Writer& w, const Map& map);
};

// The arguments record of the commands that take one task's local id.
struct LocalIdArgs {
  std::string localId;
};
const json::RecordSpec& record_spec(std::type_identity<LocalIdArgs>);

class CallContext {
 public:
  // `arguments` is null when the call carried raw bytes.
  CallContext(const CommandRow& row, const nlohmann::json* arguments, AppHandle& app, const StateRegistry& states,
              Runtime& runtime);

  [[nodiscard]] std::string_view command() const { return row_.name; }

  // ---- arguments, in row order ----
  [[nodiscard]] Result<AppHandle*> app();

  // Shared access to the registered object of type T for the call.
  template <typename T>
  [[nodiscard]] Result<std::shared_ptr<T>> state() {
    const ArgSpec& spec = next(ArgKind::state);
    auto found = states_.find<T>();
    if (!found) return fail(state_not_managed_text(spec));
    if (found->object != spec.object) throw_out_of_step(spec);
    return std::move(found->value);
  }

  // The call's JSON arguments as the record R that the row names next: the
  // arguments object itself, one key per field of R (a row entry of kind
  // `fields`), or R whole, in object or array form, under the row entry's key
  // (kind `record`).
  template <json::Record R>
  [[nodiscard]] Result<R> arguments() {
    const json::RecordSpec& spec = record_spec(std::type_identity<R>{});
    R out{};
    QV_TRY(read_arguments(next_arguments(spec.name), spec, &out));
    return out;
  }

  // True once every argument of the row has been obtained.
  [[nodiscard]] bool all_arguments_read() const { return next_ == row_.args.size(); }

  // ---- execution ----
  // For async commands of the prefix table: runs `body` as a blocking job and
  // awaits it. The body's own error text passes unchanged; when the job fails
  // by itself (throws, is cancelled) the answer is the command's prefix and
  // the run time's description.
  template <typename F>
  [[nodiscard]] auto run_blocking(F&& body) {
    if (row_.blocking_prefix.empty()) {
      throw std::logic_error("command " + std::string(row_.name) + " has no blocking job");
    }
    return runtime_.spawn_blocking(std::forward<F>(body)).wait(row_.blocking_prefix);
  }

 private:
  // The next argument of the row, which must be of `kind` (app or state).
  const ArgSpec& next(ArgKind kind);
  // The next argument of the row, which must be the arguments record `record`.
  const ArgSpec& next_arguments(std::string_view record);
  [[noreturn]] void throw_out_of_step(const ArgSpec& spec) const;
  // The member named `key`; null when absent. Fails for a bytes payload.
  Result<const nlohmann::json*> member(std::string_view key) const;
  // The record `spec` into `record` as the row entry `arg` says: whole under
  // its key, or each field from its key of the arguments object, in field order.
  Result<void> read_arguments(const ArgSpec& arg, const json::RecordSpec& spec, void* record) const;

  std::string invalid_args_text(std::string_view key, std::string_view description) const;
  std::string missing_key_text(std::string_view key) const;
  std::string state_not_managed_text(const ArgSpec& spec) const;

  const CommandRow& row_;
  const nlohmann::json* arguments_;
  AppHandle& app_;
  const StateRegistry& states_;
  Runtime& runtime_;
  std::size_t next_ = 0;
};

}  // namespace qv::app
