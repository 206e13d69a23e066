/*
 * Estimates how many processors' worth of time went unused during a window. It reads the kernel's
 * cumulative tick counters from /proc/stat twice, with the calling thread asleep in between, and
 * scales the idle share of the growth by the processor count.
 */
#include "quorvane/platform/processor_load.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace qv::platform {
namespace {

struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
  unsigned processors = 0;
};

// The "cpu" line sums all processors: user nice system idle iowait irq
// softirq steal (guest time is already inside user).
std::optional<CpuTimes> read_cpu_times() {
  std::ifstream stat("/proc/stat");
  if (!stat) return std::nullopt;
  CpuTimes times;
  std::string line;
  bool summed = false;
  while (std::getline(stat, line)) {
    if (!line.starts_with("cpu")) break;
    // "cpu0 ..." has a digit at index 3 and only adds to the count; the summed line has a space
    // there.
    if (line.size() > 3 && line[3] != ' ') {
      ++times.processors;
      continue;
    }
    std::istringstream fields(line.substr(3));
    std::array<std::uint64_t, 8> v{};
    for (auto& value : v) {
      if (!(fields >> value)) return std::nullopt;
    }
    times.idle = v[3] + v[4];
    for (const auto value : v) times.total += value;
    summed = true;
  }
  if (!summed || times.processors == 0) return std::nullopt;
  return times;
}

}  // namespace

std::optional<double> idle_processors(std::chrono::milliseconds window) {
  const auto before = read_cpu_times();
  if (!before) return std::nullopt;
  std::this_thread::sleep_for(window);
  const auto after = read_cpu_times();
  if (!after || after->total <= before->total || after->idle < before->idle) return std::nullopt;
  const double idle_share =
      static_cast<double>(after->idle - before->idle) / static_cast<double>(after->total - before->total);
  // If idle grew by 300 of 400 ticks on 8 processors, the answer is 0.75 * 8 = 6.0.
  return idle_share * after->processors;
}

}  // namespace qv::platform
