// Hardware decoding that fails mid-stream: the job's partial files are
// deleted and its range redone in software. No GPU here, so the core's test
// seam simulates a hardware decoder that fails after two frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core_fixtures.h"
#include "quorvane_core.h"

using namespace qvtest;

namespace {
// Read once by the library at its first hardware attempt.
const bool kSeamSet = setenv("QUORVANE_CORE_TEST_HW_FAIL_AFTER", "2", 1) == 0;
}  // namespace

TEST(HardwareFallback, FailedHardwareRunIsRedoneInSoftware) {
  ASSERT_TRUE(kSeamSet);
  TempDir tmp;
  std::string error_before = qv_last_error();
  fs::path dir = tmp.dir / "frames";
  int count = 0;
  ASSERT_EQ(qv_extract_analysis_frames(fixture(Fixture::long_lowres).c_str(), dir.c_str(), 30.0, 160, 1, nullptr,
                                       nullptr, nullptr, &count),
            0)
      << qv_last_error();
  EXPECT_EQ(count, 11);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(probe(e.path().string(), {"-show_entries", "stream=codec_name"}), "png") << e.path();
  }
  EXPECT_EQ(files, 11u);
  auto texts = log_texts(tmp.log());
  auto count_of = [&](const std::string& prefix) {
    return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  };
  // The worker count follows this machine's processors and memory; take it
  // from the decision line and derive what each job must have done.
  auto decision = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("analysis_frames_parallel: duration_sec=330.0 workers=", 0) == 0;
  });
  ASSERT_NE(decision, texts.end());
  const int workers = std::stoi(decision->substr(decision->find("workers=") + 8));
  ASSERT_GE(workers, 1);
  ASSERT_LE(workers, 5);
  // Twelve targets (0..330 s every 30 s), of which 330 s does not exist. A
  // job that has three or more frames to write fails on its third and is
  // redone in software; a job with fewer keeps its hardware run.
  const int targets = 12;
  const int existing = 11;
  const int chunk = (targets + workers - 1) / workers;
  int jobs = 0;
  int fallbacks = 0;
  for (int first = 0; first < targets; first += chunk) {
    ++jobs;
    int frames = std::max(0, std::min(first + chunk, existing) - first);
    if (frames > 2) ++fallbacks;
  }
  EXPECT_EQ(count_of("analysis_frames_hw_decode: vaapi (test seam)"), 1 + jobs) << "the probe and every job";
  EXPECT_EQ(count_of("analysis_frames_hw_fallback: hardware frame decode failed"), fallbacks);
  EXPECT_EQ(count_of("analysis_frames_complete: frames=11 workers=" + std::to_string(jobs) +
                     " hardware_workers=" + std::to_string(jobs - fallbacks)),
            1);
  EXPECT_GE(fallbacks, 1) << "every split leaves at least one job with three frames";
  EXPECT_EQ(qv_last_error(), error_before) << "the hardware failure never reaches the caller";
}

// The seam's device is never real, so the proxy decoder refuses to open with
// it: exactly one software fall-back line, and the proxy is made all the same.
TEST(HardwareFallback, ProxyDecoderReopensInSoftware) {
  ASSERT_TRUE(kSeamSet);
  TempDir tmp;
  std::string out = tmp.path("proxy.mp4");
  TranscodeOptions options{1, 120, nullptr, 1, nullptr};
  ASSERT_EQ(qv_transcode(fixture(Fixture::video_only_5s).c_str(), out.c_str(), &options, nullptr, nullptr), 0)
      << qv_last_error();
  EXPECT_EQ(probe(out, {"-count_packets", "-show_entries", "stream=width,height,nb_read_packets", "-of", "csv=p=0"}),
            "160,120,5");
  auto texts = log_texts(tmp.log());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "transcode_hw_decode: vaapi (test seam)"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "transcode_hw_decode: fallback to software"), 1);
}
