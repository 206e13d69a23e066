// Exact clip export, thumbnail extraction and mono WAV extraction on fixture
// videos made by the ffmpeg CLI, checked with ffprobe and byte compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core_fixtures.h"
#include "quorvane/platform/process.h"
#include "quorvane_core.h"

using namespace qvtest;

namespace {

double probe_number(const std::string& file, const std::vector<std::string>& args) {
  std::string text = probe(file, args);
  return text.empty() ? std::nan("") : std::stod(text);
}

}  // namespace

// ---- exact clip ----------------------------------------------------------

TEST(ClipExport, RangeBetweenKeyFramesStartsOnWholePictureWithBothStreams) {
  TempDir tmp;
  std::string in = fixture(Fixture::av_10s);  // key frames at 0, 2, 4, ... s
  std::string out = tmp.path("clip.mp4");
  ASSERT_EQ(qv_export_highlight_clip(in.c_str(), out.c_str(), 3.0, 6.0), 0) << qv_last_error();
  EXPECT_EQ(probe(out, {"-show_entries", "stream=codec_type"}), "video\naudio");
  // The first stored video packet is the key frame before the start, its
  // lead-in marked to be decoded but not shown.
  EXPECT_EQ(probe(out, {"-select_streams", "v", "-show_entries", "packet=flags", "-read_intervals", "%+#1"}),
            "KD");
  // The lead-in from 2 s is marked, so the clip plays from 3 s: about 3 s long.
  EXPECT_NEAR(probe_number(out, {"-show_entries", "format=duration"}), 3.0, 0.15);
  EXPECT_NEAR(probe_number(out, {"-select_streams", "v", "-show_entries", "stream=start_time"}), 0.0, 0.05);
  // Decoding the clip gives whole pictures from the first one: 3 s at 25 fps.
  std::string frames = probe(out, {"-select_streams", "v", "-count_frames", "-show_entries", "stream=nb_read_frames"});
  EXPECT_NEAR(std::stod(frames), 76, 2);
}

TEST(ClipExport, RangeChecksAndFailures) {
  TempDir tmp;
  std::string in = fixture(Fixture::av_10s);
  std::string subs = fixture(Fixture::subtitles_only);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::string input;
    std::string output;
    double start, end;
    int status;
    const char* last_error;
  } cases[] = {
      {"null path", in, "", 1, 2, -1, "export_highlight_clip: missing paths"},
      {"start equals end", in, "a.mp4", 2, 2, -7, "export_highlight_clip: invalid time range"},
      {"NaN start", in, "a.mp4", nan, 2, -7, "export_highlight_clip: invalid time range"},
      {"missing input", tmp.path("none.mp4"), "a.mp4", 1, 2, -2, "export_highlight_clip: input not found"},
      {"not a video", tmp.log().string(), "a.mp4", 1, 2, -3, "export_highlight_clip: open input failed"},
      {"subtitles only", subs, "a.mp4", 0, 1, -4, "export_highlight_clip: no exportable streams"},
      {"unknown container", in, "a.qqq", 1, 2, -5, "export_highlight_clip: alloc output failed"},
      {"range past the end", in, "late.mp4", 20, 25, -8, "export_highlight_clip: no packets written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = c.output.empty() ? "" : tmp.path(c.output);
    int rc = qv_export_highlight_clip(c.input.c_str(), c.output.empty() ? nullptr : out.c_str(), c.start, c.end);
    EXPECT_EQ(rc, c.status);
    EXPECT_STREQ(qv_last_error(), c.last_error);
    if (rc == -8) {
      EXPECT_FALSE(fs::exists(out)) << "nothing written leaves no file";
    }
  }
}

TEST(ClipExport, VideoOnlyInputWithRangeRunningPastTheEnd) {
  TempDir tmp;
  std::string out = tmp.path("tail.mp4");
  ASSERT_EQ(qv_export_highlight_clip(fixture(Fixture::video_only_5s).c_str(), out.c_str(), 4.0, 9.0), 0);
  EXPECT_EQ(probe(out, {"-show_entries", "stream=codec_type"}), "video");
  EXPECT_NEAR(probe_number(out, {"-show_entries", "format=duration"}), 1.0, 0.15);
}

