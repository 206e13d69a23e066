// The hardware profile of the language-model server: usable GPU memory by
// memory architecture, the context window to ask for, threads and fixed
// server settings, the user's warning; the accelerators llama-server lists
// and the choice among them; the per-model request budgets.
//
// Not here: the probe itself (the media core), starting the server.
//
// Thread rules: stateless; any thread. Each call probes again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane_core.h"

namespace qv::app {

enum class GpuMemoryArchitecture { unknown, discrete, uma };

struct LocalLlmHardwareProfile {
  std::uint32_t logicalCpuCount = 0;
  std::uint64_t totalMemoryBytes = 0;
  std::uint64_t availableMemoryBytes = 0;
  std::uint64_t dedicatedGpuMemoryBytes = 0;
  std::uint64_t sharedGpuMemoryBytes = 0;
  std::uint64_t gpuBudgetBytes = 0;
  std::uint64_t gpuUsageBytes = 0;
  std::string gpuAdapterName;
  GpuMemoryArchitecture gpuMemoryArchitecture = GpuMemoryArchitecture::unknown;
  bool gpuMemoryKnown = false;
  std::uint64_t effectiveGpuMemoryBytes = 0;
  bool belowMinimumGpuMemory = false;
  std::optional<std::string> warning;
  std::uint64_t contextTokens = 32768;
  std::uint32_t cpuThreads = 2;
  std::string gpuLayers = "auto";
  std::uint32_t parallelSlots = 1;
  std::string kvCacheType = "q8_0";
};

[[nodiscard]] std::string_view architecture_text(GpuMemoryArchitecture architecture);
// The answer of get_local_llm_hardware_profile: keys in member order, the
// architecture as its text, an absent warning as null.
const json::RecordSpec& record_spec(std::type_identity<LocalLlmHardwareProfile>);

// Threads for llama-server: half the processors free at its start, 2 to 12
// (without a measure, all `logical_cpus` count as free). Its threads meet at
// a spinning barrier after every operation, so one more thread than the
// processors free stalls them all; the half leaves room for what the user
// starts beside it (a game, a recording).
[[nodiscard]] std::uint32_t llama_thread_count(std::uint32_t logical_cpus, std::optional<double> idle_processors);

// The profile of a probe result (a failed probe is all zeros).
[[nodiscard]] LocalLlmHardwareProfile profile_from_resources(const SystemResources& resources);
// Probes the adapter of that name (none: the default one) and profiles it.
[[nodiscard]] LocalLlmHardwareProfile compute_local_llm_profile(std::optional<std::string_view> adapter_name);

struct GemmaDevice {
  std::string selector;
  std::string adapter_name;
  // The listing's memory note, in MiB.
  std::uint64_t total_mib = 0;
  std::uint64_t free_mib = 0;
};

// The profile of a listed device: the probe of its adapter, with the
// listing's memory (total as budget and dedicated memory, total - free as
// usage) when the probe knows none; an adapter of unknown architecture then
// counts its free memory as usable (its context stays the conservative one).
[[nodiscard]] LocalLlmHardwareProfile profile_for_device(const GemmaDevice& device);

// "  Vulkan0: NVIDIA GeForce RTX 4070 (12282 MiB, 11500 MiB free)" gives
// {"Vulkan0", "NVIDIA GeForce RTX 4070", 12282, 11500}: indented, a name without blanks, a
// colon, the description and the memory note last. Anything else (the back
// ends' log lines such as "load_backend: loaded CPU backend from ...") gives
// none.
[[nodiscard]] std::optional<GemmaDevice> parse_device_line(std::string_view line);
// The devices of a `--list-devices` output: the device lines after the line
// "Available devices:", in order; nothing before that line counts.
[[nodiscard]] std::vector<GemmaDevice> parse_device_listing(std::string_view text);
// Runs `<llama-server> --list-devices` (killed after `time_limit_ms`),
// profiles each listed adapter and picks one: discrete before unified before
// unknown, then the most usable memory, then the listing order.
[[nodiscard]] std::optional<GemmaDevice> discover_gemma_device(const std::filesystem::path& executable,
                                                               std::int64_t time_limit_ms);
// Body of the command get_local_llm_hardware_profile.
[[nodiscard]] LocalLlmHardwareProfile get_local_llm_hardware_profile(std::int64_t list_devices_limit_ms);

struct LocalLlmModelProfile {
  std::string model_id;
  std::uint64_t context_tokens = 0;
  std::uint64_t safety_margin_tokens = 0;
  std::uint64_t image_tokens = 0;
};
inline constexpr std::string_view kGemmaModelId = "gemma-4-e4b";
// The prompt tokens llama-server counts for a width x height image with the
// Gemma projector ("gemma4v": 16-pixel patches pooled 3 by 3, 70..1120 per
// image): the size its preprocessor resizes to (each side rounded to 48
// pixels, then scaled into the pixel limits), its pooled patches, and the
// two tokens that open and close an image.
[[nodiscard]] std::uint64_t gemma_image_tokens(std::uint32_t width, std::uint32_t height);
// What a frame of the analysis (360 high, 640 wide for a 16:9 recording)
// costs the local Gemma: 106. Wider frames cost more (146 at 21:9); the
// safety margin and the overflow retry, which trims text only, take that.
[[nodiscard]] std::uint64_t gemma_frame_image_tokens();
// "gemma-4-e4b" exactly (any ASCII case): the default adapter's context;
// trimmed forms and "qwen3.6-35b-a3b" fixed rows; anything else "unknown".
// The Gemma rows count an image as gemma_frame_image_tokens, the others 512.
[[nodiscard]] LocalLlmModelProfile local_llm_model_profile(std::string_view model_id);

}  // namespace qv::app
