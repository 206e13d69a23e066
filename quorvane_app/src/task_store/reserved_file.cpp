#include "task_store/reserved_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "quorvane/platform/disk_space.h"

namespace fs = std::filesystem;

namespace qv::app {

ReservedFile::ReservedFile(fs::path path, platform::AtomicWriteOptions options, std::function<bool()> save)
    : path_(std::move(path)),
      reserve_path_(path_.string() + ".reserve"),
      options_(options),
      save_(std::move(save)) {}

Result<void> ReservedFile::write(std::string_view text, RecordKind kind) {
  auto written = platform::write_file_atomically(path_, text, options_);
  if (!written && kind == RecordKind::failure && platform::is_disk_full_error(written.error()) &&
      platform::write_file_through_reserve(reserve_path_, path_, text, options_)) {
    written = {};
  }
  if (!written) {
    if (kind == RecordKind::failure) arm_retry();
    return written;
  }
  {
    const std::lock_guard hold(mutex_);
    unsaved_ = false;
  }
  keep_reserve(text.size());
  return {};
}

bool ReservedFile::failure_unsaved() const {
  const std::lock_guard hold(mutex_);
  return unsaved_;
}

// Without room for the whole reserve, one for the next failure record is
// taken from what the last one left free; a disk still full leaves the
// reserve missing until a later write.
void ReservedFile::keep_reserve(std::size_t text_bytes) const {
  constexpr std::uint64_t kMinReserveBytes = 1 << 20;
  const std::uint64_t least = 2 * std::uint64_t{text_bytes};
  const std::uint64_t wanted = std::max(kMinReserveBytes, least);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(reserve_path_, ec);
  if (fs::is_regular_file(status) && fs::file_size(reserve_path_, ec) >= wanted && !ec) return;
  if (!platform::reserve_disk_space(reserve_path_, wanted) && least < wanted) {
    (void)platform::reserve_disk_space(reserve_path_, least);
  }
}

// The thread ends once a write landed; an ended one is replaced.
void ReservedFile::arm_retry() {
  const std::lock_guard hold(mutex_);
  unsaved_ = true;
  if (retrying_) return;  // also when this runs on the retry thread itself
  if (retry_.joinable()) retry_.join();  // it has left its loop already
  retrying_ = true;
  retry_ = std::jthread([this](const std::stop_token& stop) { retry_loop(stop); });
}

void ReservedFile::retry_loop(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  while (unsaved_) {
    wake_.wait_for(lock, stop, kRetryPeriod, [] { return false; });
    if (stop.stop_requested()) break;
    lock.unlock();
    (void)save_();  // a write that lands clears unsaved_
    lock.lock();
  }
  retrying_ = false;
}

}  // namespace qv::app
