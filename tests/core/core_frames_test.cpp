// Analysis frames: names and counts, sizes, the parallel split of long
// videos, progress, cancellation and argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core_fixtures.h"
#include "quorvane_core.h"

using namespace qvtest;

namespace {

std::vector<std::string> png_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool has_line_starting(const fs::path& log, const std::string& prefix) {
  auto texts = log_texts(log);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

struct ProgressLog {
  std::mutex lock;
  std::vector<std::pair<double, std::string>> calls;
  int cancel_at_call = -1;
  int* cancel = nullptr;
};

void on_progress(double fraction, const char* stage, void* user) {
  auto* p = static_cast<ProgressLog*>(user);
  std::lock_guard<std::mutex> hold(p->lock);
  p->calls.emplace_back(fraction, stage);
  if (p->cancel != nullptr && static_cast<int>(p->calls.size()) == p->cancel_at_call) *p->cancel = 1;
}

}  // namespace

TEST(AnalysisFrames, TenSecondsAtOneSecondGivesTenNamedFrames) {
  TempDir tmp;
  fs::path dir = tmp.dir / "frames";
  int count = -1;
  ProgressLog progress;
  ASSERT_EQ(qv_extract_analysis_frames(fixture(Fixture::av_10s).c_str(), dir.c_str(), 1.0, 160, 0, nullptr,
                                       on_progress, &progress, &count),
            0)
      << qv_last_error();
  EXPECT_EQ(count, 10);
  auto names = png_names(dir);
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "frame-000000000000ms.png");
  EXPECT_EQ(names[3], "frame-000000003000ms.png");
  EXPECT_EQ(names.back(), "frame-000000009000ms.png");
  EXPECT_EQ(probe((dir / names[0]).string(), {"-show_entries", "stream=codec_name,width,height,pix_fmt"}),
            "png\n212\n160\nrgb24");
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(1.0, std::string("analysis frames extracted")));
  for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
    EXPECT_LE(progress.calls[i].first, 0.99);
    EXPECT_EQ(progress.calls[i].second, "extracting analysis frames");
  }
  EXPECT_FALSE(has_line_starting(tmp.log(), "analysis_frames_parallel:")) << "short videos use one job";
  EXPECT_TRUE(has_line_starting(tmp.log(), "analysis_frames_complete: frames=10 workers=1 hardware_workers=0"));
}

// Each target must take the first frame at or after its time, also where
// B-frames are reordered or skipped, and where the pictures between a target
// and the next key frame are left undecoded: the key frames here fall on a
// target (frame 25) and just after one (frame 26, with frame 25 a B-frame
// shown before it that refers back past it, so that run must be decoded).
TEST(AnalysisFrames, EachTargetTakesTheFirstFrameAtItsTime) {
  struct Case {
    const char* name;
    Fixture video;
    bool skips;  // a run before a key frame is left undecoded
  } cases[] = {{"closed key-frame intervals", Fixture::luma_ramp, true},
               {"open key-frame intervals", Fixture::luma_ramp_open_gop, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::path dir = tmp.dir / "ramp";
    int count = 0;
    ASSERT_EQ(qv_extract_analysis_frames(fixture(c.video).c_str(), dir.c_str(), 0.2, 160, 0, nullptr, nullptr,
                                         nullptr, &count),
              0)
        << qv_last_error();
    ASSERT_EQ(count, 13);
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE(k);
      std::string file = (dir / ("frame-" + std::string(12 - std::to_string(200 * k).size(), '0') +
                                 std::to_string(200 * k) + "ms.png")).string();
      EXPECT_EQ(ramp_frame(file), 5 * k);
    }
    if (c.skips) {
      EXPECT_TRUE(has_line_starting(tmp.log(), "analysis_frames_complete: frames=13 workers=1 hardware_workers=0 "
                                               "skipped_packets="));
      EXPECT_FALSE(has_line_starting(tmp.log(), "analysis_frames_complete: frames=13 workers=1 hardware_workers=0 "
                                                "skipped_packets=0"));
    }
  }
}

