// The frame images an analysis keeps: served again only while a scope is open
// and the file keeps its size and time; freed with the last scope; bounded.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/frame_memo.h"
#include "local_smart_clip/base/frame_threads.h"
#include "local_smart_clip/base/grey_thumbnail.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

// The address sanitizer gives every thread a signal stack of its own; without
// that, these tests see only the stacks the program installs.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "use_sigaltstack=0";
}

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts other bytes of the same length into `path`; with keep_time the file
// also keeps its modification time, so only its contents tell it apart.
void rewrite(const fs::path& path, const std::string& bytes, bool keep_time) {
  const auto written = fs::last_write_time(path);
  write_bytes(path, bytes);
  if (keep_time) fs::last_write_time(path, written);
}

std::string url_of(const fs::path& path) {
  auto url = frame_data_url({0.0, path});
  return url ? *url : "error: " + url.error();
}

std::string url_for_bytes(const fs::path& scratch, const std::string& bytes) {
  const fs::path file = scratch / "reference.jpg";
  write_bytes(file, bytes);
  return url_of(file);
}

TEST(FrameMemo, ServesKeptImagesOnlyWhileAScopeIsOpenAndTheFileIsUnchanged) {
  test::ScratchDir dir("frame-memo");
  // BMP files of one size: a black and a white frame have the same length.
  const fs::path black = dir.path() / "black.bmp";
  const fs::path white = dir.path() / "white.bmp";
  for (const auto& [colour, file] : {std::pair{"black", black}, std::pair{"white", white}}) {
    auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                std::string("color=") + colour + ":s=64x36", "-frames:v", "1",
                                                file.string()}});
    ASSERT_TRUE(made && made->status.success());
  }
  const std::string black_bytes = read_bytes(black);
  const std::string white_bytes = read_bytes(white);
  ASSERT_EQ(black_bytes.size(), white_bytes.size());
  const auto black_thumbnail = grey_thumbnail(black);
  const auto white_thumbnail = grey_thumbnail(white);
  ASSERT_TRUE(black_thumbnail && white_thumbnail);
  ASSERT_NE(*black_thumbnail, *white_thumbnail);
  const fs::path sent = dir.path() / "sent.jpg";  // sent as its own bytes
  const std::string first_url = url_for_bytes(dir.path(), "aaaa");
  const std::string second_url = url_for_bytes(dir.path(), "bbbb");

  struct Case {
    const char* name;
    bool scope_open;
    bool keep_time;
    bool kept;  // the first image is served after the rewrite
  };
  const Case cases[] = {
      {"scope open, same size and time: kept", true, true, true},
      {"scope open, new time: made again", true, false, false},
      {"no scope: always made", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path frame = dir.path() / "frame.bmp";
    write_bytes(frame, black_bytes);
    write_bytes(sent, "aaaa");
    std::optional<FrameMemoScope> scope;
    if (c.scope_open) scope.emplace();
    EXPECT_EQ(grey_thumbnail(frame), black_thumbnail);
    EXPECT_EQ(url_of(sent), first_url);
    if (!c.keep_time) fs::last_write_time(frame, fs::last_write_time(frame) - std::chrono::seconds(5));
    if (!c.keep_time) fs::last_write_time(sent, fs::last_write_time(sent) - std::chrono::seconds(5));
    rewrite(frame, white_bytes, c.keep_time);
    rewrite(sent, "bbbb", c.keep_time);
    // The look-ups that never make one agree.
    EXPECT_EQ(kept_thumbnail(frame), c.kept ? black_thumbnail : std::nullopt);
    EXPECT_EQ(kept_data_url(sent), c.kept ? std::optional(first_url) : std::nullopt);
    EXPECT_EQ(grey_thumbnail(frame), c.kept ? black_thumbnail : white_thumbnail);
    EXPECT_EQ(url_of(sent), c.kept ? first_url : second_url);
  }

  // Closing the last scope forgets everything; nested scopes keep it until then.
  write_bytes(sent, "aaaa");
  {
    FrameMemoScope outer;
    {
      FrameMemoScope inner;
      EXPECT_EQ(url_of(sent), first_url);
    }
    rewrite(sent, "bbbb", true);
    EXPECT_EQ(url_of(sent), first_url);
  }
  FrameMemoScope again;
  EXPECT_EQ(url_of(sent), second_url);

  // A failure is not kept: the file that appears later is read.
  const fs::path late = dir.path() / "late.jpg";
  EXPECT_EQ(url_of(late), "error: No such file or directory (os error 2)");
  EXPECT_FALSE(grey_thumbnail(dir.path() / "late.bmp"));
  write_bytes(late, "aaaa");
  fs::copy_file(black, dir.path() / "late.bmp");
  EXPECT_EQ(url_of(late), first_url);
  EXPECT_EQ(grey_thumbnail(dir.path() / "late.bmp"), black_thumbnail);
}

