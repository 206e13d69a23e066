// Processor, memory and graphics-adapter facts for the probe exports and for
// the worker decisions of frame extraction. Reads only; keeps nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// One graphics device as the Vulkan loader describes it.
struct VulkanDeviceMemory {
  struct Heap {
    uint64_t size = 0;
    bool device_local = false;
    uint64_t budget = 0;  // 0 when the driver reports no budget
    uint64_t usage = 0;
  };
  bool has_render_node = false;  // the driver names its DRM render node
  int64_t render_major = -1;
  int64_t render_minor = -1;
  std::vector<Heap> heaps;
};

// Every non-software device with its heaps; empty without a Vulkan loader.
std::vector<VulkanDeviceMemory> enumerate_vulkan_devices();

// Budget and usage of the device-local heaps of the device whose render node
// is major:minor. Known only when that device is found, its budget is above 0
// and not below its usage; otherwise everything 0.
AdapterProbe device_memory_of(const std::vector<VulkanDeviceMemory>& devices, int64_t major, int64_t minor);

// The same for the render node a hardware decoder was opened on (a device
// path such as /dev/dri/renderD128); unknown for "" or a node that cannot be
// inspected. Only the budget, usage and memory-known fields are set.
AdapterProbe query_device_gpu_memory(const std::string& render_node);

}  // namespace qvcore