TEST(AnalysisFrames, HeightRules) {
  TempDir tmp;
  struct Case {
    const char* name;
    int height;
    const char* size;
  } cases[] = {
      {"1080p at 360", 360, "640\n360"},
      {"100 raised to 160", 100, "284\n160"},
      {"5000 lowered to 1920", 5000, "3412\n1920"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = tmp.dir / c.name;
    int count = 0;
    ASSERT_EQ(qv_extract_analysis_frames(fixture(Fixture::hd_1080p).c_str(), dir.c_str(), 1.0, c.height, 0, nullptr,
                                         nullptr, nullptr, &count),
              0)
        << qv_last_error();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(probe((dir / "frame-000000000000ms.png").string(), {"-show_entries", "stream=width,height"}), c.size);
  }
}

TEST(AnalysisFrames, ArgumentChecks) {
  TempDir tmp;
  std::string in = fixture(Fixture::av_10s);
  std::string dir = tmp.path("f");
  int count = 7;
  struct Case {
    const char* name;
    std::string input;
    double interval;
    int* count;
    int status;
    const char* last_error;
  } cases[] = {
      {"null count", in, 1, nullptr, -1, "extract_analysis_frames: missing paths or output count"},
      {"zero interval", in, 0, &count, -2, "extract_analysis_frames: invalid frame interval"},
      {"negative interval", in, -1, &count, -2, "extract_analysis_frames: invalid frame interval"},
      {"NaN interval", in, std::nan(""), &count, -2, "extract_analysis_frames: invalid frame interval"},
      {"missing input", tmp.path("none.mp4"), 1, &count, -3, "extract_analysis_frames: input not found"},
      {"no video", fixture(Fixture::subtitles_only), 1, &count, -5, "extract_analysis_frames: input has no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    count = 7;
    EXPECT_EQ(qv_extract_analysis_frames(c.input.c_str(), dir.c_str(), c.interval, 360, 0, nullptr, nullptr, nullptr,
                                         c.count),
              c.status);
    EXPECT_STREQ(qv_last_error(), c.last_error);
    if (c.count != nullptr) {
      EXPECT_EQ(count, 0);
    }
  }
  // A file where the output folder should be.
  EXPECT_EQ(qv_extract_analysis_frames(in.c_str(), (tmp.log().string() + "/sub").c_str(), 1, 360, 0, nullptr, nullptr,
                                       nullptr, &count),
            -9);
}

TEST(AnalysisFrames, LongVideoIsSplitOverWorkersWithEveryFrameOnce) {
  TempDir tmp;
  fs::path dir = tmp.dir / "long";
  int count = 0;
  ProgressLog progress;
  ASSERT_EQ(qv_extract_analysis_frames(fixture(Fixture::long_lowres).c_str(), dir.c_str(), 10.0, 160, 1, nullptr,
                                       on_progress, &progress, &count),
            0)
      << qv_last_error();
  // 330 s at 10 s: targets 0..330 s; the frame at exactly 330 s does not exist.
  EXPECT_EQ(count, 33);
  auto names = png_names(dir);
  ASSERT_EQ(names.size(), 33u);
  EXPECT_EQ(names.back(), "frame-000000320000ms.png");
  EXPECT_TRUE(has_line_starting(tmp.log(), "analysis_frames_parallel: duration_sec=330.0 workers="));
  EXPECT_TRUE(has_line_starting(tmp.log(), "analysis_frames_complete: frames=33 workers="));
  for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
}

// A container may claim far more than its stream holds: a 1 s Matroska file
// whose Duration element says 10 hours is sampled over the frames it has,
// though the jobs planned for the promised hours find none.
TEST(AnalysisFrames, ContainerThatClaimsTenHoursGivesTheFramesItHas) {
  TempDir tmp;
  const std::string honest = tmp.path("honest.mkv");
  ASSERT_EQ(run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                 "testsrc2=size=160x90:rate=30:duration=1", "-c:v", "libx264", "-g", "30", honest}),
            0);
  // The segment's Duration (ID 0x4489, an 8-byte float in milliseconds).
  std::string bytes = read_file(honest);
  const std::size_t at = bytes.find("\x44\x89\x88");
  ASSERT_NE(at, std::string::npos);
  const double claimed_ms = 36000.0 * 1000.0;
  uint64_t bits = 0;
  std::memcpy(&bits, &claimed_ms, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[at + 3 + i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
  const std::string liar = tmp.path("liar.mkv");
  qv::test::write_file(liar, bytes);
  ASSERT_EQ(probe(liar, {"-show_entries", "format=duration"}), "36000.000000");

  fs::path dir = tmp.dir / "frames";
  int count = 0;
  ASSERT_EQ(qv_extract_analysis_frames(liar.c_str(), dir.c_str(), 0.25, 90, 0, nullptr, nullptr, nullptr, &count), 0)
      << qv_last_error();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(png_names(dir), (std::vector<std::string>{"frame-000000000000ms.png", "frame-000000000250ms.png",
                                                      "frame-000000000500ms.png", "frame-000000000750ms.png"}));
}

// Each frame's grey thumbnail and JPEG go to their own folder, the frames
// folder keeping its PNGs only, in one job and split over workers alike.
TEST(AnalysisFrames, DerivedImagesBesideEveryFrameInTheirOwnFolder) {
  TempDir tmp;
  struct Case {
    const char* name;
    Fixture video;
    double interval;
    int frames;
  } cases[] = {{"one job", Fixture::av_10s, 1.0, 10}, {"split", Fixture::long_lowres, 10.0, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp.dir / c.name;
    const fs::path derived = dir / "derived";
    int count = 0;
    ASSERT_EQ(qv_extract_analysis_frames_with_derived(fixture(c.video).c_str(), dir.c_str(), c.interval, 160, 0,
                                                         nullptr, nullptr, nullptr, derived.c_str(), &count),
              0)
        << qv_last_error();
    EXPECT_EQ(count, c.frames);
    std::vector<std::string> pngs = png_names(dir);
    pngs.erase(std::remove(pngs.begin(), pngs.end(), "derived"), pngs.end());
    const std::vector<std::string> images = png_names(derived);
    ASSERT_EQ(pngs.size(), static_cast<size_t>(c.frames));
    ASSERT_EQ(images.size(), 2 * pngs.size());
    for (size_t i = 0; i < pngs.size(); ++i) {
      const std::string stem = pngs[i].substr(0, pngs[i].size() - 4);
      EXPECT_EQ(images[2 * i], stem + ".grey");
      EXPECT_EQ(fs::file_size(derived / images[2 * i]), 1024u);
      EXPECT_EQ(images[2 * i + 1], stem + ".jpg");
      EXPECT_EQ(probe((derived / images[2 * i + 1]).string(), {"-show_entries", "stream=codec_name,width,height"}),
                "mjpeg\n" + probe((dir / pngs[i]).string(), {"-show_entries", "stream=width,height"}));
    }
  }
  int count = -1;
  EXPECT_EQ(qv_extract_analysis_frames_with_derived(fixture(Fixture::av_10s).c_str(), (tmp.dir / "x").c_str(), 1,
                                                       160, 0, nullptr, nullptr, nullptr, nullptr, &count),
            -1);
  EXPECT_EQ(count, 0);
}

TEST(AnalysisFrames, CancelReturnsMinus203WithCountZero) {
  TempDir tmp;
  int count = 5;
  int cancel = 1;
  // Whatever an earlier test of this process left there must stay.
  std::string before = qv_last_error();
  EXPECT_EQ(qv_extract_analysis_frames(fixture(Fixture::av_10s).c_str(), tmp.path("c").c_str(), 1.0, 160, 0, &cancel,
                                       nullptr, nullptr, &count),
            -203);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(qv_last_error(), before) << "a cancel records no failure";

  // Cancelled from the progress callback while the workers run.
  ProgressLog progress;
  cancel = 0;
  progress.cancel = &cancel;
  progress.cancel_at_call = 1;
  EXPECT_EQ(qv_extract_analysis_frames(fixture(Fixture::long_lowres).c_str(), tmp.path("c2").c_str(), 1.0, 160, 0,
                                       &cancel, on_progress, &progress, &count),
            -203);
  EXPECT_EQ(count, 0);
}

// A raw elementary stream carries no timestamps and no duration: frame times
// come from counting at the stream's rate, and the one job starts at the
// beginning without seeking.
TEST(AnalysisFrames, RawElementaryStreamGivesOneFramePerInterval) {
  TempDir tmp;
  struct Case {
    double interval;
    int frames;
    const char* last;
  } cases[] = {{1.0, 3, "frame-000000002000ms.png"}, {0.5, 6, "frame-000000002500ms.png"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    fs::path dir = tmp.dir / ("raw" + std::to_string(c.frames));
    int count = 0;
    ASSERT_EQ(qv_extract_analysis_frames(fixture(Fixture::raw_h264).c_str(), dir.c_str(), c.interval, 160, 0, nullptr,
                                         nullptr, nullptr, &count),
              0)
        << qv_last_error();
    EXPECT_EQ(count, c.frames);
    auto names = png_names(dir);
    ASSERT_EQ(names.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(names.back(), c.last);
  }
  EXPECT_TRUE(has_line_starting(tmp.log(), "analysis_frames_complete: frames=6 workers=1"));
}
