/*
 * Spreads the calls for a list's indices over a few threads that are joined before it returns.
 * Workers pull the next index from one shared atomic counter, so a slow item holds up only its own
 * thread, and the first exception caught is carried back to the caller.
 */
#include "local_smart_clip/base/frame_threads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvane/platform/crash.h"

namespace qv::smart_clip {

void for_each_frame_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
  // No more threads than items; a count of 0 starts none, and drain ends at once.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto drain = [&] {
    try {
      for (std::size_t i = next++; i < count; i = next++) work(i);
    } catch (...) {
      next = count;  // the others stop after their current call
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) {
      pool.emplace_back([&] {
        platform::install_thread_signal_stack();
        drain();
      });
    }
    drain();  // the calling thread takes its share
  }  // joined here
  // Read without the mutex, as the workers are joined by now.
  if (failure) std::rethrow_exception(failure);
}

void for_each_untaken_frame_index(std::size_t count, unsigned threads, const std::function<bool(std::size_t)>& taken,
                                  const std::function<void(std::size_t)>& work) {
  std::vector<std::size_t> left;
  for (std::size_t i = 0; i < count; ++i) {
    if (!taken(i)) left.push_back(i);
  }
  if (left.empty()) return;
  // k counts within left: with 0 and 2 of four taken, left is {1, 3}.
  for_each_frame_index(left.size(), threads, [&](std::size_t k) { work(left[k]); });
}

}  // namespace qv::smart_clip
