#include "commands/dispatcher.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "commands/call_context.h"
#include "task_store/document_files.h"
#ifdef QV_TEST_BRIDGE
#include "logger.h"
#include "quorvane/record_schema.h"
#endif

namespace qv::app {

Answer json_answer(const nlohmann::json& value) {
  try {
    return JsonText{value.dump()};
  } catch (const nlohmann::json::exception& error) {
    return fail(json_error_text(error));
  }
}

Answer null_answer_of(const Result<void>& outcome) {
  if (!outcome) return fail(outcome.error());
  return null_answer();
}

void HandlerTable::add(std::span<const CommandRow> rows) {
  // Every row is checked before any joins, so a refused family leaves the
  // table as it was.
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const CommandRow& row = rows[r];
    const std::string name(row.name);
    const bool earlier_in_family =
        std::ranges::any_of(rows.first(r), [&](const CommandRow& other) { return other.name == row.name; });
    if (by_name_.contains(row.name) || earlier_in_family) {
      throw std::logic_error("command " + name + " is registered twice");
    }
    if ((row.kind == CommandKind::declared) != (row.handler == nullptr)) {
      throw std::logic_error(row.handler == nullptr ? "command " + name + " has no handler"
                                                    : "declared command " + name + " cannot have a handler");
    }
    if (!row.blocking_prefix.empty() && row.kind != CommandKind::async) {
      throw std::logic_error("command " + name + " has a blocking prefix but is not async");
    }
    for (std::size_t i = 0; i < row.args.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (row.args[i].key == row.args[j].key) {
          throw std::logic_error("command " + name + " names argument `" + std::string(row.args[i].key) + "` twice");
        }
      }
    }
  }
  for (const CommandRow& row : rows) {
    rows_.push_back(&row);
    by_name_.emplace(row.name, &row);
  }
}

const CommandRow* HandlerTable::find_row(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

Handler HandlerTable::find(std::string_view name) const {
  const CommandRow* row = find_row(name);
  return row == nullptr ? nullptr : row->handler;
}

std::vector<std::string_view> HandlerTable::allow_list() const {
  std::vector<std::string_view> names;
  names.reserve(rows_.size());
  for (const CommandRow* row : rows_) names.push_back(row->name);
  return names;
}

std::size_t HandlerTable::size() const {
  return static_cast<std::size_t>(std::ranges::count_if(rows_, [](const CommandRow* r) { return r->handler; }));
}

Result<void> HandlerTable::admit(std::string_view window_label, std::string_view name) const {
  if (find_row(name) == nullptr || !window_has_command_capability(window_label)) {
    return fail(command_not_allowed_text(name));
  }
  return {};
}

Dispatcher::Dispatcher(DispatcherParts parts) : parts_(parts) {
  if (!parts_.app || !parts_.states || !parts_.handlers || !parts_.runtime) {
    throw std::logic_error("dispatcher needs every part");
  }
}

void Dispatcher::invoke(Call call) {
  if (auto admitted = parts_.handlers->admit(call.window_label, call.name); !admitted) {
    call.answer->reject(std::move(admitted).error());
    return;
  }
  if (!dispatch_command(call)) call.answer->reject(command_not_found_text(call.name));
}

namespace {

// An async call on its way to a worker. When the run time drops the job
// without running it (shut down), the call is still answered once.
class PendingCall {
 public:
  PendingCall(Call call, const CommandRow& row) : call_(std::move(call)), row_(&row) {}
  PendingCall(PendingCall&&) noexcept = default;
  PendingCall& operator=(PendingCall&&) = delete;
  ~PendingCall() {
    if (call_.answer) call_.answer->reject(std::string(row_->blocking_prefix) + std::string(kJobCancelledText));
  }
  // The call, to be answered by the caller; the pending call no longer answers.
  Call take() { return std::move(call_); }

 private:
  Call call_;
  const CommandRow* row_;
};

#ifdef QV_TEST_BRIDGE
// The UI's typed list states each answer from its row; test builds hold every
// answer to that statement, so a row whose answer lies fails the call (and
// the test that made it) instead of the page that trusts the type.
Result<void> check_declared_answer(const CommandRow& row, const JsonText& answer) {
  if (row.answer.types.empty()) return {};
  auto mismatch = [&](std::string line) -> Result<void> {
    std::string text = "the answer of `" + std::string(row.name) + "` does not match its declared type: " + line;
    write_log(log_level::error, log_target::app, text);
    return fail(std::move(text));
  };
  const nlohmann::json value = nlohmann::json::parse(answer.text, nullptr, false);
  if (value.is_discarded()) return mismatch("the answer is not JSON");
  // One of the shapes must hold; the first one's failure says why none did.
  std::string failure;
  for (const json::TypeDesc* type : row.answer.types) {
    if (type == nullptr) {
      if (value.is_null()) return {};
      if (failure.empty()) failure = std::string("invalid type: ") + value.type_name() + ", expected null";
      continue;
    }
    Result<void> checked = json::check_written(value, type);
    if (checked) return {};
    if (failure.empty()) failure = checked.error();
  }
  return mismatch(std::move(failure));
}
#endif

}  // namespace

bool Dispatcher::dispatch_command(Call& call) {
  const CommandRow* row = parts_.handlers->find_row(call.name);
  if (row == nullptr || row->handler == nullptr) return false;
  Handler handler = row->handler;
  if (row->kind == CommandKind::sync) {
    run(parts_, *row, handler, std::move(call));
    return true;
  }
  // Async: nothing but the move happens on this thread; even the arguments
  // are read in the job.
  parts_.runtime->spawn([parts = parts_, row, handler, pending = PendingCall(std::move(call), *row)]() mutable {
    run(parts, *row, handler, pending.take());
  });
  return true;
}

void Dispatcher::run(const DispatcherParts& parts, const CommandRow& row, Handler handler, Call call) {
  const auto* arguments = std::get_if<nlohmann::json>(&call.arguments);
  CallContext context(row, arguments, *parts.app, *parts.states, *parts.runtime);
  Answer answer = fail(std::string());
  try {
    answer = handler(context);
    if (answer && !context.all_arguments_read()) {
      throw std::logic_error("command " + std::string(row.name) + " answered without reading all its arguments");
    }
#ifdef QV_TEST_BRIDGE
    if (answer) {
      if (Result<void> checked = check_declared_answer(row, *answer); !checked) answer = fail(checked.error());
    }
#endif
  } catch (...) {
    // A body that ended with a fatal error (a poisoned lock, a bug) still
    // gets its one answer: the description of what escaped.
    answer = fail(describe_exception(std::current_exception()));
  }
  if (answer) {
    call.answer->resolve(std::move(*answer));
  } else {
    call.answer->reject(std::move(answer).error());
  }
}

}  // namespace qv::app
