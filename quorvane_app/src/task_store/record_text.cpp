/*
 * Formats a clock reading as whole Unix seconds, dropping the fraction: 1.9 seconds after the
 * epoch gives "1".
 */
#include "task_store/record_text.h"

namespace qv::app {

std::string unix_time_seconds_string() { return unix_time_seconds_string(std::chrono::system_clock::now()); }

std::string unix_time_seconds_string(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return std::to_string(seconds < 0 ? 0 : seconds);
}

}  // namespace qv::app
