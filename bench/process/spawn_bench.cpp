// What tying a child to the application costs per start: run_process of
// /bin/true with the child tied (the guard, the parent-death signal, the
// launcher thread) against the same run_process with the child untied (plain
// posix_spawn), in alternating turns over R rounds in one run. Both sides
// drain the same pipes and reap the same way; the difference is the tie.
// Prints each side's median time per start and the median of the per-round
// ratios tied / untied.
//
// usage: spawn_bench [spawns per turn = 200] [rounds = 9]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per start over `count` starts.
double turn(int count, bool tied) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto run = qv::platform::run_process({.argv = {"/bin/true"}, .ends_with_parent = tied});
    if (!run || !run->status.success()) {
      std::fprintf(stderr, "start failed: %s\n", run ? run->status.text().c_str() : run.error().c_str());
      std::exit(1);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::stoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 9;
  turn(20, true);  // warms the launcher thread and the page cache
  turn(20, false);
  std::vector<double> tied, untied, ratios;
  for (int r = 0; r < rounds; ++r) {
    // Turns alternate, so neither side always runs on a warmer machine.
    const bool tied_first = r % 2 == 0;
    const double first = turn(count, tied_first);
    const double second = turn(count, !tied_first);
    const double t = tied_first ? first : second;
    const double u = tied_first ? second : first;
    tied.push_back(t);
    untied.push_back(u);
    ratios.push_back(t / u);
  }
  std::printf("tied   %.1f us per start (median of %d rounds of %d)\n", median(tied) * 1e6, rounds, count);
  std::printf("untied %.1f us per start\n", median(untied) * 1e6);
  std::printf("tied / untied: %.2fx (median of the per-round ratios)\n", median(ratios));
  return 0;
}
