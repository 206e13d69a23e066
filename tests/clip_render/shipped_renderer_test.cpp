// The renderer that ships in the resource folder, on generated video with
// speech: a 9:16 clip with a reframe layout and captions, and a broken spec.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clip_render/renderer_runtime.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;

std::string run_ok(std::vector<std::string> argv) {
  auto r = platform::run_process({.argv = std::move(argv)});
  EXPECT_TRUE(r && r->status.success()) << (r ? r->stderr_text : r.error());
  return r ? r->stdout_text : std::string();
}

class ShippedRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir("shipped-renderer");
    const fs::path speech = dir_->path() / "speech.wav";
    {
      const test::TempEnv home("shipped-renderer-home");  // espeak-ng's sound client writes to the home's config
      run_ok({"espeak-ng", "-w", speech.string(), "nice shot right there, that was close"});
    }
    run_ok({QV_FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=s=1280x720:r=30:d=5", "-i", speech.string(), "-af", "apad", "-t", "5", "-c:v", "libx264",
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", (dir_->path() / "-source.mp4").string()});
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    vars_.unset("QUORVANE_RENDERER_ROOT");
    vars_.set("QUORVANE_RESOURCE_DIR", QV_RESOURCE_BUILD_DIR);
  }

  static nlohmann::json spec(bool captions) {
    auto s = nlohmann::json::parse(R"({
      "format": "9:16", "fps": 30, "brand": {"segmentHeaderEnabled": false},
      "sourceMedia": [{"id": "main", "type": "video", "width": 1280, "height": 720}],
      "segments": [
        {"id": "a", "sourceMediaId": "main", "sourceStartMs": 0, "sourceEndMs": 3000, "targetDurationMs": 2000,
         "reframe": {"strategy": "cover", "layoutPreset": "small-facecam", "focusX": 0.3, "focusY": 0.5, "zoom": 1.2,
                     "secondaryRegion": {"x": 0.7, "y": 0.05, "width": 0.25, "height": 0.3}}},
        {"id": "b", "sourceMediaId": "main", "sourceStartMs": 3000, "sourceEndMs": 4000, "targetDurationMs": 1033}],
      "captions": []})");
    if (captions) {
      s["captions"] = nlohmann::json::parse(R"([{"id": "main-captions", "enabled": true,
        "presetId": "popular-01-hook-bubble", "items": [{"text": "nice shot", "startMs": 300, "endMs": 1500,
        "words": [{"text": "nice", "startMs": 300, "endMs": 800}, {"text": "shot", "startMs": 800, "endMs": 1500}]}]}])");
    }
    return s;
  }

  fs::path render(const nlohmann::json& s, const std::string& name) {
    const fs::path spec_path = dir_->path() / (name + ".json");
    test::write_file(spec_path, s.dump());
    const fs::path out = dir_->path() / (name + ".mp4");
    progress_.clear();
    auto r = run_local_renderer_reporting(spec_path, dir_->path() / "-source.mp4", out,
                                          [this](double fraction) { progress_.push_back(fraction); });
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return out;
  }

  static std::string frame_at(const fs::path& video, const char* seconds) {
    return run_ok({QV_FFMPEG, "-hide_banner", "-loglevel", "error", "-ss", seconds, "-i", video.string(),
                   "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  }

  static test::ScratchDir* dir_;
  test::EnvScope vars_;
  std::vector<double> progress_;  // of the last render()
};
test::ScratchDir* ShippedRendererTest::dir_ = nullptr;

TEST_F(ShippedRendererTest, ClipHasTheFormatSizeTheTargetLengthAndBurntCaptions) {
  const fs::path with = render(spec(true), "with");
  // ffmpeg's frames as they are written: rising, ending with the whole clip.
  ASSERT_FALSE(progress_.empty());
  EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
  EXPECT_EQ(std::adjacent_find(progress_.begin(), progress_.end()), progress_.end());
  EXPECT_EQ(progress_.back(), 1.0);
  const fs::path without = render(spec(false), "without");
  auto probe = nlohmann::json::parse(run_ok({QV_FFPROBE, "-v", "error", "-show_entries",
                                             "stream=codec_name,width,height,nb_frames,pix_fmt,sample_rate",
                                             "-of", "json", with.string()}));
  const auto& v = probe["streams"][0];
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["width"], 1080);
  EXPECT_EQ(v["height"], 1920);
  // 3033 ms at 30 fps: 91 frames, within one frame.
  EXPECT_NEAR(std::stoi(v["nb_frames"].get<std::string>()), 91, 1);
  EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
  EXPECT_EQ(probe["streams"][1]["sample_rate"], "48000");
  // A frame at a caption time differs; one after the captions does not.
  EXPECT_NE(frame_at(with, "1.0"), frame_at(without, "1.0"));
  const std::string late_with = frame_at(with, "2.5");
  const std::string late_without = frame_at(without, "2.5");
  ASSERT_EQ(late_with.size(), 1080u * 1920u);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < late_with.size(); ++i) differing += std::abs(late_with[i] - late_without[i]) > 24;
  EXPECT_LT(differing, late_with.size() / 100);
}

