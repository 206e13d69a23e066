// Timing for the benchmark programs that compare our code with a command-line
// tool in the same run: pairs taken in turns, medians reported.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace qv::test {

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The median of the ratios a[i] / b[i] of runs taken in pairs.
inline double median_of_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return median(std::move(ratios));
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

inline double seconds_of(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Medians of `pairs` runs of our code against the reference tool doing the
// same job, taken in turns: the wall time of each side and the ratio
// ours / reference of each pair.
struct PairMedians {
  double ours_s = 0;
  double reference_s = 0;
  double ratio = 0;
};
inline PairMedians median_of_pairs(const std::function<void()>& ours, const std::function<void()>& reference,
                                   int pairs = 5) {
  std::vector<double> ours_s, reference_s;
  bool ours_first = true;
  for (int i = 0; i < pairs; ++i) {
    double a = 0;
    double b = 0;
    run_in_turns(ours_first, [&] { a = seconds_of(ours); }, [&] { b = seconds_of(reference); });
    ours_s.push_back(a);
    reference_s.push_back(b);
  }
  return {median(ours_s), median(reference_s), median_of_ratios(ours_s, reference_s)};
}

}  // namespace qv::test
