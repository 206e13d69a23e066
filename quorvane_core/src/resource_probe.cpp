/*
 * Collects processor, memory and graphics-adapter figures from the sys layer and Vulkan. One path
 * serves the exported queries: it walks the hardware adapters in loader order, describes each and
 * stops at the first name match. The other starts from a DRM render node, turns the path into
 * major and minor numbers and looks for the Vulkan device reporting the same pair. Both go through
 * one Vulkan instance, created on first use and kept. Failures come back as default-filled results
 * whose memory_known flag stays false, so callers must test that flag before trusting a size.
 */
#include "resource_probe.h"

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "quorvane_core.h"
#include "sys.h"

namespace qvcore {

namespace {

// Answers false when either enumeration fails as well as when the name is absent, so a caller
// simply goes without the extension. The first call asks for the count only, the second fills the
// array; a list that grew in between gives VK_INCOMPLETE, which also counts as a failure here.
bool has_extension(VkPhysicalDevice device, const char* name) {
  uint32_t count = 0;
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS) return false;
  std::vector<VkExtensionProperties> all(count);
  if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, all.data()) != VK_SUCCESS) return false;
  return std::any_of(all.begin(), all.end(),
                     [&](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Device-local heaps count as the adapter's own memory on a discrete device;
// an integrated device only shares system memory.
void fill_memory(VkPhysicalDevice device, const VkPhysicalDeviceProperties& props, AdapterProbe& probe) {
  VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
  budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
  VkPhysicalDeviceMemoryProperties2 memory{};
  memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
  // The budget structure may be chained only when the driver has the extension. Otherwise it stays
  // out of the query, and budget_bytes and usage_bytes keep their zeros.
  bool with_budget = props.apiVersion >= VK_API_VERSION_1_1 && has_extension(device, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
  if (with_budget) memory.pNext = &budget;
  vkGetPhysicalDeviceMemoryProperties2(device, &memory);
  bool integrated = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  for (uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i) {
    const VkMemoryHeap& heap = memory.memoryProperties.memoryHeaps[i];
    bool local = (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
    // With an 8 GiB device-local heap and a 16 GiB host heap, a discrete device gets dedicated 8
    // and shared 16 GiB; an integrated one with the same heaps gets dedicated 0 and shared 24 GiB.
    if (local && !integrated) {
      probe.dedicated_bytes += heap.size;
    } else {
      probe.shared_bytes += heap.size;
    }
    // Budgets are summed over device-local heaps on integrated devices too, although their sizes
    // went to shared_bytes. heapBudget and heapUsage use the same index as memoryHeaps.
    if (local && with_budget) {
      probe.budget_bytes += budget.heapBudget[i];
      probe.usage_bytes += budget.heapUsage[i];
    }
  }
}

AdapterProbe describe(VkPhysicalDevice device, const VkPhysicalDeviceProperties& props) {
  AdapterProbe probe;
  // strnlen bounds the copy by the array, so the read can't run past deviceName.
  probe.name.assign(props.deviceName, strnlen(props.deviceName, sizeof props.deviceName));
  fill_memory(device, props, probe);
  // A virtual GPU is classed with discrete ones, in line with fill_memory, which treats only the
  // integrated type as shared.
  switch (props.deviceType) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: probe.architecture = 2; break;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: probe.architecture = 1; break;
    default: probe.architecture = 0; break;
  }
  // An integrated device has no dedicated bytes, so its memory counts as known only when the
  // driver reported a budget.
  probe.memory_known = probe.dedicated_bytes > 0 || probe.budget_bytes != 0;
  return probe;
}

VkInstance create_instance() {
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "quorvane_core";
  // Version 1.1 makes the "2" property queries used below part of the core API, so no instance
  // extension has to be enabled for them.
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  info.pApplicationInfo = &app;
  VkInstance instance = VK_NULL_HANDLE;
  if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return VK_NULL_HANDLE;
  return instance;
}

// One instance for the life of the process, never destroyed: creating one
// loads every installed driver and destroying it unloads them again, which
// costs each probe tens of milliseconds, and the drivers' own start-up
// allocations would then outlive their code (unattributable leaks).
VkInstance shared_instance() {
  // The static is initialised once, even with several threads arriving together. A failed creation
  // is kept as well: later calls get VK_NULL_HANDLE without another try.
  static const VkInstance instance = create_instance();
  return instance;
}

std::vector<VkPhysicalDevice> physical_devices(VkInstance instance) {
  uint32_t count = 0;
  std::vector<VkPhysicalDevice> devices;
  if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS) {
    devices.resize(count);
    // A failed or incomplete second call drops the whole list, so callers never see handles that
    // were not filled in.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) != VK_SUCCESS) devices.clear();
  }
  return devices;
}

}  // namespace

SystemMemoryProbe probe_system_memory() {
  sys::MemoryFacts facts = sys::memory_facts();
  SystemMemoryProbe probe;
  probe.logical_cpus = facts.logical_cpus;
  // A total of 0 means the memory facts could not be read; the sizes then stay 0 and unknown,
  // while the processor count above is still passed on.
  if (facts.total_bytes != 0) {
    probe.total_bytes = facts.total_bytes;
    probe.available_bytes = facts.available_bytes;
    probe.memory_known = true;
  }
  return probe;
}

// Null gives an empty string, which probe_graphics_adapter takes as "no wish". For example, "Test
// GPU\t2" becomes "testgpu2". The explicit ranges keep the result independent of the locale and
// leave the bytes of UTF-8 sequences alone.
std::string normalize_adapter_name(const char* name) {
  std::string out;
  if (name == nullptr) return out;
  for (const char* c = name; *c != '\0'; ++c) {
    char ch = *c;
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r') continue;
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    out += ch;
  }
  return out;
}

AdapterProbe probe_graphics_adapter(const char* wanted_name) {
  VkInstance instance = shared_instance();
  if (instance == VK_NULL_HANDLE) return {};
  std::string wanted = normalize_adapter_name(wanted_name);
  AdapterProbe chosen;
  for (VkPhysicalDevice device : physical_devices(instance)) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) continue;  // software rasteriser
    AdapterProbe probe = describe(device, props);
    // An empty wish accepts the first device that gets here. When nothing matches, chosen stays at
    // its defaults: no name, architecture 0, memory unknown.
    if (wanted.empty() || normalize_adapter_name(probe.name.c_str()) == wanted) {
      chosen = std::move(probe);
      break;
    }
  }
  return chosen;
}

