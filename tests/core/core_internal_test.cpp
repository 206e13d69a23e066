// Internal pieces of the media core that no export shows directly, linked
// from the library's own objects.
#include <gtest/gtest.h>

#include "resource_probe.h"

using qvcore::AdapterProbe;
using qvcore::VulkanDeviceMemory;

namespace {

constexpr uint64_t kMiB = 1ULL << 20;

VulkanDeviceMemory device(int64_t major, int64_t minor, std::vector<VulkanDeviceMemory::Heap> heaps) {
  VulkanDeviceMemory d;
  d.has_render_node = true;
  d.render_major = major;
  d.render_minor = minor;
  d.heaps = std::move(heaps);
  return d;
}

}  // namespace

// The decoder's device is found by its render node; only its device-local
// heaps count, and a budget that is 0 or below the usage is unknown.
TEST(DeviceGpuMemory, DeviceLocalBudgetOfTheDecodersRenderNode) {
  VulkanDeviceMemory other = device(226, 128, {{8192 * kMiB, true, 7000 * kMiB, 100 * kMiB}});
  VulkanDeviceMemory nameless = device(226, 129, {{4096 * kMiB, true, 4000 * kMiB, 10 * kMiB}});
  nameless.has_render_node = false;
  struct Case {
    const char* name;
    std::vector<VulkanDeviceMemory> devices;
    int64_t minor;
    bool known;
    uint64_t budget;
    uint64_t usage;
  } cases[] = {
      {"two local heaps summed, host heap left out",
       {other, device(226, 129,
                      {{6144 * kMiB, true, 5000 * kMiB, 1200 * kMiB},
                       {256 * kMiB, true, 200 * kMiB, 50 * kMiB},
                       {32768 * kMiB, false, 16000 * kMiB, 300 * kMiB}})},
       129, true, 5200 * kMiB, 1250 * kMiB},
      {"the other node's device", {other}, 129, false, 0, 0},
      {"device without a render node never matches", {nameless}, 129, false, 0, 0},
      {"no budget reported", {device(226, 129, {{6144 * kMiB, true, 0, 0}})}, 129, false, 0, 0},
      {"budget below usage", {device(226, 129, {{6144 * kMiB, true, 100 * kMiB, 200 * kMiB}})}, 129, false, 0, 0},
      {"budget equal to usage", {device(226, 129, {{6144 * kMiB, true, 200 * kMiB, 200 * kMiB}})}, 129, true,
       200 * kMiB, 200 * kMiB},
      {"empty list", {}, 128, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdapterProbe probe = qvcore::device_memory_of(c.devices, 226, c.minor);
    EXPECT_EQ(probe.memory_known, c.known);
    EXPECT_EQ(probe.budget_bytes, c.budget);
    EXPECT_EQ(probe.usage_bytes, c.usage);
    EXPECT_EQ(probe.dedicated_bytes, 0u);
    EXPECT_TRUE(probe.name.empty());
  }
  EXPECT_FALSE(qvcore::query_device_gpu_memory("").memory_known);
  EXPECT_FALSE(qvcore::query_device_gpu_memory("/dev/null").memory_known) << "not a render node of any device";
}