// libav says what it does ("Starting second pass: moving the moov atom to
// the beginning of the file" while MP4 gets its index at the front); a
// library keeps that in its own log and its host's standard error stays
// empty.
TEST(ClipExport, LibavLinesGoToTheSessionLogNotTheHostsStandardError) {
  TempDir tmp;
  const std::string out = tmp.path("clip.mp4");
  const std::string log = tmp.path("host.log");
  qv::platform::SpawnOptions spawn;
  spawn.argv = {QV_EXPORT_CHILD, fixture(Fixture::av_10s), out, log};
  auto child = qv::platform::ChildProcess::spawn(std::move(spawn));
  ASSERT_TRUE(child) << child.error();
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->success()) << status->text() << "\n" << read_file(log);
  EXPECT_EQ(child->take_stderr(), "");
  const auto texts = log_texts(log);
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("libav: [mp4 @ ", 0) == 0 && t.find("moving the moov atom") != std::string::npos;
  })) << read_file(log);
}

// ---- thumbnail -----------------------------------------------------------

TEST(Thumbnail, LongestSideRounding) {
  TempDir tmp;
  struct Case {
    const char* name;
    Fixture source;
    int longest_side;
    const char* size;
  } cases[] = {
      {"1080p to 1280", Fixture::hd_1080p, 1280, "1280\n720"},
      {"limit is 1920", Fixture::hd_1080p, 4000, "1920\n1080"},
      {"raised to 160", Fixture::hd_1080p, 100, "160\n90"},
      {"never above the source", Fixture::sd_360p, 1280, "640\n360"},
      {"odd sides made even", Fixture::av_10s, 165, "164\n124"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = tmp.path("sub/dir/thumb.jpg");
    ASSERT_EQ(qv_extract_thumbnail(fixture(c.source).c_str(), out.c_str(), 0.0, c.longest_side), 0)
        << qv_last_error();
    EXPECT_EQ(probe(out, {"-show_entries", "stream=width,height"}), c.size);
    EXPECT_EQ(probe(out, {"-show_entries", "stream=codec_name"}), "mjpeg");
  }
}

// The thumbnail at 1.0 s is frame 25 of the ramp, also behind B-frames.
TEST(Thumbnail, TakesTheFrameAtTheRequestedTime) {
  TempDir tmp;
  std::string out = tmp.path("ramp.jpg");
  for (double time : {0.0, 1.0, 1.96}) {
    SCOPED_TRACE(time);
    ASSERT_EQ(qv_extract_thumbnail(fixture(Fixture::luma_ramp).c_str(), out.c_str(), time, 320), 0) << qv_last_error();
    EXPECT_EQ(ramp_frame(out), std::lround(time * 25));
  }
}

TEST(Thumbnail, TimeChecksAndFrameBeyondTheEnd) {
  TempDir tmp;
  std::string in = fixture(Fixture::av_10s);
  std::string out = tmp.path("t.jpg");
  struct Case {
    const char* name;
    double time;
    int status;
    const char* last_error;
  } cases[] = {
      {"negative", -1, -2, "extract_thumbnail: invalid thumbnail time"},
      {"NaN", std::nan(""), -2, "extract_thumbnail: invalid thumbnail time"},
      {"beyond the end", 30, -7, "extract_thumbnail: no decodable frame near requested time"},
      {"last frame", 9.96, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv_extract_thumbnail(in.c_str(), out.c_str(), c.time, 320), c.status);
    if (c.last_error != nullptr) {
      EXPECT_STREQ(qv_last_error(), c.last_error);
    }
  }
  EXPECT_EQ(qv_extract_thumbnail(tmp.path("none.mp4").c_str(), out.c_str(), 1, 320), -3);
  EXPECT_EQ(qv_extract_thumbnail(fixture(Fixture::subtitles_only).c_str(), out.c_str(), 0, 320), -5);
}

// No timestamps and no duration: the start needs no seek, later times are
// reached by decoding from the first byte and counting frames.
TEST(Thumbnail, RawElementaryStream) {
  TempDir tmp;
  std::string in = fixture(Fixture::raw_h264);
  std::string out = tmp.path("raw.jpg");
  for (double time : {0.0, 2.0}) {
    SCOPED_TRACE(time);
    ASSERT_EQ(qv_extract_thumbnail(in.c_str(), out.c_str(), time, 320), 0) << qv_last_error();
    EXPECT_EQ(probe(out, {"-show_entries", "stream=codec_name,width,height"}), "mjpeg\n320\n240");
  }
  EXPECT_EQ(qv_extract_thumbnail(in.c_str(), out.c_str(), 10.0, 320), -7);
}

// One pass over many times gives every file byte for byte as its own call
// does: times around each key frame (where a seek lands on a different
// picture), repeats, out of order, behind B-frames, in Matroska and in a raw
// stream that can only be read from its first byte; a time past the end
// fails alone. One decoder or several side by side give the same files.
TEST(Thumbnail, BatchMatchesSingleCallsByteForByte) {
  TempDir tmp;
  struct Source {
    Fixture fixture;
    double key_interval;
    double duration;
  } sources[] = {{Fixture::luma_ramp, 1.0, 2.56},
                 {Fixture::av_10s, 2.0, 10.0},
                 {Fixture::pcm_audio_mkv, 1.0, 3.0},
                 {Fixture::raw_h264, 1.0, 3.0}};
  for (const Source& source : sources) {
    SCOPED_TRACE(fixture(source.fixture));
    std::vector<double> times{source.duration + 5.0, 0.0};
    for (double key = source.key_interval; key < source.duration; key += source.key_interval) {
      for (double offset : {-0.05, -0.03, -0.01, 0.0, 0.01, 0.02, 0.039, 0.041, 0.3}) times.push_back(key + offset);
    }
    times.push_back(0.5);
    times.push_back(0.5);
    const std::string in = fixture(source.fixture);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> batch_paths;
      for (size_t i = 0; i < times.size(); ++i) {
        batch_paths.push_back(tmp.path("batch-" + std::to_string(threads) + "-" + std::to_string(i) + ".jpg"));
      }
      std::vector<const char*> outputs;
      for (const std::string& p : batch_paths) outputs.push_back(p.c_str());
      std::vector<int> statuses(times.size(), 99);
      EXPECT_EQ(qv_extract_thumbnails(in.c_str(), outputs.data(), times.data(), static_cast<int>(times.size()), 320,
                                      threads, nullptr, statuses.data()),
                -7);
      EXPECT_STREQ(qv_last_error(), "extract_thumbnails: item 0: no decodable frame near requested time");
      for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(times[i]);
        const std::string single = tmp.path("single.jpg");
        std::filesystem::remove(single);
        EXPECT_EQ(statuses[i], qv_extract_thumbnail(in.c_str(), single.c_str(), times[i], 320));
        if (statuses[i] == 0) {
          EXPECT_EQ(read_file(batch_paths[i]), read_file(single));
        }
      }
    }
  }
}

