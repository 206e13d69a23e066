// Analysis frames: one PNG per interval, split into index ranges that worker
// threads decode in parallel, each with an optional hardware decoder and a
// software rerun when that fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "resource_probe.h"

namespace qvcore {

struct FrameJob {
  const char* input = nullptr;
  std::string output_dir;
  std::string derived_dir;  // where each frame's grey thumbnail and JPEG go; empty: none
  double interval_sec = 1.0;
  int frame_height = 360;
  int64_t first_index = 0;
  int64_t end_index = INT64_MAX;  // exclusive; INT64_MAX when unbounded
  bool hardware = false;
  int decoders = 1;  // jobs decoding side by side, to share out the processors
  int decoder_threads = 1;  // software decoding threads of this job's decoder
  const int* cancel = nullptr;
  std::atomic<int64_t>* written = nullptr;
};

struct FrameJobResult {
  int status = 0;
  int frames = 0;
  bool hardware_used = false;
  int64_t skipped_packets = 0;  // left undecoded before a key frame
  std::string message;
};

// "frame-<12-digit milliseconds>ms.png" of index n; with another `extension`
// (".grey", ".jpg") the name of one of its derived images.
std::string frame_file_name(int64_t index, double interval_sec, const char* extension = ".png");

// Workers for a duration and source size (1..5); logs its decision for
// durations of 300 s or more.
int choose_frame_workers(double duration_sec, int width, int height, bool hw_requested, bool hw_probe_active,
                         const AdapterProbe& device_memory, const SystemMemoryProbe& memory);

void analysis_frame_worker(const FrameJob& job, FrameJobResult& result, std::atomic<int64_t>& finished);

}  // namespace qvcore
