// Proxy transcoding on fixture videos, checked with ffprobe: size, rate and
// streams of the proxy, both frame loops, the parallel segment path with its
// out-of-memory retry and fall-back, the checkpoint of a run killed midway,
// and the failure texts.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core_fixtures.h"
#include "quorvane/platform/process.h"
#include "quorvane_core.h"

using namespace qvtest;

namespace {

// Lives in this file's unnamed namespace, so it does not clash with a type of the same name in
// another test file linked into the same program.
struct Progress {
  std::vector<std::pair<double, std::string>> calls;
};

void on_progress(double fraction, const char* stage, void* user) {
  static_cast<Progress*>(user)->calls.emplace_back(fraction, stage);
}

// "codec,width,height,rate,frames" of the video and the audio codec (or "").
struct ProxyFacts {
  std::string video;
  std::string audio;
};

// Counting packets reads the file without decoding it; H.264 in MP4 has one packet per frame, so
// the last field is the frame count. "h264,640,480,1/1,10" is ten frames of 640x480 at one per
// second. A second video stream would add a line and fail the comparison.
ProxyFacts facts(const std::string& file) {
  ProxyFacts f;
  f.video = probe(file, {"-select_streams", "v", "-count_packets", "-show_entries",
                         "stream=codec_name,width,height,r_frame_rate,nb_read_packets", "-of", "csv=p=0"});
  f.audio = probe(file, {"-select_streams", "a", "-show_entries", "stream=codec_name", "-of", "csv=p=0"});
  return f;
}

// Searches the whole log, so after several runs in one test a match may come from any of them.
bool logged(const fs::path& log, const std::string& prefix) {
  auto texts = log_texts(log);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

size_t count_logged(const fs::path& log, const std::string& prefix) {
  auto texts = log_texts(log);
  return static_cast<size_t>(
      std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

}  // namespace

TEST(Transcode, DefaultsGiveOneFramePerSecondAtShortSide480WithAudio) {
  TempDir tmp;
  std::string out = tmp.path("proxy.mp4");
  Progress progress;
  // Null options have to mean one frame per second, short side 480 and no temp folder, which
  // leaves the single pipeline as the way through.
  ASSERT_EQ(qv_transcode(fixture(Fixture::av_10s).c_str(), out.c_str(), nullptr, on_progress, &progress), 0)
      << qv_last_error();
  ProxyFacts f = facts(out);
  EXPECT_EQ(f.video, "h264,640,480,1/1,10");
  EXPECT_EQ(f.audio, "aac");
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: single pipeline (duration <= 300s)"));
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: single pipeline seek mode"));
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: copy audio stream"));
  EXPECT_FALSE(logged(tmp.log(), "transcode_parallel:"));
  // back() on an empty vector is undefined, so the test stops here if nothing was reported.
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(1.0, std::string("done")));
  // Leaves out the last report. 1.0 is reserved for "done", so earlier ones must stay at or below
  // 0.99. Writing i + 1 < size() also avoids the wrap of size() - 1 at zero.
  for (size_t i = 0; i + 1 < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.calls[i].second, "transcoding");
    EXPECT_LE(progress.calls[i].first, 0.99);
  }
}

TEST(Transcode, OptionsAndSources) {
  TempDir tmp;
  // NaN compares false with everything, so a test such as fps <= 0 would let it through. It must
  // still end in the default rate.
  double nan = std::nan("");
  struct Case {
    // Also becomes the output file name, so names must differ between cases and contain no slash.
    const char* name;
    Fixture source;
    double fps;
    int short_side;
    // The sizes keep the source's shape and are even: 480 * 1920 / 1080 = 853.3 becomes 854. At
    // 0.3 frames per second, ten seconds give three frames, although the stream's rate is written
    // as 1/1.
    const char* video;
    const char* audio;
  } cases[] = {
      {"fps 0 and short side 0 are the defaults", Fixture::av_10s, 0, 0, "h264,640,480,1/1,10", "aac"},
      {"negative values too", Fixture::av_10s, -5, -1, "h264,640,480,1/1,10", "aac"},
      {"NaN fps", Fixture::av_10s, nan, 120, "h264,160,120,1/1,10", "aac"},
      {"two per second, short side 120", Fixture::av_10s, 2, 120, "h264,160,120,2/1,20", "aac"},
      // Below 0.5 the rounded rate would be 0, which no encoder takes.
      {"one frame every 3.3 s", Fixture::av_10s, 0.3, 120, "h264,160,120,1/1,3", "aac"},
      {"portrait of a wide source is landscape", Fixture::hd_1080p, 1, 480, "h264,854,480,1/1,1", ""},
      {"video only", Fixture::video_only_5s, 1, 240, "h264,320,240,1/1,5", ""},
      // No timestamps and no duration: every frame decoded once, one kept per second.
      {"raw elementary stream", Fixture::raw_h264, 1, 240, "h264,320,240,1/1,3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = tmp.path(std::string(c.name) + ".mp4");
    TranscodeOptions options{c.fps, c.short_side, nullptr, 1, nullptr};
    ASSERT_EQ(qv_transcode(fixture(c.source).c_str(), out.c_str(), &options, nullptr, nullptr), 0) << qv_last_error();
    ProxyFacts f = facts(out);
    EXPECT_EQ(f.video, c.video);
    EXPECT_EQ(f.audio, c.audio);
  }
  // The runs share one log; this shows that at least one of them took the frame loop that does not
  // seek.
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: single pipeline pts-skip mode"));
  // The first five cases read av_10s, which has audio; the other three expect none.
  EXPECT_EQ(count_logged(tmp.log(), "transcode_video: copy audio stream"), 5u) << "only sources with audio";
}

TEST(Transcode, FailuresDescribeThisCall) {
  TempDir tmp;
  std::string out = tmp.path("p.mp4");
  int cancel = 1;
  // Points at a flag that is already 1 when the call starts. The input is missing as well, so the
  // -203 expected below shows that the cancel is noticed before the open fails with -1.
  TranscodeOptions cancelled{1, 480, nullptr, 0, &cancel};
  struct Case {
    const char* name;
    std::string input;
    const TranscodeOptions* options;
    int status;
    const char* last_error;
  } cases[] = {
      {"cancelled before opening", tmp.path("none.mp4"), &cancelled, -203, "transcode_video: cancelled"},
      {"missing input", tmp.path("none.mp4"), nullptr, -1, "transcode_video: open input failed"},
      {"no video", fixture(Fixture::subtitles_only), nullptr, -2, "transcode_video: no video stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv_transcode(c.input.c_str(), out.c_str(), c.options, nullptr, nullptr), c.status);
    EXPECT_STREQ(qv_last_error(), c.last_error);
  }
  EXPECT_FALSE(logged(tmp.log(), "ffmpeg_open_input: open failed")) << "a cancel at entry opens nothing first";

  // A failure that records no text of its own (MP4 cannot hold PCM audio, so
  // the header is refused) gets the generic text even after an unrelated
  // earlier failure of this process.
  EXPECT_EQ(qv_extract_thumbnail(tmp.path("none.mp4").c_str(), tmp.path("t.jpg").c_str(), 0, 320), -3);
  // The thumbnail failure above has just set the last error. If the transcode did not replace it,
  // the old text would still be read here.
  int rc = qv_transcode(fixture(Fixture::pcm_audio_mkv).c_str(), out.c_str(), nullptr, nullptr, nullptr);
  EXPECT_LT(rc, 0);
  std::string text = qv_last_error();
  // The code comes from the muxer, so the test asks for a negative value and for the same number
  // in the text rather than fixing one.
  EXPECT_EQ(text.rfind("transcode_video: failed rc=" + std::to_string(rc) + " err=", 0), 0u) << text;
}

TEST(Transcode, WidePathsAreUtf16) {
  TempDir tmp;
  // The emoji lies outside the 16-bit range and takes two UTF-16 units, D83C DFAE. A conversion
  // that handles units one at a time would get the name wrong.
  fs::path in = tmp.dir / "vid\xC3\xA9o \xF0\x9F\x8E\xAE.mp4";  // "vidéo 🎮.mp4"
  fs::copy_file(fixture(Fixture::video_only_5s), in);
  std::u16string in16 = u"" + fs::path(in).u16string();
  std::u16string out16 = (tmp.dir / "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8.mp4").u16string();  // "прокси.mp4"
  TranscodeOptions options{1, 120, nullptr, 0, nullptr};
  // char16_t and uint16_t have the same size, and c_str() supplies the zero unit that ends the
  // path.
  ASSERT_EQ(qv_transcode_w(reinterpret_cast<const uint16_t*>(in16.c_str()),
                           reinterpret_cast<const uint16_t*>(out16.c_str()), &options, nullptr, nullptr),
            0)
      << qv_last_error();
  // Looks the result up under its UTF-8 name, so a proxy written under a wrongly converted name
  // would not be found.
  EXPECT_EQ(facts((tmp.dir / "\xD0\xBF\xD1\x80\xD0\xBE\xD0\xBA\xD1\x81\xD0\xB8.mp4").string()).video,
            "h264,160,120,1/1,5");
  EXPECT_EQ(qv_transcode_w(nullptr, reinterpret_cast<const uint16_t*>(out16.c_str()), nullptr, nullptr, nullptr), -1);
  // 0xD800 opens a surrogate pair, but 'a' cannot close it, so the input path is not valid UTF-16.
  const uint16_t lone_surrogate[] = {0xD800, 'a', 0};
  EXPECT_EQ(qv_transcode_w(lone_surrogate, reinterpret_cast<const uint16_t*>(out16.c_str()), nullptr, nullptr, nullptr),
            -1);
}

// The parallel path needs a temp folder and a source over 300 s; the segment
// count is forced through the library's test seam so the test holds on any
// number of processors.
class ParallelTranscode : public ::testing::Test {
 protected:
  // Must stay the first member: out and work are built from it, and members are initialised in the
  // order they are declared.
  TempDir tmp;
  qv::test::EnvScope env;
  std::string out = tmp.path("proxy.mp4");
  fs::path work = tmp.dir / "work";
  Progress progress;

  // The source runs 620 seconds, above the 300-second threshold, and a temp folder is given, so
  // both conditions for the parallel path hold. Short side 90 keeps the encodes small.
  int run(double fps = 1) {
    TranscodeOptions options{fps, 90, work.c_str(), 0, nullptr};
    return qv_transcode(fixture(Fixture::long_av).c_str(), out.c_str(), &options, on_progress, &progress);
  }
  // The fractions may come out of a calculation, so they are compared with a tolerance of 1e-9
  // instead of exactly.
  bool reported(double fraction, const std::string& stage) const {
    return std::any_of(progress.calls.begin(), progress.calls.end(), [&](const auto& c) {
      return std::fabs(c.first - fraction) < 1e-9 && c.second == stage;
    });
  }
};

TEST_F(ParallelTranscode, FiveSegmentsJoinedWithTheSourceAudio) {
  env.set("QUORVANE_CORE_TEST_SEGMENTS", "5");
  ASSERT_EQ(run(), 0) << qv_last_error();
  ProxyFacts f = facts(out);
  // Five segments of 620 / 5 = 124 frames. The ranges are half-open, so 124 belongs to the second
  // segment alone, and a lost or doubled frame at a seam would change the 620.
  EXPECT_EQ(f.video, "h264,160,90,1/1,620");
  EXPECT_EQ(f.audio, "aac");
  EXPECT_EQ(probe(out, {"-show_entries", "format=duration"}), "620.000000");
  for (const char* range : {"[0,124)", "[124,248)", "[248,372)", "[372,496)", "[496,620)"}) {
    SCOPED_TRACE(range);
    EXPECT_TRUE(logged(tmp.log(), std::string("transcode_segment: exit ok frames=") + range));
  }
  EXPECT_TRUE(logged(tmp.log(), "transcode_mux: source audio_idx=1 require_audio=1"));
  EXPECT_FALSE(fs::exists(work / "parallel-transcode")) << "parts and work folder removed";
  // Encoding fills the range from 0.03 to 0.8 and joining the range from 0.88 to 0.99, which
  // leaves 1.0 for the end.
  EXPECT_TRUE(reported(0.03, "parallel transcoding"));
  EXPECT_TRUE(reported(0.8, "parallel transcoding"));
  EXPECT_TRUE(reported(0.88, "muxing preview"));
  EXPECT_TRUE(reported(0.99, "muxing preview"));
  EXPECT_EQ(progress.calls.back(), std::make_pair(1.0, std::string("done")));
  // Segments finish in no fixed order, yet the reported fraction may not step backwards.
  for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
  // The single pipeline would produce the same frame count, so only the log can show that the run
  // did not fall back to it.
  EXPECT_FALSE(logged(tmp.log(), "transcode_video: single pipeline"));
}

TEST_F(ParallelTranscode, OutOfMemoryRetriesWithTwoSegments) {
  env.set("QUORVANE_CORE_TEST_SEGMENTS", "5");
  env.set("QUORVANE_CORE_TEST_SEGMENT_OOM", "2");  // attempts with more than two segments run out
  ASSERT_EQ(run(), 0) << qv_last_error();
  EXPECT_EQ(facts(out).video, "h264,160,90,1/1,620");
  EXPECT_TRUE(logged(tmp.log(), "transcode_parallel: retry after ENOMEM previous_segments=5 next_segments=2"));
  // The second attempt starts its progress over at 0.03, so the rising order checked in the
  // five-segment test does not hold across a retry.
  EXPECT_TRUE(reported(0.03, "Retrying with fewer transcode workers"));
  // With two segments the split falls at 620 / 2 = 310.
  EXPECT_TRUE(logged(tmp.log(), "transcode_segment: exit ok frames=[310,620)"));
  EXPECT_FALSE(logged(tmp.log(), "transcode_parallel: fallback"));
}

TEST_F(ParallelTranscode, OutOfMemoryAgainFallsBackToTheSinglePipeline) {
  env.set("QUORVANE_CORE_TEST_SEGMENTS", "4");
  // A limit of 1 makes the attempt with four segments fail and the retry with two as well, so no
  // parallel attempt is left.
  env.set("QUORVANE_CORE_TEST_SEGMENT_OOM", "1");
  ASSERT_EQ(run(), 0) << qv_last_error();
  EXPECT_EQ(facts(out).video, "h264,160,90,1/1,620");
  EXPECT_EQ(facts(out).audio, "aac");
  EXPECT_TRUE(logged(tmp.log(), "transcode_parallel: retry after ENOMEM previous_segments=4 next_segments=2"));
  // -12 is the negated ENOMEM of Linux.
  EXPECT_TRUE(logged(tmp.log(), "transcode_parallel: fallback to single pipeline after error -12"));
  // The fall-back reports from 0.0 again, below what the parallel attempts had reached.
  EXPECT_TRUE(reported(0.0, "transcoding"));
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: single pipeline seek mode"));
}

TEST_F(ParallelTranscode, ResourceDecisionOfOneSegmentKeepsTheSinglePipeline) {
  env.set("QUORVANE_CORE_TEST_SEGMENTS", "1");
  ASSERT_EQ(run(), 0) << qv_last_error();
  // 620 is above the threshold of 300, so the choice comes from the segment count and not from the
  // length of the source.
  EXPECT_TRUE(logged(tmp.log(), "transcode_parallel: resource decision duration_sec=620.0 threshold_sec=300 segments=1"));
  EXPECT_TRUE(logged(tmp.log(), "transcode_parallel: single pipeline selected by resource decision"));
  EXPECT_EQ(facts(out).video, "h264,160,90,1/1,620");
}

// A run killed midway leaves its checkpoint; the next run with the same
// identity skips the parallel path, drops the partial output and starts over.
TEST(TranscodeCheckpoint, RunKilledMidwayIsRedoneFromItsCheckpoint) {
  TempDir tmp;
  std::string in = fixture(Fixture::long_av);
  std::string out = tmp.path("proxy.mp4");
  fs::path work = tmp.dir / "work";
  qv::test::EnvScope env;
  // Set before the spawn so that the child runs with it. One segment keeps the child in the single
  // pipeline, whose checkpoint this test needs.
  env.set("QUORVANE_CORE_TEST_SEGMENTS", "1");
  qv::platform::SpawnOptions spawn;
  // The order must match the child's argument list. Folder, rate and short side repeat in the
  // options further down, because the checkpoint is picked up only by a run with the same
  // identity.
  spawn.argv = {QV_TRANSCODE_CHILD, in, out, work.string(), "1", "90"};
  auto child = qv::platform::ChildProcess::spawn(std::move(spawn));
  ASSERT_TRUE(child.has_value());
  // Wait for the checkpoint to show a few encoded frames.
  fs::path checkpoint;
  nlohmann::json record;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(work)) {
      for (const auto& e : fs::directory_iterator(work)) {
        if (e.path().string().ends_with(".transcode.json")) checkpoint = e.path();
      }
    }
    if (!checkpoint.empty()) {
      // The file is read while the child is still writing, so a read may fail or find incomplete
      // JSON. Such a round is skipped and tried again until the deadline.
      try {
        record = nlohmann::json::parse(read_file(checkpoint));
        // Five frames show real progress while leaving most of the 620 undone, so the kill lands
        // midway.
        if (record.value("output_index", 0) >= 5) break;
      } catch (const std::exception&) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Also fails when the 60 seconds ran out, and prints the last record that could be read.
  ASSERT_GE(record.value("output_index", 0), 5) << record.dump();
  ASSERT_TRUE(child->kill().has_value());
  // The child may have gone on between the last read and the kill, so the record is read anew.
  // There is no catch here: the checkpoint has to be complete JSON whenever the process dies.
  record = nlohmann::json::parse(read_file(checkpoint));
  EXPECT_EQ(record["input_path"], in);
  EXPECT_EQ(record["output_path"], out);
  EXPECT_EQ(record["short_side"], 90);
  EXPECT_EQ(record["completed"], false);
  // At one frame per second, frame n belongs to second n, so an index of 5 must go with a next
  // time of 5.0.
  EXPECT_EQ(record["next_time_sec"].get<double>(), record["output_index"].get<double>()) << "one per second";
  EXPECT_TRUE(fs::exists(out)) << "the partial output stays behind";

  env.unset("QUORVANE_CORE_TEST_SEGMENTS");  // the checkpoint alone must keep the parallel path off
  TranscodeOptions options{1, 90, work.c_str(), 0, nullptr};
  ASSERT_EQ(qv_transcode(in.c_str(), out.c_str(), &options, nullptr, nullptr), 0) << qv_last_error();
  EXPECT_TRUE(logged(tmp.log(), "transcode_video: resume checkpoint found, skip parallel"));
  EXPECT_FALSE(logged(tmp.log(), "transcode_parallel:"));
  // The full 620 frames with audio show that the partial output was replaced and not continued or
  // kept.
  EXPECT_EQ(facts(out).video, "h264,160,90,1/1,620");
  EXPECT_EQ(facts(out).audio, "aac");
  EXPECT_FALSE(fs::exists(checkpoint)) << "removed after success";
}