// The session log says what this renderer runs: ffmpeg and a canvas, no
// browser and no time limit; and of the source only its name and the facts
// of its streams, not its folder or ffmpeg's whole description.
TEST_F(ShippedRendererTest, StartLineNamesWhatThisRendererRuns) {
  const fs::path logs = dir_->path() / "log-home";
  init_session_log(logs);
  render(spec(false), "logged");
  reset_session_log_for_tests();
  std::string text;
  for (const auto& entry : fs::directory_iterator(logs / "logs")) text += test::read_file(entry.path());
  const auto at = text.find("local renderer starting ");
  ASSERT_NE(at, std::string::npos) << text;
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find(" engine=ffmpeg-cli concurrency=1 ffmpeg="), std::string::npos) << line;
  EXPECT_NE(line.find(" overlays=canvas canvas_version=1."), std::string::npos) << line;
  for (const char* absent : {"chrom", "headless", "timeout_ms", "remotion", "gl="}) {
    EXPECT_EQ(line.find(absent), std::string::npos) << absent << " in " << line;
  }
  EXPECT_NE(line.find(" source=\"-source.mp4\" duration=00:00:05.00 video=h264,1280x720,30fps audio=aac,"),
            std::string::npos) << line;
  EXPECT_NE(line.find("Hz,mono gpu="), std::string::npos) << line;
  for (const std::string& absent : {dir_->path().string(), std::string("Stream #"), std::string("Metadata"),
                                   std::string("source_metadata")}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in " << text;
  }
}

TEST_F(ShippedRendererTest, BrokenSpecFailsWithOneLineAndLeavesNoFile) {
  const fs::path spec_path = dir_->path() / "broken.json";
  test::write_file(spec_path, R"({"segments": [{"sourceStartMs": 5000, "sourceEndMs": 100}]})");
  const fs::path out = dir_->path() / "broken" / "out.mp4";
  fs::create_directories(out.parent_path());
  auto r = run_local_renderer(spec_path, dir_->path() / "-source.mp4", out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The local video renderer failed: render failed: segment #1 has no usable source range");
  EXPECT_TRUE(fs::is_empty(out.parent_path()));
}

// A WAV file whose header is sound but whose samples are in a coding no
// decoder knows (format tag 0x1234): it passes the look-up of its channels
// and fails only when the sound is encoded, beside the picture.
std::string undecodable_wav() {
  const auto le = [](std::uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  const std::string data(48000 * 2, '\0');
  const std::string fmt = le(0x1234, 2) + le(1, 2) + le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2);
  return "RIFF" + le(static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()), 4) + "WAVE" + "fmt " +
         le(static_cast<std::uint32_t>(fmt.size()), 4) + fmt + "data" + le(static_cast<std::uint32_t>(data.size()), 4) + data;
}

