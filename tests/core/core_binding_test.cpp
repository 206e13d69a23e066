// The application's wrappers of the media core: status-to-text rules, the
// NUL check before the library is called, and each wrapper on a real call.
#include <gtest/gtest.h>

#include <fstream>

#include "core_fixtures.h"
#include "quorvane_test/small_disk.h"
#include "local_analysis/core_binding.h"

using namespace qvtest;
using namespace std::string_literals;

// Each row hands the same status and library text to both functions, so their rules can be
// compared side by side. The library's text is shown for -100 when there is some, and fixed words
// replace it when it is empty or null. Under a plain code such as -4 it is dropped even when
// present.
TEST(CoreBinding, ErrorTexts) {
  struct Case {
    const char* name;
    int status;
    const char* last_error;
    std::string error_text;  // core_error_text("thumbnail extraction", ...)
    std::string clip_text;   // clip_export_error_text
  } cases[] = {
      {"plain code ignores the library text", -4, "extract_thumbnail: input has no video stream",
       "thumbnail extraction failed: -4", "Original video has no exportable audio/video streams"},
      {"-1", -1, "", "thumbnail extraction failed: -1", "Export failed: -1"},
      {"-7", -7, "", "thumbnail extraction failed: -7", "Invalid highlight time range"},
      {"-8", -8, "", "thumbnail extraction failed: -8",
       "Could not trim a valid clip from the original video; check the time range"},
      {"-10", -10, "", "thumbnail extraction failed: -10", "Export failed: -10"},
      {"-100 with text", -100, "x: boom", "thumbnail extraction failed: x: boom", "export failed: x: boom"},
      {"-101 empty text", -101, "", "thumbnail extraction internal error (native exception)",
       "export internal error (native exception)"},
      {"-100 null text", -100, nullptr, "thumbnail extraction internal error (native exception)",
       "export internal error (native exception)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qv::app::core_error_text("thumbnail extraction", c.status, c.last_error), c.error_text);
    EXPECT_EQ(qv::app::clip_export_error_text(c.status, c.last_error), c.clip_text);
  }
}

TEST(CoreBinding, PathConversionRefusesNulAndReplacesInvalidUtf8) {
  // The s suffix keeps the bytes behind the NUL. From a bare literal the path would end at "abcde"
  // and there would be nothing to refuse. Five bytes stand before the NUL, hence the zero-based
  // position 5.
  auto nul = qv::app::path_to_c_string(std::filesystem::path("abcde\0f.mp4"s));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "nul byte found in provided data at position: 5");
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are EF BF
  // BD, and the conversion still succeeds.
  auto bad = qv::app::path_to_c_string(std::filesystem::path("a\xff.mp4"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, "a\xEF\xBF\xBD.mp4");
}

TEST(CoreBinding, NulChecksHappenBeforeTheLibraryIsCalled) {
  TempDir tmp;
  std::filesystem::path bad("in\0.mp4"s);
  EXPECT_EQ(qv::app::core_export_highlight_clip(bad, tmp.path("o.mp4"), 0, 1).error(),
            "nul byte found in provided data at position: 2");
  // in.mp4 is never created here, so getting the NUL message and not a not-found status shows that
  // the output path is checked before the input is opened.
  EXPECT_EQ(qv::app::core_extract_thumbnail(tmp.path("in.mp4"), std::filesystem::path("o\0.jpg"s), 0, 320).error(),
            "nul byte found in provided data at position: 1");
  EXPECT_EQ(qv::app::core_query_system_resources("abc\0def"s).error(),
            "Invalid GPU adapter name: nul byte found in provided data at position: 3");
  // TempDir pointed the core's log into this folder, so an export that had logged a line would
  // have left the file.
  EXPECT_FALSE(fs::exists(tmp.log())) << "no export ran";
}

TEST(CoreBinding, WrappersOnRealCalls) {
  TempDir tmp;
  std::string av = fixture(Fixture::av_10s);
  std::string silent = fixture(Fixture::video_only_5s);
  std::string missing = tmp.path("missing.mp4");

  EXPECT_TRUE(qv::app::core_extract_thumbnail(av, tmp.path("t.jpg"), 1.0, 320));
  EXPECT_EQ(qv::app::core_extract_thumbnail(missing, tmp.path("t.jpg"), 1.0, 320).error(),
            "thumbnail extraction failed: -3");

  EXPECT_TRUE(qv::app::core_export_highlight_clip(av, tmp.path("c.mp4"), 1.0, 2.0));
  EXPECT_EQ(qv::app::core_export_highlight_clip(missing, tmp.path("c.mp4"), 1.0, 2.0).error(),
            "Original video file not found");

  // One frame per second from a 10 s video gives targets at 0 to 9 s, which makes ten frames.
  auto frames = qv::app::core_extract_analysis_frames(av, tmp.path("frames"), 1.0, 160, true, nullptr, nullptr,
                                                      nullptr);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 10u);
  // The flag is set before the call and stays set, so the audio call further down can reuse it.
  // The frames wrapper turns the cancel into the word "cancelled", while the audio wrapper keeps
  // the status -203 in its text.
  int cancel = 1;
  EXPECT_EQ(qv::app::core_extract_analysis_frames(av, tmp.path("f2"), 1.0, 160, false, &cancel, nullptr, nullptr)
                .error(),
            "cancelled");

  EXPECT_EQ(qv::app::core_extract_audio_wav(av, tmp.path("a.wav"), 16000, nullptr), true);
  // A video without sound is a successful call with the value false, not an error.
  EXPECT_EQ(qv::app::core_extract_audio_wav(silent, tmp.path("s.wav"), 16000, nullptr), false);
  EXPECT_EQ(qv::app::core_extract_audio_wav(av, tmp.path("x.wav"), 16000, &cancel).error(),
            "audio extraction failed: -203");

  // What is wrong with the source is said in words after the status.
  std::ofstream(tmp.path("empty.mp4")).flush();
  // The content decides, not the .mp4 name: plain text gets the same status as an empty file.
  std::ofstream(tmp.path("notes.mp4")) << "these are notes, not a video\n";
  const struct {
    std::string input;
    const char* audio;
    const char* frames;
  } sources[] = {
      {tmp.path("empty.mp4"), "audio extraction failed: -4 (the file is not a readable video)",
       "analysis frame extraction failed: -4 (the file is not a readable video)"},
      {tmp.path("notes.mp4"), "audio extraction failed: -4 (the file is not a readable video)",
       "analysis frame extraction failed: -4 (the file is not a readable video)"},
      {missing, "audio extraction failed: -3 (the file was not found)",
       "analysis frame extraction failed: -3 (the file was not found)"},
  };
  for (const auto& c : sources) {
    SCOPED_TRACE(c.input);
    auto audio = qv::app::core_extract_audio_wav(c.input, tmp.path("bad.wav"), 16000, nullptr);
    // The test must stop here if the call succeeded, since error() is read next.
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), c.audio);
    auto frames = qv::app::core_extract_analysis_frames(c.input, tmp.path("bad-frames"), 1.0, 160, false, nullptr,
                                                        nullptr, nullptr);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.frames);
  }

  auto resources = qv::app::core_query_system_resources();
  ASSERT_TRUE(resources);
  EXPECT_GT(resources->logical_cpu_count, 0u);
  EXPECT_TRUE(qv::app::core_query_system_resources(" Some GPU "));
}

