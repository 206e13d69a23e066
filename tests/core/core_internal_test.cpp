// Internal pieces of the media core that no export shows directly, linked
// from the library's own objects.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "resource_probe.h"
#include "sys.h"

using qvcore::AdapterProbe;
using qvcore::VulkanDeviceMemory;

namespace {

// Feeds hand-made values to the core's internal functions and compares the results with tables of
// expected ones, so adapter memory, processor counts and frame totals do not depend on the
// machine. The path runs from choosing adapter memory, through output size, worker count and frame
// ranges, to the checkpoint that records progress; URL helpers and signal stacks follow. The
// checkpoint test writes real files, in a folder of its own that it removes at the end.
constexpr uint64_t kMiB = 1ULL << 20;

// Heap values are given as size, device-local flag, budget and usage, in that order. The device
// gets a render node; a test that wants none clears the flag afterwards.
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
  // Its numbers 226:129 are the ones searched for, so the cleared flag alone must keep it from
  // matching.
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
    // In the first case the local heaps give 5000 + 200 = 5200 MiB of budget and 1200 + 50 = 1250
    // MiB of usage; the host heap's 16000 and 300 stay out.
    AdapterProbe probe = qvcore::device_memory_of(c.devices, 226, c.minor);
    EXPECT_EQ(probe.memory_known, c.known);
    EXPECT_EQ(probe.budget_bytes, c.budget);
    EXPECT_EQ(probe.usage_bytes, c.usage);
    // Size and name stay empty even on a match: this lookup supplies budget and usage only.
    EXPECT_EQ(probe.dedicated_bytes, 0u);
    EXPECT_TRUE(probe.name.empty());
  }
  EXPECT_FALSE(qvcore::query_device_gpu_memory("").memory_known);
  EXPECT_FALSE(qvcore::query_device_gpu_memory("/dev/null").memory_known) << "not a render node of any device";
}

// ---- proxy transcoding pieces ----------------------------------------------

#include <filesystem>
#include <fstream>

#include "http.h"
#include "proxy_pipeline.h"
#include "transcode.h"
#include "transcode_checkpoint.h"

namespace {
constexpr uint64_t kGiB = 1ULL << 30;
}

