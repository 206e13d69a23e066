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

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs one pair, `a` first when `a_first` is set, and flips it, so neither
// side always runs on a warmer or a colder machine.
template <typename A, typename B>
void run_in_turns(bool& a_first, A&& a, B&& b) {
  if (a_first) {
    a();
    b();
  } else {
    b();
    a();
  }
  a_first = !a_first;
}

}  // namespace qv::test
