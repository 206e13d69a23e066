// A proxy transcode in a process of its own, slowed down by its progress
// callback, so a test can kill it midway:
//   core_transcode_child <in> <out> <temp-dir> <fps> <short-side>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "quorvane_core.h"

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  TranscodeOptions options{std::atof(argv[4]), std::atoi(argv[5]), argv[3], 0, nullptr};
  auto slow = [](double, const char*, void*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  return qv_transcode(argv[1], argv[2], &options, slow, nullptr) == 0 ? 0 : 1;
}
