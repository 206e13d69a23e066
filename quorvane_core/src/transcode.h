// Proxy transcoding: the single pipeline (seek or pts-skip mode, checkpoint
// file, audio copy) and the parallel segment path for long sources, with the
// resource decision between them. Test seams, read at each call:
//   QUORVANE_CORE_TEST_SEGMENTS=N   the resource decision answers N segments
//   QUORVANE_CORE_TEST_SEGMENT_OOM=N  a parallel attempt with more than N
//                                   segments fails every segment with ENOMEM
// Never set them outside tests.
#pragma once

#include <cstdint>
#include <string>

#include "hw_decode.h"
#include "quorvane_core.h"
#include "resource_probe.h"

namespace qvcore {

struct TranscodeResourceDecision {
  int segments = 1;
  int cpu_limit = 1;
  int memory_limit = 1;
  uint32_t logical_cpus = 0;
  uint64_t total_memory = 0;
  uint64_t available_memory = 0;
  uint64_t reserve = 0;
  uint64_t worker_budget = 0;
  bool memory_known = false;
  bool hw_requested = false;
  bool hw_active = false;
  uint64_t adapter_budget = 0;
  uint64_t adapter_usage = 0;
  bool adapter_budget_known = false;
  bool gpu_guard = false;
};

// The pure decision from the probes (device_memory: the decoder's adapter).
TranscodeResourceDecision decide_transcode_resources(int width, int height, bool hw_requested, bool hw_active,
                                                     const AdapterProbe& device_memory,
                                                     const SystemMemoryProbe& memory);

// Output frame rate as a whole number; `at_least_one` for the segment path.
int whole_rate(double fps, bool at_least_one);

// The parallel segment path; 0 or a negative status (see transcode_parallel.cpp).
int transcode_parallel_with_retry(const std::string& input, const std::string& output, double fps, int short_side,
                                  const std::string& temp_dir, double duration, int segments, bool hardware,
                                  const int* cancel, qv_progress_callback progress, void* user);

// Segment frame ranges [first, end) of a grid of `frames` over `segments`.
int64_t segment_first_frame(int64_t frames, int segments, int index);

// Time limit of the join in seconds for a duration.
int mux_time_limit_seconds(double duration);

// A test seam's value; -1 when unset.
int test_seam_value(const char* name);

inline bool cancelled(const int* cancel) { return cancel != nullptr && *cancel != 0; }

}  // namespace qvcore