TEST(Thumbnail, BatchItemChecks) {
  TempDir tmp;
  const std::string in = fixture(Fixture::av_10s);
  const std::string good = tmp.path("good.jpg");
  const char* outputs[] = {good.c_str(), nullptr, good.c_str()};
  const double times[] = {1.0, 2.0, -1.0};
  int statuses[3] = {};
  EXPECT_EQ(qv_extract_thumbnails(in.c_str(), outputs, times, 3, 320, 1, nullptr, statuses), -1);
  EXPECT_EQ(std::vector<int>(statuses, statuses + 3), (std::vector<int>{0, -1, -2}));
  EXPECT_TRUE(std::filesystem::is_regular_file(good));
  EXPECT_EQ(qv_extract_thumbnails(in.c_str(), nullptr, times, 3, 320, 1, nullptr, statuses), -1);
  EXPECT_EQ(qv_extract_thumbnails(in.c_str(), outputs, times, 0, 320, 1, nullptr, statuses), 0);
  EXPECT_EQ(qv_extract_thumbnails(tmp.path("none.mp4").c_str(), outputs, times, 1, 320, 1, nullptr, statuses), -3);
  EXPECT_EQ(statuses[0], -3);
  const int cancel = 1;
  EXPECT_EQ(qv_extract_thumbnails(in.c_str(), outputs, times, 1, 320, 1, &cancel, statuses), -203);
  // Several key-frame intervals on decoders side by side all stop.
  const double spread[] = {1.0, 3.0, 5.0, 7.0, 9.0};
  const char* same[] = {good.c_str(), good.c_str(), good.c_str(), good.c_str(), good.c_str()};
  int five[5] = {};
  EXPECT_EQ(qv_extract_thumbnails(in.c_str(), same, spread, 5, 320, 4, &cancel, five), -203);
}

