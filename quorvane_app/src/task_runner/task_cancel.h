// Which tasks are being worked on and which of them were told to stop: the
// process-wide cancel registry and the running-task set.
//
// Owns: the map of cancel requests by localId (a cancel flag shared with the
// task's worker, an aborted mark) and the TaskRuntime set of localIds whose
// worker thread runs now. Neither is persisted.
// Does not belong here: what a stop writes on a task (the commands that stop
// work), the queue slot (pipeline_queue.h).
//
// Thread rules: every function may be called from any thread. Each object has
// one mutex, held only for one map or set operation; nothing else is locked,
// logged or called while it is held, so callers may hold any other lock. A
// mutex left by a failed holder makes every later operation throw
// qv::PoisonedError ("task cancel registry poisoned" / "runtime poisoned").
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "quorvane/poison_lock.h"

namespace qv::app {

// The one error text by which every stage reports that its task was stopped.
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kCancelRegistryPoisoned = "task cancel registry poisoned";
inline constexpr std::string_view kRuntimePoisoned = "runtime poisoned";

// 1 once a stop was requested, never cleared. Stages may test it directly;
// it stays valid after the registry dropped the entry. An int, because the
// media core reads it through a plain pointer while it works.
using CancelFlag = std::shared_ptr<std::atomic<int>>;
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

// The flag as the media core takes it (null for no flag).
[[nodiscard]] inline const int* cancel_flag_address(const CancelFlag& flag) {
  return flag ? reinterpret_cast<const int*>(flag.get()) : nullptr;
}

// Called by a worker when it starts: the existing entry's flag unchanged (a
// stop requested before the worker started is seen at its first check), or a
// new entry's clear flag.
[[nodiscard]] CancelFlag register_task_cancel(std::string_view local_id);
// True when an entry exists and its flag is set; creates nothing.
[[nodiscard]] bool is_task_cancelled(std::string_view local_id);
// Sets the flag of the entry, creating one when there is none; `aborted`
// also marks the entry aborted (a later call without it keeps the mark).
void request_task_cancel(std::string_view local_id, bool aborted);
// The entry's aborted mark; false without an entry.
[[nodiscard]] bool was_task_aborted(std::string_view local_id);
// Drops the entry if present; the worker's flag stays valid.
void unregister_task_cancel(std::string_view local_id);
// Entries in the registry (for tests and diagnostics).
[[nodiscard]] std::size_t task_cancel_entry_count();

// The localIds whose worker thread runs now: the managed state `runtime`.
class TaskRuntime {
 public:
  [[nodiscard]] bool is_running(std::string_view local_id) const;
  // A copy; later changes do not affect it.
  [[nodiscard]] std::set<std::string, std::less<>> running_ids() const;
  void finish(std::string_view local_id);
  [[nodiscard]] std::size_t count() const;
  // True when the localId already ran (set unchanged); otherwise inserts it
  // and answers false.
  [[nodiscard]] bool try_start(std::string_view local_id);

 private:
  mutable PoisonLock<std::set<std::string, std::less<>>> ids_;
};

}  // namespace qv::app
