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
  EXPECT_GE(count_of("analysis_frames_hw_fallback: hardware frame decode failed"), 1);
  EXPECT_EQ(count_of("analysis_frames_hw_decode: vaapi (test seam)"), 5) << "the probe and four jobs";
  auto complete = std::find_if(texts.begin(), texts.end(),
                               [](const std::string& t) { return t.rfind("analysis_frames_complete:", 0) == 0; });
  ASSERT_NE(complete, texts.end());
  // Jobs of three targets fail on their third frame; the last job has only two
  // frames to write (330 s does not exist), so it keeps its hardware run.
  EXPECT_EQ(*complete, "analysis_frames_complete: frames=11 workers=4 hardware_workers=1");
  EXPECT_EQ(count_of("analysis_frames_hw_fallback:"), 3);
  EXPECT_STREQ(qv_last_error(), "") << "the hardware failure never reaches the caller";
}
