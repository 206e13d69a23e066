// Timing for the benchmark programs that compare our code with a command-line
// tool in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace qv::test {

// Wall time of the middle of three runs, so one disturbed run does not count.
inline double median_seconds(const std::function<void()>& run) {
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace qv::test
