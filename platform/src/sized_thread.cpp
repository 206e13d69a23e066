/*
 * Runs a callable on a new thread with a chosen stack size and returns once it has finished, or
 * reports why no thread could be started.
 */
#include "quorvane/platform/sized_thread.h"

#include <pthread.h>

#include "quorvane/os_error.h"
#include "quorvane/platform/crash.h"

namespace qv::platform {

Result<void> run_on_sized_thread(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          install_thread_signal_stack();
          (*static_cast<std::function<void()>*>(data))();
          return nullptr;
        },
        &body);
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail("failed to spawn thread: " + os_error_text(rc));
  // The thread holds only a pointer to `body`, so this frame must outlive it.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace qv::platform