TEST(FrameMemo, AWarmUpKeepsEveryFramesThumbnailForALaterPass) {
  test::ScratchDir dir("frame-memo-warm");
  auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc2=s=64x36:r=1", "-frames:v", "6",
                                              (dir.path() / "f%d.bmp").string()}});
  ASSERT_TRUE(made && made->status.success());
  std::vector<AnalysisFrame> frames;
  for (int i = 1; i <= 6; ++i) {
    frames.push_back({static_cast<double>(i), dir.path() / ("f" + std::to_string(i) + ".bmp")});
  }
  const auto all_kept = [&] {
    return std::ranges::all_of(frames, [](const AnalysisFrame& f) { return kept_thumbnail(f.path).has_value(); });
  };
  FrameMemoScope scope;
  {
    const ThumbnailWarmUp warm_up(frames);
    for (int tries = 0; tries < 500 && !all_kept(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(all_kept());
  for (const auto& f : frames) EXPECT_EQ(kept_thumbnail(f.path), grey_thumbnail(f.path));
}

TEST(FrameMemo, DropsTheLeastRecentlyUsedImagesBeyondItsBound) {
  test::ScratchDir dir("frame-memo-bound");
  // Data URLs of 12 MiB: five fit under the bound, a sixth pushes one out.
  constexpr std::size_t kFileBytes = 9U << 20;
  static_assert(5 * (kFileBytes / 3 * 4) < kDataUrlMemoBytes && 6 * (kFileBytes / 3 * 4) > kDataUrlMemoBytes);
  FrameMemoScope scope;
  std::vector<fs::path> files;
  std::vector<std::string> urls;
  for (char c = 'a'; c < 'a' + 6; ++c) {
    files.push_back(dir.path() / (std::string(1, c) + ".jpg"));
    write_bytes(files.back(), std::string(kFileBytes, c));
  }
  for (std::size_t i = 0; i < 5; ++i) urls.push_back(url_of(files[i]));
  EXPECT_EQ(url_of(files[0]), urls[0]);  // a is now the most recently used; b the least
  urls.push_back(url_of(files[5]));      // pushes b out
  for (std::size_t i = 0; i < files.size(); ++i) rewrite(files[i], std::string(kFileBytes, 'z'), true);
  // The kept ones first: making b again would push out another.
  for (std::size_t i : {0, 2, 3, 4, 5}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(url_of(files[i]) == urls[i]);
  }
  EXPECT_TRUE(url_of(files[1]) == url_for_bytes(dir.path(), std::string(kFileBytes, 'z')));
}

TEST(FrameThreads, CallsEveryIndexOnceAndPassesTheFirstExceptionOn) {
  for (const auto& [count, threads] : {std::pair<std::size_t, unsigned>{0, 0}, {1, 0}, {100, 1}, {100, 3}, {1000, 0}}) {
    SCOPED_TRACE(std::to_string(count) + " on " + std::to_string(threads));
    std::vector<std::atomic<int>> calls(count);
    for_each_frame_index(count, threads, [&](std::size_t i) { ++calls[i]; });
    for (const auto& n : calls) EXPECT_EQ(n.load(), 1);
  }
  // The helpers have a signal stack of their own, so a crash on one is reported.
  const auto caller = std::this_thread::get_id();
  std::atomic<int> on_helpers{0}, without_stack{0};
  for_each_frame_index(64, 4, [&](std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::this_thread::get_id() == caller) return;
    ++on_helpers;
    stack_t s{};
    if (::sigaltstack(nullptr, &s) != 0 || (s.ss_flags & SS_DISABLE) != 0) ++without_stack;
  });
  EXPECT_GT(on_helpers.load(), 0);
  EXPECT_EQ(without_stack.load(), 0);
  EXPECT_THROW(for_each_frame_index(50, 4,
                                    [](std::size_t i) {
                                      if (i == 7) throw std::runtime_error("frame 7");
                                    }),
               std::runtime_error);
}

TEST(FrameThreads, LeavesTheTakenIndicesToTheCallerAndStartsNoThreadWhenAllAre) {
  const auto caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> calls(40);
  std::atomic<int> elsewhere{0};
  for_each_untaken_frame_index(
      calls.size(), 4, [](std::size_t i) { return i % 3 != 0; },
      [&](std::size_t i) {
        ++calls[i];
        if (std::this_thread::get_id() != caller) ++elsewhere;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), i % 3 == 0 ? 1 : 0) << i;
  EXPECT_GT(elsewhere.load(), 0);

  std::atomic<int> worked{0};
  std::vector<std::thread::id> askers;
  for_each_untaken_frame_index(
      10, 4,
      [&](std::size_t) {
        askers.push_back(std::this_thread::get_id());
        return true;
      },
      [&](std::size_t) { ++worked; });
  EXPECT_EQ(worked.load(), 0);
  EXPECT_EQ(askers, std::vector<std::thread::id>(10, caller));
}

}  // namespace
}  // namespace qv::smart_clip
