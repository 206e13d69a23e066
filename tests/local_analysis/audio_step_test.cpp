// The audio extraction step on real videos made with the ffmpeg CLI.
#include "local_analysis/audio_step.h"

#include <gtest/gtest.h>

#include "local_analysis/analysis_json.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using qv::test::read_file;
using qv::test::ScratchDir;

// Runs the audio extraction step on one-second videos generated by ffmpeg, which must be
// installed. Each test builds its inputs through the fixture, with every path in a scratch
// directory, then checks the wav, the availability file and the checkpoint row that the step
// leaves. Progress goes through a callback that can refuse, and cancellation through an int whose
// address the inputs carry. The last test checks on its own which files count as usable audio.
void make_video(const fs::path& out, bool with_audio) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc2=size=160x120:rate=10:duration=1"};
  // ffmpeg applies options to the next file named, so the sound input has to come before the codec
  // options, which belong to the output.
  if (with_audio) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:a", "aac"});
  }
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", out.string()});
  platform::SpawnOptions options;
  options.argv = argv;
  auto child = platform::ChildProcess::spawn(std::move(options));
  ASSERT_TRUE(child);
  auto status = child->wait();
  // ASSERT_TRUE returns from this helper only; the calling test is marked as failed but runs on.
  ASSERT_TRUE(status && status->code && *status->code == 0) << "ffmpeg failed";
}

class AudioStepTest : public ::testing::Test {
 protected:
  ScratchDir dir{"audio-step"};
  LocalProgressStore store = open_progress_store(dir.path() / "smart-clip.sqlite3").value();
  std::vector<std::string> messages;
  // The inputs carry this flag's address, so a nonzero value set before the run reaches the
  // extraction.
  int cancel = 0;
  AudioExtractInputs inputs(const fs::path& source) {
    return {[this](double p, std::string_view m) -> Result<void> {
              // to_string writes six decimals and the first four characters are kept: 0.03 becomes
              // 0.030000, then 0.03. This cuts and does not round.
              messages.push_back(std::to_string(p).substr(0, 4) + " " + std::string(m));
              return {};
            },
            source, dir.path() / "analysis-audio.wav", dir.path() / "audio-availability.json", &cancel};
  }
};

TEST_F(AudioStepTest, SourceWithAudio) {
  make_video(dir.path() / "av.mp4", true);
  auto r = run_audio_extract_step(store, "fp", inputs(dir.path() / "av.mp4"));
  ASSERT_TRUE(r) << r.error();
  // The result has two layers: the step succeeded, and its value says whether the source has
  // sound.
  EXPECT_TRUE(*r);
  EXPECT_TRUE(is_usable_audio_file(dir.path() / "analysis-audio.wav"));
  // The text is compared byte for byte: keys in alphabetical order, two blanks of indent and no
  // line break at the end.
  EXPECT_EQ(read_file(dir.path() / "audio-availability.json"),
            "{\n  \"channels\": 1,\n  \"has_audio\": true,\n  \"sample_rate\": 16000\n}");
  EXPECT_EQ(messages, (std::vector<std::string>{"0.03 Extracting 16 kHz mono audio from source video"}));
  EXPECT_FALSE(fs::exists(dir.path() / "analysis-audio.wav.partial"));
  EXPECT_TRUE(load_step_checkpoint(store, "audio_extract", "fp",
                                   {dir.path() / "analysis-audio.wav", dir.path() / "audio-availability.json"}));
}

TEST_F(AudioStepTest, SourceWithoutAudioLeavesTheHeaderOnlyWav) {
  make_video(dir.path() / "v.mp4", false);
  auto r = run_audio_extract_step(store, "fp", inputs(dir.path() / "v.mp4"));
  ASSERT_TRUE(r) << r.error();
  // A video without sound is not an error; the step succeeds with false.
  EXPECT_FALSE(*r);
  const std::string wav = read_file(dir.path() / "analysis-audio.wav");
  const auto want = empty_analysis_wav();
  EXPECT_EQ(wav, std::string(reinterpret_cast<const char*>(want.data()), want.size()));
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The sample rate is stored low byte first: 0x80 + 0x3E * 256 = 128 + 15872 = 16000. Without the
  // unsigned cast, 0x80 could be read as a negative char.
  EXPECT_EQ(static_cast<unsigned char>(wav[24]) | static_cast<unsigned char>(wav[25]) << 8, 16000);
  EXPECT_EQ(read_has_audio(*read_json_file(dir.path() / "audio-availability.json")), false);
  // The wav exists but does not count as usable, so the file's presence alone does not tell that
  // there is sound.
  EXPECT_FALSE(is_usable_audio_file(dir.path() / "analysis-audio.wav"));
}

TEST_F(AudioStepTest, FailuresLeaveNothingAtTheFinalName) {
  // Refused stage update: the media core is never called.
  AudioExtractInputs in = inputs(dir.path() / "missing.mp4");
  // The source is missing too, so a step that went on to the extraction would fail with another
  // text than this one.
  in.report = [](double, std::string_view) -> Result<void> { return fail("cancelled"); };
  EXPECT_EQ(run_audio_extract_step(store, "fp", in).error(), "cancelled");
  EXPECT_EQ(read_step_checkpoint(store, "audio_extract")->status, "failed");

  // A failing extraction leaves no partial audio for a rerun to adopt.
  auto r = run_audio_extract_step(store, "fp", inputs(dir.path() / "missing.mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "audio extraction failed: -3 (the file was not found)");
  EXPECT_FALSE(fs::exists(dir.path() / "analysis-audio.wav"));
  EXPECT_FALSE(fs::exists(dir.path() / "analysis-audio.wav.partial"));

  // A cancelled extraction likewise.
  make_video(dir.path() / "av.mp4", true);
  // Raised before the step starts, on a source that would otherwise extract well.
  cancel = 1;
  r = run_audio_extract_step(store, "fp", inputs(dir.path() / "av.mp4"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "audio extraction failed: -203");
  EXPECT_FALSE(fs::exists(dir.path() / "analysis-audio.wav"));
}

TEST(UsableAudioFile, SizeAndKind) {
  ScratchDir dir("usable-audio");
  // The two sizes pin the limit: 1024 bytes pass and 1023 do not. The content is plain filler, so
  // only size and file kind are judged.
  qv::test::write_file(dir.path() / "a1024", std::string(1024, 'x'));
  qv::test::write_file(dir.path() / "a1023", std::string(1023, 'x'));
  fs::create_directory(dir.path() / "folder");
  // The target is itself usable, so the refusal below is due to the link and not to what it points
  // to.
  fs::create_symlink(dir.path() / "a1024", dir.path() / "link");
  EXPECT_TRUE(is_usable_audio_file(dir.path() / "a1024"));
  EXPECT_FALSE(is_usable_audio_file(dir.path() / "a1023"));
  EXPECT_FALSE(is_usable_audio_file(dir.path() / "folder"));
  EXPECT_FALSE(is_usable_audio_file(dir.path() / "link"));
  EXPECT_FALSE(is_usable_audio_file(dir.path() / "none"));
}

}  // namespace
}  // namespace qv::app
