// The pure parts of the language-model server's set-up: the hardware profile
// from a probe, device lines, the /props context and the model profiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "local_ai_runtime/hardware_profile.h"
#include "local_ai_runtime/local_ai_runtime.h"

namespace qv::app {
namespace {

// Runs the set-up calculations on hand-made input and compares the results with worked values; no
// server is started. A made-up probe result becomes a hardware profile, listing text becomes
// devices, and a model id or image size becomes token counts. The tests share no state and can run
// in any order. Most loop over a table, with a trace that names the failing row. Two of them also
// go through the machine's own GPU probe, so their expectations either hold on any machine or are
// computed by the same call.
constexpr std::uint64_t kGiB = 1ULL << 30;

// Builds a probe result from the few values a row cares about. Architecture 1 stands for discrete,
// 2 for unified and anything unclassified is 0. The defaults describe a roomy machine (32 GiB, 20
// GiB of it available, eight processors), so a row that leaves them out is not limited by system
// memory. Changing a default shifts the unified rows, which depend on total and available memory.
SystemResources resources(int architecture, std::uint64_t budget, std::uint64_t usage, std::uint64_t dedicated = 0,
                          std::uint64_t total = 32 * kGiB, std::uint64_t available = 20 * kGiB, bool known = true,
                          std::uint32_t cpus = 8) {
  // Zeroed first, so fields not set below, such as shared GPU memory, read as 0.
  SystemResources r{};
  r.logical_cpu_count = cpus;
  r.total_memory_bytes = total;
  r.available_memory_bytes = available;
  r.dedicated_gpu_memory_bytes = dedicated;
  r.gpu_budget_bytes = budget;
  r.gpu_usage_bytes = usage;
  r.gpu_memory_known = known ? 1 : 0;
  r.gpu_memory_architecture = architecture;
  std::strcpy(r.gpu_adapter_name, "Test GPU");
  return r;
}

TEST(HardwareProfile, UsableMemoryContextAndWarningByArchitecture) {
  // Start of the warning for too little memory. It is also used at the end of the loop to tell
  // this warning from the one for an unclassified adapter.
  const std::string below = "Gemma 4 E4B requires at least 6 GB of usable GPU memory. The selected ";
  struct Case {
    const char* name;
    SystemResources in;
    // On a discrete GPU this is budget minus usage (8 - 1 = 7 GiB), or the dedicated memory when
    // the budget is not above the usage. Unified memory is also capped by what the system can
    // spare: with 6 GiB available and 2 GiB held back, a 16 GiB budget still gives only 4 GiB.
    std::uint64_t usable;
    // The rows fit a window of 32768 tokens that grows by 4096 for each whole GiB above 12 and
    // stops at 65536: 13 GiB gives 36864, 20 GiB gives 65536 and 24 GiB no more. One byte less
    // than 13 GiB stays at 32768.
    std::uint64_t context;
    // No value means no warning may be given. The two rows with 5.5 GiB differ only in the known
    // flag: a figure that is not known to be right must not raise the minimum-memory warning.
    std::optional<std::string> warning;
  } const cases[] = {
      {"discrete 8 GiB budget, 1 used", resources(1, 8 * kGiB, 1 * kGiB), 7 * kGiB, 32768, std::nullopt},
      {"discrete budget not above usage", resources(1, 0, 0, 10 * kGiB), 10 * kGiB, 32768, std::nullopt},
      {"discrete exactly 13 GiB", resources(1, 14 * kGiB, 1 * kGiB), 13 * kGiB, 36864, std::nullopt},
      {"discrete just below 13 GiB", resources(1, 14 * kGiB, 1 * kGiB + 1), 13 * kGiB - 1, 32768, std::nullopt},
      {"discrete 20 GiB", resources(1, 21 * kGiB, 1 * kGiB), 20 * kGiB, 65536, std::nullopt},
      {"discrete 24 GiB", resources(1, 24 * kGiB, 0), 24 * kGiB, 65536, std::nullopt},
      {"uma 32 total 20 available", resources(2, 16 * kGiB, 2 * kGiB), 14 * kGiB, 40960, std::nullopt},
      {"uma reserve floor 2 GiB", resources(2, 16 * kGiB, 0, 0, 8 * kGiB, 6 * kGiB), 4 * kGiB, 32768,
       below + "uma GPU currently has 4.0 GB available for local AI."},
      {"discrete 5.5 GiB known", resources(1, 5 * kGiB + kGiB / 2, 0), 5 * kGiB + kGiB / 2, 32768,
       below + "discrete GPU currently has 5.5 GB available for local AI."},
      {"discrete 5.5 GiB unknown flag", resources(1, 5 * kGiB + kGiB / 2, 0, 0, 32 * kGiB, 20 * kGiB, false),
       5 * kGiB + kGiB / 2, 32768, std::nullopt},
      {"unclassified adapter", resources(0, 16 * kGiB, 0), 0, 32768,
       "Quorvane could not determine whether the selected GPU uses discrete or unified memory. Conservative local AI "
       "settings will be used."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalLlmHardwareProfile p = profile_from_resources(c.in);
    EXPECT_EQ(p.effectiveGpuMemoryBytes, c.usable);
    EXPECT_EQ(p.contextTokens, c.context);
    EXPECT_EQ(p.warning, c.warning);
    // The flag has to agree with the warning text. An unclassified adapter has 0 usable bytes and
    // a warning, yet the flag stays false because its memory was never judged.
    EXPECT_EQ(p.belowMinimumGpuMemory, c.warning && c.warning->starts_with(below));
  }
}

TEST(HardwareProfile, ThreadsAndJsonForm) {
  // Without a measure every processor counts as free.
  for (auto [cpus, threads] : {std::pair{0u, 2u}, {1u, 2u}, {5u, 2u}, {7u, 3u}, {16u, 8u}, {24u, 12u}, {64u, 12u}}) {
    SCOPED_TRACE(cpus);
    // Half the processors, rounded down and kept within 2 to 12: 7 gives 3, 1 is raised to 2 and
    // 64 is cut to 12. The memory figures are zero here because they play no part in the count.
    EXPECT_EQ(profile_from_resources(resources(1, 8 * kGiB, 0, 0, 0, 0, true, cpus)).cpuThreads, threads);
  }
  struct Measured {
    std::uint32_t cpus;
    // Processors' worth of idle time, which may be fractional: 15.9 halves to 7.95 and gives 7
    // threads. A negative measure ends at the floor of two, and 32 idle on 8 processors counts as
    // 8 and gives 4.
    double idle;
    std::uint32_t threads;
  };
  // A busy machine gets two; idle beyond the usable processors (another
  // process's affinity) counts no more than them.
  for (const Measured& m : {Measured{16, 15.9, 7}, {16, 8.0, 4}, {16, 5.99, 2}, {16, 0.0, 2}, {16, -0.5, 2},
                            {8, 32.0, 4}, {32, 31.0, 12}}) {
    SCOPED_TRACE(std::to_string(m.cpus) + " cpus, idle " + std::to_string(m.idle));
    EXPECT_EQ(llama_thread_count(m.cpus, m.idle), m.threads);
  }
  // Compared as text, so the order of the keys, the spelling of the enum values and the number
  // format are all fixed here, not just the values.
  EXPECT_EQ(json::to_compact(profile_from_resources(SystemResources{})),
            R"({"logicalCpuCount":0,"totalMemoryBytes":0,"availableMemoryBytes":0,"dedicatedGpuMemoryBytes":0,)"
            R"("sharedGpuMemoryBytes":0,"gpuBudgetBytes":0,"gpuUsageBytes":0,"gpuAdapterName":"",)"
            R"("gpuMemoryArchitecture":"unknown","gpuMemoryKnown":false,"effectiveGpuMemoryBytes":0,)"
            R"("belowMinimumGpuMemory":false,"warning":"Quorvane could not determine whether the selected GPU uses )"
            R"(discrete or unified memory. Conservative local AI settings will be used.","contextTokens":32768,)"
            R"("cpuThreads":2,"gpuLayers":"auto","parallelSlots":1,"kvCacheType":"q8_0"})");
}

// Listings as llama-server builds print them: the back ends' log lines on
// stderr (which the discovery appends after stdout) are never devices.
TEST(DeviceListing, OnlyTheIndentedLinesAfterTheHeadingAreDevices) {
  using Devices = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    // Both \n and \r\n line ends occur, and a tab indents as well as spaces do. The malformed rows
    // each break one part of the form: no memory note, a space in the selector, an empty selector,
    // an empty name, a total that is no number, no indent.
    std::string text;
    Devices devices;
  } const cases[] = {
      {"loadable CPU back end, no accelerator",
       "Available devices:\n  (none)\n\n"
       "load_backend: loaded RPC backend from /opt/quorvane/llama-runtime/libggml-rpc.so\n"
       "load_backend: loaded CPU backend from /opt/quorvane/llama-runtime/libggml-cpu-haswell.so\n",
       {}},
      {"Vulkan build",
       "Available devices:\n  Vulkan0: NVIDIA GeForce RTX 4070 (12282 MiB, 11500 MiB free)\r\n"
       "  Vulkan1: AMD Radeon Graphics (RADV GFX1103_R1) (16384 MiB, 15000 MiB free)\n\n"
       "ggml_vulkan: Found 2 Vulkan devices:\n"
       "ggml_vulkan: 0 = NVIDIA GeForce RTX 4070 (NVIDIA) | uma: 0 | fp16: 1 | bf16: 0 | warp size: 32 | shared "
       "memory: 49152 | int dot: 1 | matrix cores: NV_coopmat2\n"
       "load_backend: loaded Vulkan backend from /opt/quorvane/llama-runtime/libggml-vulkan.so\n",
       {{"Vulkan0", "NVIDIA GeForce RTX 4070"}, {"Vulkan1", "AMD Radeon Graphics (RADV GFX1103_R1)"}}},
      {"device-shaped lines before the heading",
       "  Vulkan0: Early Line (1 MiB, 1 MiB free)\nAvailable devices:\n  CUDA0: NVIDIA A100 (81050 MiB, 80000 MiB free)\n",
       {{"CUDA0", "NVIDIA A100"}}},
      {"no heading at all (an old or foreign build)", "Vulkan0: NVIDIA GeForce RTX 4070\n", {}},
      {"lines that miss a part of the form",
       "Available devices:\n"
       "  load_backend: loaded CPU backend from /x/libggml-cpu-haswell.so\n"
       "  Vulkan 0: GPU (1 MiB, 1 MiB free)\n"
       "  : GPU (1 MiB, 1 MiB free)\n"
       "  Vulkan0:  (1 MiB, 1 MiB free)\n"
       "  Vulkan0: GPU (many MiB, 1 MiB free)\n"
       "Vulkan0: GPU (1 MiB, 1 MiB free)\n"
       "\tSYCL0: Intel Arc A770 (16225 MiB, 16225 MiB free)\n",
       {{"SYCL0", "Intel Arc A770"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Devices got;
    // Order matters in the comparison: devices must come out in the order they were listed.
    for (const GemmaDevice& d : parse_device_listing(c.text)) got.emplace_back(d.selector, d.adapter_name);
    EXPECT_EQ(got, c.devices);
  }
}

// The listing's memory note is kept: it is the adapter's memory when the
// media core's probe cannot read the device (lavapipe's line as ggml prints it).
TEST(DeviceListing, TheMemoryNoteStandsInForAnUnknownProbe) {
  // A single line is parsed without its heading. The adapter name itself holds parentheses and a
  // comma, so only the last parenthesised group may be taken as the memory note.
  const auto device = parse_device_line("  Vulkan0: llvmpipe (LLVM 15.0.6, 256 bits) (2048 MiB, 1536 MiB free)");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->adapter_name, "llvmpipe (LLVM 15.0.6, 256 bits)");
  EXPECT_EQ(device->total_mib, 2048U);
  EXPECT_EQ(device->free_mib, 1536U);
  // No adapter of that name anywhere: the probe knows nothing of it.
  const GemmaDevice unknown{"Vulkan7", "No Such Adapter 9000", 2048, 1536};
  const LocalLlmHardwareProfile p = profile_for_device(unknown);
  EXPECT_TRUE(p.gpuMemoryKnown);
  EXPECT_EQ(p.dedicatedGpuMemoryBytes, 2048ULL << 20);
  EXPECT_EQ(p.gpuBudgetBytes, 2048ULL << 20);
  // The note gives total and free memory, so usage is the difference: 2048 - 1536 = 512 MiB.
  EXPECT_EQ(p.gpuUsageBytes, 512ULL << 20);
  // Unlike an unclassified adapter from the probe, which gets 0, a device with a note keeps its
  // free memory as usable.
  EXPECT_EQ(p.effectiveGpuMemoryBytes, 1536ULL << 20);
  EXPECT_EQ(p.gpuAdapterName, "No Such Adapter 9000");
  EXPECT_EQ(p.contextTokens, 32768U);  // architecture unknown: the conservative window
  // Without a note it stays unknown.
  EXPECT_FALSE(profile_for_device(GemmaDevice{"Vulkan7", "No Such Adapter 9000"}).gpuMemoryKnown);
}

TEST(PropsContext, FirstNonNegativeWholeNumberOfThreePointers) {
  struct Case {
    const char* body;
    // A candidate that is negative, fractional or a string is passed over and the next one tried:
    // -1 gives way to the outer 8192, and 4096.5 to the training size. Text that is not JSON
    // yields no value instead of an error.
    std::optional<std::uint64_t> tokens;
  } const cases[] = {
      {R"({"default_generation_settings":{"n_ctx":32768,"n_ctx_train":131072},"n_ctx":1})", 32768},
      {R"({"default_generation_settings":{"n_ctx":4096.5,"n_ctx_train":131072}})", 131072},
      {R"({"default_generation_settings":{"n_ctx":-1},"n_ctx":8192})", 8192},
      {R"({"default_generation_settings":{"n_ctx":"4096"}})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(context_tokens_from_props(c.body), c.tokens);
  }
}

TEST(ModelProfiles, FixedRowsAndTheUnknownModel) {
  struct Case {
    // Ids are trimmed and compared without case, but a near miss such as gemma-4-e5b is unknown.
    // The Gemma rows carry a space or tab on purpose: the bare id takes its context from the
    // hardware, which would make 32768 depend on the machine.
    const char* id;
    const char* model;
    std::uint64_t context, margin, image;
  } const cases[] = {
      {" gemma-4-e4b", "gemma-4-e4b", 32768, 1024, 106},
      {"gemma-4-e4b\t", "gemma-4-e4b", 32768, 1024, 106},
      {"QWEN3.6-35B-a3b", "qwen3.6-35b-a3b", 65536, 4096, 512},
      {"gemma-4-e5b", "unknown", 32768, 512, 512},
      {"", "unknown", 32768, 512, 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const LocalLlmModelProfile p = local_llm_model_profile(c.id);
    EXPECT_EQ(p.model_id, c.model);
    EXPECT_EQ(p.context_tokens, c.context);
    EXPECT_EQ(p.safety_margin_tokens, c.margin);
    EXPECT_EQ(p.image_tokens, c.image);
  }
  // Exactly the id, any case: the default adapter's context.
  const LocalLlmModelProfile hardware = local_llm_model_profile("GEMMA-4-E4B");
  EXPECT_EQ(hardware.model_id, "gemma-4-e4b");
  // Computed instead of written out, since the figure varies with the GPU of the machine running
  // the test.
  EXPECT_EQ(hardware.context_tokens, compute_local_llm_profile(std::nullopt).contextTokens);
  EXPECT_EQ(hardware.image_tokens, 106U);
}

// The prompt tokens the shipped llama-server reported for one image of each
// size with the Gemma projector (the tiny one has the real patch and
// pooling); 3840x2160 is past what the tiny model can encode, so its row
// follows the server's pixel limit by hand.
TEST(ModelProfiles, GemmaImageTokensFollowTheProjectorsResize) {
  struct Case {
    std::uint32_t width, height;
    // Each side is rounded to a multiple of 48, the pooled patches are multiplied and 2 is added:
    // 640x360 gives 13 x 8 + 2 = 106, the figure the Gemma profile uses for an image. After
    // scaling, 100x100 gives 9 x 9 + 2 = 83 and 3840x2160 gives 44 x 25 + 2 = 1102. A zero side
    // gives 0, without the extra 2.
    std::uint64_t tokens;
  } const cases[] = {
      {640, 360, 106},    // 624x384: sides rounded to 48, 13x8 pooled patches
      {360, 640, 106},    {480, 360, 82},  {854, 360, 146}, {1280, 720, 407},
      {100, 100, 83},     // below 70 pooled patches: scaled up to 432x432
      {3840, 2160, 1102}, // above 1120: scaled down to 2112x1200
      {0, 360, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(gemma_image_tokens(c.width, c.height), c.tokens);
  }
}

TEST(WhisperArguments, TheServerCommandLine) {
  // Written out in full because the server tests take their expected command line from
  // whisper_server_arguments itself; a wrong option would go unnoticed there.
  const std::vector<std::string> gpu = {"--host", "127.0.0.1", "--port", "8178", "--request-path", "/v1",
                                        "--inference-path", "/audio/transcriptions", "--model", "/m/ggml-base.bin",
                                        "--language", "auto"};
  EXPECT_EQ(whisper_server_arguments("/m/ggml-base.bin", false), gpu);
  auto cpu = gpu;
  // The CPU form differs only by this last option, so everything before it must stay the same for
  // both.
  cpu.emplace_back("--no-gpu");
  EXPECT_EQ(whisper_server_arguments("/m/ggml-base.bin", true), cpu);
}

}  // namespace
}  // namespace qv::app
