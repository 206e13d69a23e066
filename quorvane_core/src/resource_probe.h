// Processor, memory and graphics-adapter facts for the probe exports and for
// the worker decisions of frame extraction. Reads only; keeps nothing.
#pragma once

#include <cstdint>
#include <string>

struct AVBufferRef;

namespace qvcore {

struct SystemMemoryProbe {
  uint32_t logical_cpus = 0;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  bool memory_known = false;
};

struct AdapterProbe {
  std::string name;
  uint64_t dedicated_bytes = 0;
  uint64_t shared_bytes = 0;
  uint64_t budget_bytes = 0;
  uint64_t usage_bytes = 0;
  int architecture = 0;  // 0 unknown, 1 discrete, 2 unified
  bool memory_known = false;
};

SystemMemoryProbe probe_system_memory();
// Without ASCII white space, ASCII letters in small letters; other bytes kept.
std::string normalize_adapter_name(const char* name);
// The first hardware adapter (software/CPU devices skipped) whose normalised
// name equals the normalised wanted name (null/empty: the first); else empty.
AdapterProbe probe_graphics_adapter(const char* wanted_name);
// Budget and usage of the device behind a hardware decoding context; only the
// budget, usage and memory-known fields are set. Unknown for null.
AdapterProbe query_device_gpu_memory(const AVBufferRef* hw_device);

}  // namespace qvcore
