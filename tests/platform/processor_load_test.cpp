#include "quorvane/platform/processor_load.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

// The share is scaled to all online processors (the kernel's summed line
// against its per-processor lines), however busy this machine is.
TEST(ProcessorLoad, IdleProcessorsLieBetweenNoneAndAllOnline) {
  const auto idle = qv::platform::idle_processors(100ms);
  ASSERT_TRUE(idle.has_value());
  EXPECT_GE(*idle, 0.0);
  EXPECT_LE(*idle, static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN)) + 1e-9);
}