// The shorter side becomes the requested one and the other follows in proportion, as an even
// number: 1920 * 480 / 1080 = 853.3 gives 854. Smaller sources are enlarged, 320x240 to 640x480. A
// size with a zero side passes through unchanged. A square counts as landscape, yet 0x0 as
// portrait.
TEST(ProxySize, ShortSideRule) {
  struct Case {
    int w, h, s;
    int ow, oh;
    bool portrait;
  } cases[] = {
      {1920, 1080, 480, 854, 480, false}, {1080, 1920, 480, 480, 854, true}, {1000, 1000, 480, 480, 480, false},
      {0, 0, 480, 0, 0, true},            {640, 0, 480, 640, 0, false},      {320, 240, 480, 640, 480, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    qvcore::ProxySize size = qvcore::proxy_output_size(c.w, c.h, c.s);
    EXPECT_EQ(size.width, c.ow);
    EXPECT_EQ(size.height, c.oh);
    EXPECT_EQ(size.portrait, c.portrait);
  }
}

TEST(TranscodeResources, DecisionFromProcessorsMemoryAndAdapter) {
  // A total of 0 stands for memory that could not be read.
  auto memory = [](uint32_t cpus, uint64_t total, uint64_t available) {
    return qvcore::SystemMemoryProbe{cpus, total, available, total != 0};
  };
  qvcore::AdapterProbe tight;
  tight.budget_bytes = 1 * kGiB;
  tight.usage_bytes = 1 * kGiB - 100 * kMiB;
  tight.memory_known = true;
  // Same 1 GiB budget with nothing used, so the guard must stay off; the tight adapter has 100 MiB
  // left.
  qvcore::AdapterProbe roomy = tight;
  roomy.usage_bytes = 0;
  struct Case {
    const char* name;
    qvcore::SystemMemoryProbe mem;
    bool hw;
    qvcore::AdapterProbe adapter;
    int segments, cpu_limit, memory_limit;
    uint64_t reserve_mb, budget_mb;
    bool guard;
  } cases[] = {
      {"16 processors, 32 GiB, 20 free", memory(16, 32 * kGiB, 20 * kGiB), false, {}, 5, 5, 5, 6553, 256, false},
      {"4 processors", memory(4, 32 * kGiB, 20 * kGiB), false, {}, 1, 1, 5, 6553, 256, false},
      {"memory unknown", memory(16, 0, 0), false, {}, 1, 5, 1, 0, 256, false},
      {"small machine keeps 1 GiB", memory(8, 4 * kGiB, 2 * kGiB), false, {}, 3, 3, 4, 1024, 256, false},
      {"no processor count", memory(0, 32 * kGiB, 20 * kGiB), false, {}, 1, 1, 5, 6553, 256, false},
      {"hardware with little adapter memory", memory(16, 32 * kGiB, 20 * kGiB), true, tight, 1, 5, 5, 6553, 384, true},
      {"hardware with room", memory(16, 32 * kGiB, 20 * kGiB), true, roomy, 5, 5, 5, 6553, 384, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The segment count is the smaller of the two limits, or 1 when the adapter guard is on. On
    // the small machine a fifth of 4 GiB is 819 MiB, raised to a reserve of 1024; the remaining
    // 1024 MiB of the 2 GiB available, at 256 per worker, allow 4, and the processor limit of 3
    // wins. Unknown memory allows one worker.
    auto d = qvcore::decide_transcode_resources(1920, 1080, c.hw, c.hw, c.adapter, c.mem);
    EXPECT_EQ(d.segments, c.segments);
    EXPECT_EQ(d.cpu_limit, c.cpu_limit);
    EXPECT_EQ(d.memory_limit, c.memory_limit);
    EXPECT_EQ(d.reserve >> 20, c.reserve_mb);
    EXPECT_EQ(d.worker_budget >> 20, c.budget_mb);
    EXPECT_EQ(d.gpu_guard, c.guard);
  }
}

TEST(TranscodeSegments, FrameRangesRatesAndJoinTimeLimits) {
  auto ranges = [](int64_t frames, int segments) {
    std::vector<int64_t> out;
    // One boundary more than there are segments: segment i runs from entry i up to, not including,
    // entry i + 1, and the last entry is the frame total.
    for (int i = 0; i <= segments; ++i) out.push_back(qvcore::segment_first_frame(frames, segments, i));
    return out;
  };
  EXPECT_EQ(ranges(600, 5), (std::vector<int64_t>{0, 120, 240, 360, 480, 600}));
  EXPECT_EQ(ranges(302, 2), (std::vector<int64_t>{0, 151, 302}));
  EXPECT_EQ(qvcore::whole_rate(2.4, true), 2);
  // Rounding alone would give 0 frames per second; the rate is kept at 1 or more.
  EXPECT_EQ(qvcore::whole_rate(0.3, true), 1);
  EXPECT_EQ(qvcore::whole_rate(29.97, false), 30);
  for (auto [duration, limit] : {std::pair{600.0, 180}, {2000.0, 500}, {7200.0, 1800}, {0.0, 180}}) {
    SCOPED_TRACE(duration);
    // The rows fit a quarter of the duration with a floor of 180 s: 2000 s gives 500, while 600 s
    // would give 150 and is raised.
    EXPECT_EQ(qvcore::mux_time_limit_seconds(duration), limit);
  }
}

TEST(TranscodeCheckpointFile, IdentityReadWriteAndMatch) {
  EXPECT_EQ(qvcore::checkpoint_identity_text("a.mp4", "b.mp4", 1, 480, 1000), "a.mp4|b.mp4|1.000000|480|1000");
  EXPECT_EQ(qvcore::checkpoint_identity_text("a", "b", 29.97, 480, 1), "a|b|29.970000|480|1");
  std::string path = qvcore::checkpoint_path("/t/", "a.mp4", "b.mp4", 1, 480, 1000);
  // The separator is added even after a trailing slash, hence two.
  EXPECT_EQ(path.substr(0, 4), "/t//");
  EXPECT_EQ(path.size(), 4 + 64 + std::string(".transcode.json").size());

  auto dir = std::filesystem::temp_directory_path() / ("qv-cp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = (dir / "x.transcode.json").string();
  qvcore::TranscodeCheckpoint cp{"in \xC3\xA9.mp4", "out.mp4", 1000, 1.0, 480, 12.5, 17.0, 17, false, false};
  ASSERT_TRUE(qvcore::write_checkpoint(file, cp));
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared byte for byte: keys in alphabetical order, whole doubles with their .0, the accented
  // letter as raw UTF-8, and no newline at the end.
  EXPECT_EQ(text,
            "{\n  \"audio_copied\": false,\n  \"completed\": false,\n  \"duration_sec\": 12.5,\n  \"fps\": 1.0,\n"
            "  \"input_path\": \"in \xC3\xA9.mp4\",\n  \"next_time_sec\": 17.0,\n  \"output_index\": 17,\n"
            "  \"output_path\": \"out.mp4\",\n  \"short_side\": 480,\n  \"source_size\": 1000\n}");
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  // Fields left out keep their defaults, which is why rows without short_side can still match 480.
  // The matches column counts only where reads is true.
  struct Case {
    const char* name;
    const char* content;
    bool reads;
    double fps;
    bool matches;
  } cases[] = {
      {"stored 1.0005 matches 1.0", R"({"input_path":"a","output_path":"b","source_size":5,"fps":1.0005})", true, 1.0, true},
      {"stored 1.001 does not", R"({"input_path":"a","output_path":"b","source_size":5,"fps":1.001})", true, 1.0, false},
      {"completed never matches", R"({"input_path":"a","output_path":"b","source_size":5,"completed":true})", true, 1.0, false},
      {"only paths: size 0 never matches", R"({"input_path":"a","output_path":"b"})", true, 1.0, false},
      {"an array", R"([1,2])", false, 1.0, false},
      {"not JSON", "{", false, 1.0, false},
      {"wrong type", R"({"input_path":"a","output_index":"7"})", false, 1.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the content is on file before
    // it is read.
    std::ofstream(file, std::ios::trunc) << c.content;
    qvcore::TranscodeCheckpoint read;
    EXPECT_EQ(qvcore::read_checkpoint(file, read), c.reads);
    if (c.reads) {
      EXPECT_EQ(qvcore::checkpoint_matches(read, "a", "b", c.fps, 480, 5), c.matches);
    }
  }
  qvcore::remove_checkpoint(file);
  EXPECT_FALSE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

TEST(CoreHttp, JoinEscapeAndHeaderChecks) {
  // A doubled slash is reduced to one, but a lacking slash is not added: B and api give Bapi.
  struct Case {
    const char* base;
    const char* path;
    const char* joined;
  } joins[] = {{"B", "/api/uploads", "B/api/uploads"}, {"B/", "/api/uploads", "B/api/uploads"},
               {"B/", "api", "B/api"},                 {"B", "api", "Bapi"},
               {"", "/p", "/p"},                       {"B", "", "B"}};
  for (const Case& c : joins) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(qvcore::join_url(c.base, c.path), c.joined);
  }
  EXPECT_EQ(qvcore::escape_path_segment("up-1_A.b~"), "up-1_A.b~");
  EXPECT_EQ(qvcore::escape_path_segment("a/b?c#d e%"), "a%2Fb%3Fc%23d%20e%25");
  // Dots pass inside a name, but a segment of just two would mean the parent folder.
  EXPECT_EQ(qvcore::escape_path_segment(".."), "%2E%2E");
  EXPECT_TRUE(qvcore::is_http_url("HTTPS://x"));
  EXPECT_FALSE(qvcore::is_http_url("file:///etc/passwd"));
  // The length is given because a plain literal would end at the zero byte and leave only "a".
  EXPECT_FALSE(qvcore::safe_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(qvcore::safe_header_value("a\nb"));
  EXPECT_TRUE(qvcore::safe_header_value("token-1"));
}

// The address sanitizer gives every thread a signal stack of its own; without
// that, these tests see only the stacks the program installs.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "use_sigaltstack=0";
}

// A worker thread of the core gets its own alternate signal stack once and
// keeps it; a new thread starts without one.
TEST(CoreThreads, SignalStackOncePerThread) {
  const auto current = [] {
    stack_t s{};
    ::sigaltstack(nullptr, &s);
    return s;
  };
  std::thread([&] {
    EXPECT_NE(current().ss_flags & SS_DISABLE, 0);
    qvcore::sys::install_thread_signal_stack();
    const stack_t first = current();
    EXPECT_EQ(first.ss_flags & SS_DISABLE, 0);
    EXPECT_GE(first.ss_size, static_cast<size_t>(MINSIGSTKSZ));
    qvcore::sys::install_thread_signal_stack();
    // The same address shows that the second call kept the first stack instead of installing
    // another.
    EXPECT_EQ(current().ss_sp, first.ss_sp);
  }).join();
}
