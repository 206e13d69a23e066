// The library-wide exports: version, last-error text, free, log path.
#include <cstdlib>
#include <string>

#include "core_base.h"
#include "quorvane_core.h"

extern "C" QV_EXPORT const char* qv_version(void) { return "0.1.0"; }

// A per-thread copy: another thread's failure replaces the shared text, never
// the block a caller of this thread is still reading.
extern "C" QV_EXPORT const char* qv_last_error(void) {
  thread_local std::string copy;
  try {
    copy = qvcore::native_last_error_copy();
  } catch (...) {
    copy.clear();  // out of memory: an empty text rather than an exception across C
  }
  return copy.c_str();
}

extern "C" QV_EXPORT void qv_free(void* block) { std::free(block); }

extern "C" QV_EXPORT void qv_set_session_log_path(const char* path) { qvcore::set_native_log_path(path); }