// Frames written to a disk with no room left say that the disk is full, also
// after a short write, on the writer thread of one job and on split jobs.
TEST(CoreBindingFullDisk, FrameWritesOnAFullDiskSayTheDiskIsFull) {
  const auto disk = qv::test::small_disk("8m");
  // Without a small disk the test ends here and counts as passed, having checked nothing.
  if (!disk) return;
  TempDir tmp;
  const struct {
    const char* name;
    Fixture video;
    std::uintmax_t room;  // bytes left free
  } cases[] = {
      {"one job, nothing free", Fixture::sd_360p, 0},
      {"one job, a short write", Fixture::sd_360p, 8192},
      {"split jobs", Fixture::long_lowres, 0},
  };
  const fs::path filler = *disk / "filler";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = fixture(c.video);
    // ENOSPC shows that the filler stopped growing because the disk was full and not for another
    // reason.
    ASSERT_EQ(qv::test::fill_disk(filler), ENOSPC);
    // Cutting the filler's tail gives room back. With 8192 bytes free a frame can be started but
    // not finished, which brings about the short write.
    if (c.room > 0) fs::resize_file(filler, fs::file_size(filler) - c.room);
    auto frames = qv::app::core_extract_analysis_frames(video, *disk / "frames", 1.0, 360, false, nullptr, nullptr,
                                                        nullptr, *disk / "frames" / "derived");
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "analysis frame extraction failed: -9 (the frame folder cannot be written: "
                              "No space left on device (os error 28))");
    // Both are removed so that the next row fills the disk afresh. The derived folder lies inside
    // frames and goes with it.
    fs::remove_all(*disk / "frames");
    fs::remove(filler);
  }
}

// The speech step's WAV file on a full disk says so, also when the failure
// shows only at the close, where the buffered tail is written.
TEST(CoreBindingFullDisk, AudioWritesOnAFullDiskSayTheDiskIsFull) {
  const auto disk = qv::test::small_disk("8m");
  if (!disk) return;
  const fs::path filler = *disk / "filler";
  // Both values are spelled as uintmax_t because the braced list needs a single element type. With
  // 64 KiB free the file can be opened and partly written before the room runs out.
  for (const std::uintmax_t room : {std::uintmax_t{0}, std::uintmax_t{64 * 1024}}) {
    SCOPED_TRACE(room);
    ASSERT_EQ(qv::test::fill_disk(filler), ENOSPC);
    if (room > 0) fs::resize_file(filler, fs::file_size(filler) - room);
    auto audio = qv::app::core_extract_audio_wav(fixture(Fixture::av_10s), (*disk / "audio.wav").string(), 16000, nullptr);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), "audio extraction failed: -9 (decoding or writing the audio failed: "
                             "No space left on device (os error 28))");
    fs::remove(*disk / "audio.wav");
    fs::remove(filler);
  }
}
