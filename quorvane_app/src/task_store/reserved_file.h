// A record file rewritten whole whose failure records must land also when
// the disk is full (state.json, the clip render queue).
//
// Owns: the reserve "<name>.reserve" beside the file (at least 1 MiB, twice
// the last text), which only a failure record spends, and the retry of a
// failure record that could not land.
// Does not belong here: what the file holds, its locks (the owner's).
//
// Why the reserve is spent this way: a failure record is written into the
// reserve's own blocks and renamed over the file, so the write needs no free
// space and another writer on the disk (a recorder takes every block that is
// freed) cannot take the room first. Ordinary writes (stages, progress,
// settings) never touch it: a progress save that spent it left the failure
// that followed nowhere to go.
//
// Why a retry thread: a failure record that still cannot land (the reserve
// spent by an earlier one while the disk stays full) stays in the owner's
// memory, and nothing else may write the file again before the application
// ends; the next start would then find the task still running and offer to
// resume it. So the owner's save runs again every few seconds until a write
// lands. Any later write that lands carries the record too (the file is
// rewritten whole) and ends the retry. Nothing can be stored for the next
// start while no byte is free.
//
// Thread rules: write() runs under the owner's save lock, one at a time; the
// retry calls the owner's save from its own thread, which ends before this
// object does (declare it after everything the save uses).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "quorvane/platform/files.h"
#include "quorvane/result.h"

namespace qv::app {

enum class RecordKind {
  ordinary,  // fails on a full disk, leaves the reserve alone
  failure,   // may spend the reserve; retried until it lands
};

class ReservedFile {
 public:
  // `save` writes the owner's current data through write(…, failure) and
  // answers whether it landed; the retry thread calls it.
  ReservedFile(std::filesystem::path path, platform::AtomicWriteOptions options, std::function<bool()> save);
  ~ReservedFile() = default;  // the retry thread stops first
  ReservedFile(const ReservedFile&) = delete;
  ReservedFile& operator=(const ReservedFile&) = delete;

  [[nodiscard]] const std::filesystem::path& reserve_path() const { return reserve_path_; }

  // Replaces the file with `text` atomically. A failure record that meets a
  // full disk is written through the reserve; one that fails even so arms
  // the retry. A write that lands makes the reserve again when there is
  // room and ends a pending retry.
  [[nodiscard]] Result<void> write(std::string_view text, RecordKind kind);

  // True while a failure record waits for its retry.
  [[nodiscard]] bool failure_unsaved() const;

  // How long the retry waits between attempts.
  static constexpr std::chrono::seconds kRetryPeriod{2};

 private:
  void keep_reserve(std::size_t text_bytes) const;
  void arm_retry();
  void retry_loop(const std::stop_token& stop);

  const std::filesystem::path path_;
  const std::filesystem::path reserve_path_;
  const platform::AtomicWriteOptions options_;
  const std::function<bool()> save_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool unsaved_ = false;    // under mutex_
  bool retrying_ = false;   // under mutex_: the retry thread is in its loop
  std::jthread retry_;    // last: stopped and joined first
};

}  // namespace qv::app