// A flat grey of RGB 20 must come out as luma 20 in the full-range JPEG,
// whether the source stores it full range or limited range (as 33).
TEST(Thumbnail, OutputIsFullRangeForFullAndLimitedSources) {
  TempDir tmp;
  for (Fixture source : {Fixture::dark_full_range, Fixture::dark_limited}) {
    SCOPED_TRACE(static_cast<int>(source));
    std::string out = tmp.path("grey.jpg");
    ASSERT_EQ(qv_extract_thumbnail(fixture(source).c_str(), out.c_str(), 0.5, 320), 0) << qv_last_error();
    EXPECT_EQ(probe(out, {"-show_entries", "stream=color_range"}), "pc");
    std::string raw = tmp.path("grey.raw");
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", out, "-vf", "scale=in_range=full:out_range=full",
                   "-pix_fmt", "gray", "-f", "rawvideo", raw}),
              0);
    std::string pixels = read_file(raw);
    ASSERT_FALSE(pixels.empty());
    EXPECT_NEAR(static_cast<unsigned char>(pixels[pixels.size() / 2]), 20, 3);
  }
}

// ---- mono WAV ------------------------------------------------------------

TEST(AudioWav, HeaderBytesAndDataSize) {
  TempDir tmp;
  std::string out = tmp.path("a/b/audio.wav");
  ASSERT_EQ(qv_extract_audio_wav(fixture(Fixture::av_10s).c_str(), out.c_str(), 16000, nullptr), 0)
      << qv_last_error();
  std::string bytes = read_file(out);
  ASSERT_GT(bytes.size(), 44u);
  uint32_t data = static_cast<uint32_t>(bytes.size() - 44);
  auto le = [](uint32_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  std::string expected = "RIFF" + le(data + 36, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
                         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4);
  EXPECT_EQ(bytes.substr(0, 44), expected);
  EXPECT_NEAR(data / 32000.0, 10.0, 0.1) << "ten seconds of 16 kHz mono";
  EXPECT_EQ(probe(out, {"-show_entries", "stream=channels,sample_rate"}), "16000\n1");
}

// Decoding and resampling run on two threads; the samples must be exactly
// those of one SoXR pass over the whole stream, as FFmpeg's own resampler
// filter makes them at the same settings.
TEST(AudioWav, SamplesEqualOneSoxrPass) {
  TempDir tmp;
  const std::string in = fixture(Fixture::av_10s);
  for (int rate : {16000, 44100}) {
    SCOPED_TRACE(rate);
    const std::string out = tmp.path("core-" + std::to_string(rate) + ".wav");
    const std::string ref = tmp.path("ref-" + std::to_string(rate) + ".raw");
    ASSERT_EQ(qv_extract_audio_wav(in.c_str(), out.c_str(), rate, nullptr), 0) << qv_last_error();
    ASSERT_EQ(run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", in, "-vn", "-af",
                   "aresample=resampler=soxr:precision=28", "-ac", "1", "-ar", std::to_string(rate), "-c:a",
                   "pcm_s16le", "-f", "s16le", ref}),
              0);
    const std::string bytes = read_file(out);
    const std::string want = read_file(ref);
    ASSERT_GT(want.size(), 0u);
    EXPECT_EQ(bytes.size(), 44 + want.size());
    EXPECT_TRUE(bytes.compare(44, std::string::npos, want) == 0) << "samples differ from one SoXR pass";
  }
}

TEST(AudioWav, RatesAndFailures) {
  TempDir tmp;
  std::string in = fixture(Fixture::av_10s);
  std::string out = tmp.path("x.wav");
  struct Case {
    const char* name;
    std::string input;
    int rate;
    int status;
    const char* last_error;
  } cases[] = {
      {"lowest rate", in, 8000, 0, nullptr},
      {"highest rate", in, 48000, 0, nullptr},
      {"below range", in, 7999, -2, "extract_audio_wav: invalid sample rate"},
      {"above range", in, 48001, -2, "extract_audio_wav: invalid sample rate"},
      {"missing input", tmp.path("none.mp4"), 16000, -3, "extract_audio_wav: input not found"},
      {"no audio stream", fixture(Fixture::video_only_5s), 16000, -5, "extract_audio_wav: input has no audio stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv_extract_audio_wav(c.input.c_str(), out.c_str(), c.rate, nullptr), c.status);
    if (c.last_error != nullptr) {
      EXPECT_STREQ(qv_last_error(), c.last_error);
    }
  }
}

TEST(AudioWav, CancelLeavesHeaderWithZeroDataBytes) {
  TempDir tmp;
  std::string out = tmp.path("cancel.wav");
  int cancel = 1;
  EXPECT_EQ(qv_extract_audio_wav(fixture(Fixture::av_10s).c_str(), out.c_str(), 16000, &cancel), -203);
  EXPECT_STREQ(qv_last_error(), "extract_audio_wav: cancelled");
  std::string bytes = read_file(out);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(40, 4), std::string(4, '\0'));
}