// Pictures and sounds the render cannot use fail it with one line naming
// them, and leave no file.
TEST_F(ShippedRendererTest, UnusableMediaFailsWithOneLineAndLeavesNoFile) {
  const std::string missing = (dir_->path() / "no-such-music.wav").string();
  const std::string undecodable = (dir_->path() / "undecodable.wav").string();
  test::write_file(undecodable, undecodable_wav());
  const struct {
    const char* name;
    nlohmann::json patch;
    std::string error;
  } cases[] = {
      {"music", {{"music", {{"id", "m"}, {"src", missing}, {"volume", 0.5}}}}, "the music " + missing + " not found"},
      {"undecodable music", {{"music", {{"id", "m"}, {"src", undecodable}, {"volume", 0.5}}}},
       "ffmpeg: Decoder (codec none) not found for input stream #1:0"},
      {"remote logo",
       {{"elements", {{{"id", "logo"}, {"type", "logo"}, {"enabled", true}, {"startMs", 0}, {"endMs", 500},
                       {"media", {{"src", "https://example.com/logo.png"}}}}}}},
       "the picture of element logo https://example.com/logo.png is not a local file"},
      {"svg picture",
       {{"elements", {{{"id", "pic"}, {"type", "media"}, {"enabled", true}, {"startMs", 0}, {"endMs", 500},
                       {"media", {{"src", "data:image/svg+xml;base64,PHN2Zy8+"}}}}}}},
       "the picture of element pic is a image/svg+xml data address, which the renderer cannot read"},
  };
  for (const auto& c : cases) {
    nlohmann::json s = spec(false);
    s.update(c.patch);
    const fs::path spec_path = dir_->path() / "media.json";
    test::write_file(spec_path, s.dump());
    const fs::path out = dir_->path() / "media" / "out.mp4";
    fs::create_directories(out.parent_path());
    auto r = run_local_renderer(spec_path, dir_->path() / "-source.mp4", out);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "The local video renderer failed: render failed: " + c.error) << c.name;
    EXPECT_TRUE(fs::is_empty(out.parent_path())) << c.name;
  }
}

// A light effect (the white flash) is screened over the picture during its
// own frames only: before and after it the clip is the one without it, and at
// its peak a channel v under the layer's colour c (at opacity o) becomes
// v + o c (255 - v) / 255, as the editor's screen blending makes it: at the
// centre (white) and on the ring where the flash turns to its colour.
TEST_F(ShippedRendererTest, LightEffectIsScreenedOverThePictureDuringItsFramesOnly) {
  nlohmann::json with = spec(false);
  with["segments"][0]["effects"] = nlohmann::json::parse(
      R"([{"id": "f", "type": "flash_white", "startMs": 600, "durationMs": 300}])");
  const fs::path flashed = render(with, "flashed");
  const fs::path plain = render(spec(false), "plain");
  const auto frame = [](const fs::path& video, int n) {
    return run_ok({QV_FFMPEG, "-hide_banner", "-loglevel", "error", "-i", video.string(), "-vf",
                   "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  };
  const auto differing = [](const std::string& a, const std::string& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += std::abs(a[i] - b[i]) > 24;
    return n;
  };
  constexpr std::size_t kBytes = 1080u * 1920u * 3u;
  // Frames 18..26 carry the flash; its opacity peaks at 0.92 x power (strength 4) three frames in.
  for (const int n : {12, 17, 27, 40}) {
    const std::string a = frame(flashed, n);
    const std::string b = frame(plain, n);
    ASSERT_EQ(a.size(), kBytes) << n;
    EXPECT_LT(differing(a, b), a.size() / 200) << "frame " << n;
  }
  const std::string peak = frame(flashed, 21);
  const std::string base = frame(plain, 21);
  ASSERT_EQ(peak.size(), kBytes);
  EXPECT_GT(differing(peak, base), peak.size() / 4);
  const double o = 0.92 * (0.72 + 0.28 * 4 / 5);
  // The gradient's centre is at 44 % height; it reaches the colour (#FACC15) at 34 % of the farthest corner's distance.
  const std::size_t cy = 845;
  const auto ring_y = static_cast<std::size_t>(844.8 + 0.34 * std::hypot(540.0, 0.56 * 1920));
  const struct {
    std::size_t y;
    int colour[3];
  } spots[] = {{cy, {255, 255, 255}}, {ring_y - 6, {250, 204, 21}}};
  for (const auto& spot : spots) {
    for (int c = 0; c < 3; ++c) {
      double got = 0;
      double want = 0;
      for (std::size_t y = spot.y - 2; y <= spot.y + 2; ++y) {
        for (std::size_t x = 538; x <= 542; ++x) {
          const std::size_t i = (y * 1080 + x) * 3 + c;
          const double v = static_cast<unsigned char>(base[i]);
          got += static_cast<unsigned char>(peak[i]);
          want += v + o * spot.colour[c] * (255 - v) / 255;
        }
      }
      EXPECT_NEAR(got / 25, want / 25, 8) << "row " << spot.y << " channel " << c;
    }
  }
}

}  // namespace
}  // namespace qv::render