// Unlike fill_memory, this keeps the heaps separate and takes budgets for those that are not
// device-local too; device_memory_of does the filtering and summing.
std::vector<VulkanDeviceMemory> enumerate_vulkan_devices() {
  std::vector<VulkanDeviceMemory> out;
  VkInstance instance = shared_instance();
  if (instance == VK_NULL_HANDLE) return out;
  for (VkPhysicalDevice device : physical_devices(instance)) {
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(device, &props);
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) continue;
    VulkanDeviceMemory entry;
    // Without this extension the entry is still returned, but has_render_node stays false and
    // device_memory_of passes over it.
    if (props.apiVersion >= VK_API_VERSION_1_1 && has_extension(device, VK_EXT_PHYSICAL_DEVICE_DRM_EXTENSION_NAME)) {
      VkPhysicalDeviceDrmPropertiesEXT drm{};
      drm.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRM_PROPERTIES_EXT;
      VkPhysicalDeviceProperties2 props2{};
      props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
      props2.pNext = &drm;
      vkGetPhysicalDeviceProperties2(device, &props2);
      // A driver can support the extension and yet have no render node for the device, so the
      // numbers are taken only when hasRender says they are valid.
      if (drm.hasRender == VK_TRUE) {
        entry.has_render_node = true;
        entry.render_major = drm.renderMajor;
        entry.render_minor = drm.renderMinor;
      }
    }
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 memory{};
    memory.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    bool with_budget = props.apiVersion >= VK_API_VERSION_1_1 && has_extension(device, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME);
    if (with_budget) memory.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(device, &memory);
    for (uint32_t i = 0; i < memory.memoryProperties.memoryHeapCount; ++i) {
      const VkMemoryHeap& heap = memory.memoryProperties.memoryHeaps[i];
      VulkanDeviceMemory::Heap h;
      h.size = heap.size;
      h.device_local = (heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0;
      if (with_budget) {
        h.budget = budget.heapBudget[i];
        h.usage = budget.heapUsage[i];
      }
      entry.heaps.push_back(h);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// Works on the list alone, without calling Vulkan. Local heaps with budgets of 6 and 2 GiB and
// usages of 1 and 0 GiB give a budget of 8 and a usage of 1 GiB, marked as known.
AdapterProbe device_memory_of(const std::vector<VulkanDeviceMemory>& devices, int64_t major, int64_t minor) {
  AdapterProbe probe;
  for (const VulkanDeviceMemory& device : devices) {
    if (!device.has_render_node || device.render_major != major || device.render_minor != minor) continue;
    uint64_t budget = 0;
    uint64_t usage = 0;
    for (const VulkanDeviceMemory::Heap& heap : device.heaps) {
      if (!heap.device_local) continue;
      budget += heap.budget;
      usage += heap.usage;
    }
    // The test is on the sums, so one heap over its budget is accepted while the device as a whole
    // is not.
    if (budget != 0 && budget >= usage) {
      probe.budget_bytes = budget;
      probe.usage_bytes = usage;
      probe.memory_known = true;
    }
    // The search ends at the first device with these numbers, even when its budget was rejected.
    break;
  }
  return probe;
}

AdapterProbe query_device_gpu_memory(const std::string& render_node) {
  if (render_node.empty()) return {};
  // The node is checked first, so a bad path returns before any Vulkan work is done.
  auto numbers = sys::char_device_numbers(render_node.c_str());
  if (!numbers) return {};
  return device_memory_of(enumerate_vulkan_devices(), numbers->first, numbers->second);
}

}  // namespace qvcore

using qvcore::AdapterProbe;
using qvcore::SystemMemoryProbe;

// Returns -1 only for a null out. Otherwise it answers 0 even when no adapter was found, and
// memory_known and gpu_memory_known tell which figures can be used.
extern "C" QV_EXPORT int qv_query_system_resources_for_gpu(const char* adapter_name, SystemResources* out) {
  if (out == nullptr) return -1;
  SystemMemoryProbe memory = qvcore::probe_system_memory();
  AdapterProbe adapter = qvcore::probe_graphics_adapter(adapter_name);
  out->logical_cpu_count = memory.logical_cpus;
  out->total_memory_bytes = memory.total_bytes;
  out->available_memory_bytes = memory.available_bytes;
  out->dedicated_gpu_memory_bytes = adapter.dedicated_bytes;
  out->shared_gpu_memory_bytes = adapter.shared_bytes;
  out->gpu_budget_bytes = adapter.budget_bytes;
  out->gpu_usage_bytes = adapter.usage_bytes;
  out->memory_known = memory.memory_known ? 1 : 0;
  out->gpu_memory_known = adapter.memory_known ? 1 : 0;
  out->gpu_memory_architecture = adapter.architecture;
  // Cuts a name that is too long for the field and still ends it with a zero byte.
  std::snprintf(out->gpu_adapter_name, sizeof out->gpu_adapter_name, "%s", adapter.name.c_str());
  return 0;
}

extern "C" QV_EXPORT int qv_query_system_resources(SystemResources* out) {
  return qv_query_system_resources_for_gpu(nullptr, out);
}
