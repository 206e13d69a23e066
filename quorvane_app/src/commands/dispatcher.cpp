#include "commands/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "commands/call_context.h"
#include "task_store/app_data.h"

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

void HandlerTable::add(std::string_view name, Handler handler) {
  const CommandRow* row = find_command(name);
  if (row == nullptr || row->kind == CommandKind::declared || handler == nullptr) {
    throw std::logic_error("no handler can be registered for command " + std::string(name));
  }
  Handler& slot = by_row_[static_cast<std::size_t>(row - command_table().data())];
  if (slot != nullptr) throw std::logic_error("command " + std::string(name) + " is registered twice");
  slot = handler;
}

Handler HandlerTable::find(std::string_view name) const {
  const CommandRow* row = find_command(name);
  return row == nullptr ? nullptr : by_row_[static_cast<std::size_t>(row - command_table().data())];
}

std::size_t HandlerTable::size() const {
  std::size_t n = 0;
  for (Handler h : by_row_) n += h != nullptr ? 1 : 0;
  return n;
}

Dispatcher::Dispatcher(DispatcherParts parts) : parts_(parts) {
  if (!parts_.app || !parts_.states || !parts_.handlers || !parts_.runtime) {
    throw std::logic_error("dispatcher needs every part");
  }
}

void Dispatcher::invoke(Call call) {
  if (auto admitted = admit_command(call.window_label, call.name); !admitted) {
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

}  // namespace

bool Dispatcher::dispatch_command(Call& call) {
  const CommandRow* row = find_command(call.name);
  Handler handler = parts_.handlers->find(call.name);
  if (row == nullptr || handler == nullptr) return false;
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
