// The command dispatcher: the one place where command calls from the web UI
// (and from the test bridge and the command harness) enter the back end.
//
// Owns: admission by window label and allow list, exact name lookup, the
// choice of thread (sync on the delivering thread, async on the worker pool,
// blocking bodies on the blocking pool), and turning a handler's outcome into
// exactly one answer.
// Does not own: transports (they only turn a message into a Call and send the
// answer back), command bodies (their subsystems), the state objects
// (StateRegistry), the pools (qv::Runtime).
//
// Usage (a transport):
//   Call call{.window_label = label_known_to_the_transport,
//             .name = "get_tasks",
//             .arguments = nlohmann::json::parse(text),
//             .answer = answer_to([](Answer a) { ... send a ... })};
//   dispatcher.invoke(std::move(call));
//
// Thread rules: invoke() is called on the thread that delivers calls (the
// event-loop thread in the product); sync commands run there and answer
// before invoke() returns. Async commands answer later on a worker thread, so
// a transport that must answer on its own thread hands the answer over. The
// dispatcher keeps no state of its own and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_events.h"
#include "commands/command_table.h"
#include "commands/state_registry.h"
#include "quorvane/result.h"
#include "quorvane/runtime.h"

namespace qv::app {

// JSON null: the answer of a body that returns nothing.
[[nodiscard]] inline Answer null_answer() { return JsonText{"null"}; }
// `value` as compact JSON; a value that can't be written (text that is not
// UTF-8) answers the writer's error text.
[[nodiscard]] Answer json_answer(const nlohmann::json& value);
// null for success, else the body's error text unchanged.
[[nodiscard]] Answer null_answer_of(const Result<void>& outcome);

// Where one call's answer goes. Exactly one of the two is called, once: on
// the delivering thread for sync commands and rejections, on a worker thread
// for async commands.
class AnswerChannel {
 public:
  virtual ~AnswerChannel() = default;
  virtual void resolve(JsonText value) = 0;
  virtual void reject(std::string error_text) = 0;
};

// An answer channel that hands the Answer to `on_answer` (a callable taking
// Answer).
template <typename F>
[[nodiscard]] std::unique_ptr<AnswerChannel> answer_to(F&& on_answer) {
  struct Channel final : AnswerChannel {
    explicit Channel(std::decay_t<F> f) : fn(std::move(f)) {}
    void resolve(JsonText value) override { fn(Answer(std::move(value))); }
    void reject(std::string error_text) override { fn(Answer(fail(std::move(error_text)))); }
    std::decay_t<F> fn;
  };
  return std::make_unique<Channel>(std::forward<F>(on_answer));
}

// A payload sent as raw bytes instead of a JSON object of arguments.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// One command call as a transport hands it over.
struct Call {
  using Arguments = std::variant<nlohmann::json, RawBytes>;

  // Label of the calling window, from the transport's own knowledge of the
  // window (never from the page's message).
  std::string window_label;
  std::string name;
  // The JSON object of arguments (already parsed, so a repeated key holds
  // its last value), or raw bytes.
  Arguments arguments = nlohmann::json::object();
  // Never null. A rejection's text goes to the page as a JSON string.
  std::unique_ptr<AnswerChannel> answer;
};

// The commands of this build: the rows every family exports, joined once at
// start-up by register_all_commands, then only read. The permission's allow
// list is the joined rows' names in join order.
class HandlerTable {
 public:
  // Joins a family's rows; they must outlive the table. A name that is
  // already joined, a handled row without a handler or a declared one with a
  // handler, a blocking prefix on a row that is not async, or an argument
  // key named twice in a row is a bug and throws std::logic_error.
  void add(std::span<const CommandRow> rows);
  // The row of exactly this name, or null.
  [[nodiscard]] const CommandRow* find_row(std::string_view name) const;
  // The handler of exactly this name, or null (also for a declared row).
  [[nodiscard]] Handler find(std::string_view name) const;
  // Every joined row, in join order.
  [[nodiscard]] const std::vector<const CommandRow*>& rows() const { return rows_; }
  // The names of the rows, in join order: the application permission's
  // allow list for windows "main" and "editor-*".
  [[nodiscard]] std::vector<std::string_view> allow_list() const;
  // The number of rows with a handler.
  [[nodiscard]] std::size_t size() const;
  // Admission as the desktop shell performs it before any handler runs: fails
  // with "Command <name> not allowed by ACL" unless the window holds the
  // capability and the name is a joined row.
  [[nodiscard]] Result<void> admit(std::string_view window_label, std::string_view name) const;

 private:
  std::vector<const CommandRow*> rows_;
  std::map<std::string_view, const CommandRow*, std::less<>> by_name_;
};

struct DispatcherParts {
  AppHandle* app = nullptr;
  const StateRegistry* states = nullptr;
  const HandlerTable* handlers = nullptr;
  Runtime* runtime = nullptr;  // worker and blocking pools
};

// Every part must outlive the dispatcher and every async job it started (the
// jobs hold the parts, not the dispatcher).
class Dispatcher {
 public:
  explicit Dispatcher(DispatcherParts parts);

  // The shell's whole path for one call: admission ("Command <name> not
  // allowed by ACL"), then dispatch_command, then "Command <name> not found"
  // for a name without a handler. Answers every call exactly once.
  void invoke(Call call);

  // The command handler proper (after admission): false, with the call left
  // untouched, when no handler has the name; else takes the call and makes
  // sure it is answered.
  bool dispatch_command(Call& call);

 private:
  static void run(const DispatcherParts& parts, const CommandRow& row, Handler handler, Call call);

  DispatcherParts parts_;
};

}  // namespace qv::app
