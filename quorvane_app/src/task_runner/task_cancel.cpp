/*
 * Keeps two independent lock-guarded records for tasks: stop requests by localId, and the ids that
 * are running. A stop can be recorded before its worker registers, because both sides find or
 * create the same entry. The worker then polls a flag it shares with that entry, so dropping the
 * entry does not end the flag's life. A successful try_start must be matched by finish, or the id
 * stays taken.
 */
#include "task_runner/task_cancel.h"

#include <unordered_map>

namespace qv::app {
namespace {

struct TextHash {
  using is_transparent = void;
  // std::hash gives a string and a view of the same text equal values, so lookups by view need no
  // temporary string.
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

struct CancelEntry {
  CancelFlag cancel = std::make_shared<std::atomic<int>>(0);
  bool aborted = false;
};

using CancelMap = std::unordered_map<std::string, CancelEntry, TextHash, std::equal_to<>>;

PoisonLock<CancelMap>& registry() {
  static PoisonLock<CancelMap> map;
  return map;
}

}  // namespace

CancelFlag register_task_cancel(std::string_view local_id) {
  auto map = registry().lock_or_throw(kCancelRegistryPoisoned);
  auto it = map->find(local_id);
  if (it == map->end()) it = map->emplace(std::string(local_id), CancelEntry{}).first;
  return it->second.cancel;
}

bool is_task_cancelled(std::string_view local_id) {
  auto map = registry().lock_or_throw(kCancelRegistryPoisoned);
  auto it = map->find(local_id);
  return it != map->end() && it->second.cancel->load();
}

// Flag and mark change under one lock hold. A worker that sees the flag directly and then calls
// was_task_aborted waits for that lock, so it finds the mark too.
void request_task_cancel(std::string_view local_id, bool aborted) {
  auto map = registry().lock_or_throw(kCancelRegistryPoisoned);
  auto it = map->find(local_id);
  if (it == map->end()) it = map->emplace(std::string(local_id), CancelEntry{}).first;
  it->second.cancel->store(1);
  if (aborted) it->second.aborted = true;
}

bool was_task_aborted(std::string_view local_id) {
  auto map = registry().lock_or_throw(kCancelRegistryPoisoned);
  auto it = map->find(local_id);
  return it != map->end() && it->second.aborted;
}

void unregister_task_cancel(std::string_view local_id) {
  auto map = registry().lock_or_throw(kCancelRegistryPoisoned);
  if (auto it = map->find(local_id); it != map->end()) map->erase(it);
}

std::size_t task_cancel_entry_count() { return registry().lock_or_throw(kCancelRegistryPoisoned)->size(); }

bool TaskRuntime::is_running(std::string_view local_id) const {
  return ids_.lock_or_throw(kRuntimePoisoned)->contains(local_id);
}

std::set<std::string, std::less<>> TaskRuntime::running_ids() const { return *ids_.lock_or_throw(kRuntimePoisoned); }

void TaskRuntime::finish(std::string_view local_id) {
  auto ids = ids_.lock_or_throw(kRuntimePoisoned);
  if (auto it = ids->find(local_id); it != ids->end()) ids->erase(it);
}

std::size_t TaskRuntime::count() const { return ids_.lock_or_throw(kRuntimePoisoned)->size(); }

bool TaskRuntime::try_start(std::string_view local_id) {
  auto ids = ids_.lock_or_throw(kRuntimePoisoned);
  // The insertion result is inverted: a first call for "7" inserts it and answers false, a second
  // answers true.
  return !ids->emplace(local_id).second;
}

}  // namespace qv::app
