// The thumbnail worker lock: one process-wide lock without data that lets one
// thumbnail extraction run at a time (task thumbnails and the project cover
// both make frames through task_thumbnails). Created on first use; a holder
// that fails while holding it leaves it poisoned for the rest of the process.
#pragma once

#include <variant>

#include "quorvane/poison_lock.h"

namespace qv::project_files {

using ThumbnailWorkerLock = PoisonLock<std::monostate>;

[[nodiscard]] inline ThumbnailWorkerLock& thumbnail_worker_lock() {
  static ThumbnailWorkerLock lock;
  return lock;
}

}  // namespace qv::project_files
