/*
 * Checks how analysis frames become the image parts of a chat request. A model id gives an image
 * cap, a frame list is thinned evenly to a limit, and the chosen files are appended to the message
 * content as data URLs. PNG files are re-encoded as JPEG on the way, while other files keep their
 * bytes. The tests make pictures with ffmpeg, then decode the URLs and probe the results to
 * confirm type and size.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>

#include "local_smart_clip/base/frame_images.h"
#include "local_smart_clip/base/llm_settings.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::smart_clip {
namespace {
namespace fs = std::filesystem;

// EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
// so the padding must be cut off afterwards. For example `eA==` decodes to 3 bytes, and removing 2
// leaves the single `x`. The text must be valid base64.
std::string decode_base64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(n) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return out;
}

void ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = platform::run_process({.argv = argv});
  ASSERT_TRUE(run && run->status.success()) << (run ? run->stderr_text : run.error());
}

TEST(FrameImages, ModelImageCaps) {
  // Case and surrounding spaces do not matter, but `chat-default` must match whole:
  // `chat-default-2` gets 0. Other ids go by the parts they contain, and some parts override
  // others: `llava-1.6` gives 16 while `my-llava-o1` gives 0.
  const std::pair<const char*, std::size_t> cases[] = {
      {"chat-default", 30},      {" Chat-Default ", 30},    {"chat-default-2", 0},  {"cloud/qwen", 0},
      {"replicate/llava", 0},    {"my-llava-o1", 0},        {"gemini-2.5-flash", 0}, {"gemini-nano-qwen", 30},
      {"Qwen2.5-VL", 30},        {"llava-1.6", 16},         {"MiniCPM-V-2", 16},    {"gemma-4-e4b", 0},
      {"", 0},
  };
  for (const auto& [id, cap] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(model_image_cap(id), cap);
  }
}

TEST(FrameImages, SubsampleKeepsEndsAndSpreads) {
  std::vector<AnalysisFrame> frames;
  for (int i = 0; i < 45; ++i) frames.push_back({static_cast<double>(i), "f"});
  const auto kept = subsample_frames(frames, 30);
  ASSERT_EQ(kept.size(), 30u);
  // Each time equals its frame's index, so it shows which frame was kept. Integer division spreads
  // the picks: i = 1 gives 44 / 29 = 1, i = 2 gives 88 / 29 = 3, and i = 29 gives exactly 44, the
  // last frame.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].time_sec, static_cast<double>(i * 44 / 29));
  EXPECT_EQ(subsample_frames(frames, 45).size(), 45u);
  EXPECT_TRUE(subsample_frames(frames, 0).empty());
}

TEST(FrameImages, PngIsReencodedOtherFilesSentAsTheyAre) {
  test::ScratchDir dir("frames");
  // The upper-case extension must still be recognised as PNG. The alpha and 16-bit grey pictures
  // below cover pixel formats that JPEG cannot hold directly.
  const fs::path png = dir.path() / "frame.PNG";
  const fs::path rgba = dir.path() / "alpha.png";
  const fs::path grey = dir.path() / "grey.png";
  const fs::path jpg = dir.path() / "focused.jpg";
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1", "-f", "image2", "-c:v", "png", png.string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1", "-pix_fmt", "rgba", rgba.string()});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1", "-pix_fmt", "gray16be", grey.string()});
  { std::ofstream(jpg, std::ios::binary) << "not really a jpeg"; }

  install_llm_settings(std::nullopt, "llava-small", std::nullopt, std::nullopt, 10, 0);
  // Starts with a text part to show that images are appended after existing content: 1 + 4 = 5
  // parts.
  Json content = Json::array({{{"type", "text"}, {"text", "frames"}}});
  ASSERT_TRUE(build_frame_image_parts(content, {{0, png}, {1, rgba}, {2, grey}, {3, jpg}}));
  restore_llm_settings({});
  ASSERT_EQ(content.size(), 5u);
  for (std::size_t i = 1; i <= 3; ++i) {
    const std::string url = content[i]["image_url"]["url"];
    ASSERT_TRUE(url.starts_with("data:image/jpeg;base64,"));
    // The prefix checked above is 23 characters long.
    const std::string bytes = decode_base64(url.substr(23));
    EXPECT_TRUE(bytes.starts_with("\xFF\xD8\xFF")) << i;  // a JPEG
    const fs::path out = dir.path() / ("out" + std::to_string(i) + ".jpg");
    // The temporary stream closes at the end of this statement, so ffprobe reads a complete file.
    std::ofstream(out, std::ios::binary) << bytes;
    auto probe = platform::run_process({.argv = {"ffprobe", "-v", "error", "-show_entries", "stream=width,height",
                                                 "-of", "csv=p=0", out.string()}});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->stdout_text, "64,36\n");
  }
  // The bytes are not a picture at all, so this exact URL proves the file was never decoded.
  EXPECT_EQ(content[4], (Json{{"type", "image_url"},
                              {"image_url", {{"url", "data:image/jpeg;base64,bm90IHJlYWxseSBhIGpwZWc="}}}}));
}

TEST(FrameImages, FailuresNameTheFrameAndKeepEarlierParts) {
  test::ScratchDir dir("frames-bad");
  const fs::path fake = dir.path() / "broken.png";
  { std::ofstream(fake, std::ios::binary) << "not a png"; }
  const fs::path jpg = dir.path() / "ok.jpg";
  { std::ofstream(jpg, std::ios::binary) << "x"; }
  Json content = Json::array();
  // Work stops at the broken second frame: the first part stays in `content` and the third is
  // never added.
  auto result = build_frame_image_parts(content, {{0, jpg}, {1, fake}, {2, jpg}});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Cannot decode analysis frame " + fake.string() + ": ")) << result.error();
  EXPECT_EQ(content.size(), 1u);
  // A file that cannot be opened gives the plain system message, without the frame's path.
  auto missing = build_frame_image_parts(content, {{0, dir.path() / "missing.jpg"}});
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  Json none = Json::array();
  EXPECT_TRUE(build_frame_image_parts(none, {}));
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qv::smart_clip
