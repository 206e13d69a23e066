// Chunked transcription against the whisper stub with a fake voice-activity
// detector: slices, the merge, the golden transcript, batches and resume.
#include "local_analysis/speech_chunks.h"

#include <gtest/gtest.h>

#include "local_analysis/analysis_json.h"
#include "local_analysis/asr_step.h"
#include "quorvane_test/temp_env.h"
#include "speech_fixtures.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::read_file;
using test::FakeTime;
using test::WhisperStub;

// Reads four bytes as a little-endian number, starting with the highest one: 00 7D 00 00 gives
// 0x7D00 = 32000. The cast to unsigned char keeps bytes from 0x80 upward from being sign-extended.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(WavSlice, WholeSamplesWithinTheAudio) {
  qv::test::ScratchDir dir("wav-slice");
  const std::string wav = test::make_wav(20.0);
  struct Case {
    const char* name;
    double start, duration;
    std::size_t first_byte, bytes;
  };
  // One second is 16000 samples of 2 bytes, so 32000 bytes. A start of 1.00004 s is sample
  // 16000.64, rounded to 16001 and thus byte 32002. The end is taken from the start as given: -1.0
  // + 1.5 leaves 0.5 s or 16000 bytes, not 1.5 s. From 19.5 s only half a second of the 20
  // remains.
  const Case cases[] = {
      {"exact sample offset", 16.016, 1.0, 512512, 32000},
      {"rounded to the nearest sample", 1.00004, 0.5, 32002, 16000},
      {"negative start taken as 0", -1.0, 1.5, 0, 16000},
      {"end limited to the audio", 19.5, 5.0, 624000, 16000},
      {"window past the end is empty", 25.0, 2.0, 640000, 0},
      {"end before start is empty", 3.0, -2.0, 96000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir.path() / "slice.wav";
    ASSERT_TRUE(write_wav_slice(wav, out, c.start, c.duration));
    const std::string s = read_file(out);
    ASSERT_EQ(s.size(), 44 + c.bytes);
    EXPECT_EQ(s.substr(0, 4), "RIFF");
    // Bytes 8 to 39 are the same as in the source header; only the two size fields around them, at
    // 4 and 40, depend on the slice.
    EXPECT_EQ(s.substr(8, 32), wav.substr(8, 32));
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus 44 - 8 = 36.
    EXPECT_EQ(u32_at(s, 4), c.bytes + 36);
    EXPECT_EQ(u32_at(s, 40), c.bytes);
    // Compared inside EXPECT_TRUE so that a failure prints a short message and not the raw
    // samples. For the window past the end, substr starts exactly at the string's end, which is
    // allowed and gives an empty string.
    EXPECT_TRUE(s.substr(44) == wav.substr(44 + c.first_byte, c.bytes)) << "samples differ";
  }
  EXPECT_EQ(speech_chunk_file_name(7, "wav"), "speech-007.wav");
  // Three digits are the minimum width, not a limit.
  EXPECT_EQ(speech_chunk_file_name(1234, "json"), "speech-1234.json");
}

TEST(MergeChunkAnswers, MovesTimesOntoTheAudioLine) {
  const std::vector<SpeechChunk> chunks = {{0, 10.0, 3.0}, {1, 20.0, 2.0}, {2, 30.0, 1.0}, {3, 40.0, 1.0}};
  // The four answers cover the forms a reply can take. The first has segments, whose times move by
  // the chunk's start: 1.5 + 10 = 11.5, while the start "?" is kept as it is. The second has text
  // only and gets one segment over its whole chunk, 20 to 22. Blank text and text that is not a
  // string add no segment.
  const std::vector<json> answers = {
      json::parse(R"({"text":" hello ","segments":[{"start":1.5,"end":2.5,"text":"hello","id":4,
                      "words":[{"word":"hello","start":1.5,"end":2,"probability":0.5},{"word":"x","start":"?"}]}]})"),
      json::parse(R"({"text":"no segments"})"),
      json::parse(R"({"text":"   "})"),
      json::parse(R"({"segments":[],"text":5})"),
  };
  // The joined text trims each answer and leaves out the blank ones, while the "chunks" list keeps
  // the text untrimmed, as in " hello ".
  const json merged = merge_chunk_answers(chunks, answers, 50.0);
  const json want = json::parse(R"({
    "chunks": [
      {"duration_sec": 3.0, "index": 0, "start_sec": 10.0, "text": " hello "},
      {"duration_sec": 2.0, "index": 1, "start_sec": 20.0, "text": "no segments"},
      {"duration_sec": 1.0, "index": 2, "start_sec": 30.0, "text": "   "},
      {"duration_sec": 1.0, "index": 3, "start_sec": 40.0, "text": ""}],
    "duration": 50.0,
    "segments": [
      {"end": 12.5, "id": 4, "offset_sec": 10.0, "start": 11.5, "text": "hello",
       "words": [{"end": 12.0, "probability": 0.5, "start": 11.5, "word": "hello"}, {"start": "?", "word": "x"}]},
      {"end": 22.0, "offset_sec": 20.0, "start": 20.0, "text": "no segments"}],
    "text": "hello\nno segments"})");
  EXPECT_TRUE(json_equal_exact(merged, want)) << merged.dump(2);
}

// Six speech ranges of distinct lengths; each chunk's audio starts with a
// marker "CHUNK<i>" the stub can be scripted on.
const std::vector<SpeechRange> kRanges = {{1.0, 1.0}, {3.0, 1.5}, {5.0, 2.0}, {8.0, 1.25}, {10.0, 0.5}, {12.0, 0.75}};

// Sets up 14 s of audio, a fake detector, a sanitizer that changes nothing and a fake clock.
// Members are initialised in the order they are declared, so the folder must stay before the audio
// path and the clock before the hooks taken from it.
class ChunkedTest : public ::testing::Test {
 protected:
  qv::test::ScratchDir dir{"speech-chunks"};
  fs::path audio = dir.path() / "analysis-audio.wav";
  FakeTime time;
  SpeechClientHooks hooks = time.hooks();
  std::vector<SpeechRange> ranges = kRanges;
  int vad_calls = 0;
  // The detector reads "ranges" when it is called, so a test can change that member up to the call
  // of transcribe. The lambda holds this, which ties the tools to the fixture's lifetime.
  SpeechTools tools{[this](const fs::path&) -> Result<std::vector<SpeechRange>> {
                      ++vad_calls;
                      return ranges;
                    },
                    [](const json& t) { return t; }};
  void SetUp() override {
    std::vector<std::pair<double, std::string>> tags;
    for (std::size_t i = 0; i < kRanges.size(); ++i) tags.emplace_back(kRanges[i].start_sec, "CHUNK" + std::to_string(i));
    qv::test::write_file(audio, test::make_wav(14.0, tags));
  }
  // Asks without a key, so requests go directly to the transcription path. "workers" is also the
  // size of a batch, as the test with the failed chunk shows.
  Result<json> transcribe(const WhisperStub& stub, std::uint64_t workers) {
    return transcribe_in_speech_chunks({stub.base(), std::nullopt, "whisper-1", 3600, 2}, audio, dir.path(), workers,
                                       tools, hooks);
  }
  // The chunk indexes the stub was asked for, in arrival order.
  static std::vector<std::size_t> requested_chunks(const WhisperStub& stub, std::size_t skip = 0) {
    std::vector<std::size_t> out;
    const auto forms = stub.forms();
    for (std::size_t k = skip; k < forms.size(); ++k) {
      // The first form field is the audio file. Its size tells the chunk because the durations
      // differ: 1.0 s is 44 + 32000 bytes, 0.5 s is 44 + 16000. A new range with a duration
      // already in use would be counted twice.
      const auto size = forms[k]["fields"][0]["size"].get<std::size_t>();
      for (std::size_t i = 0; i < kRanges.size(); ++i) {
        if (size == 44 + static_cast<std::size_t>(kRanges[i].duration_sec * 32000)) out.push_back(i);
      }
    }
    // Workers of one batch can reach the stub in either order. Sorting makes the result
    // comparable: it tells which chunks were asked for, not when.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ChunkedTest, TranscriptEqualsTheGoldenFile) {
  WhisperStub stub;
  auto t = transcribe(stub, 1);
  ASSERT_TRUE(t) << t.error();
  ASSERT_TRUE(write_pretty_json_file(dir.path() / "asr.json", *t));
  EXPECT_EQ(read_file(dir.path() / "asr.json"), read_file(fs::path(QV_LOCAL_ANALYSIS_GOLDEN_DIR) / "asr.json"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "asr-chunks" / "speech-005.wav"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "asr-chunks" / "speech-005.json"));
  // A rerun takes every chunk from its stored answer.
  ASSERT_TRUE(transcribe(stub, 2));
  // Still the six requests of the first run, although the second one used another number of
  // workers.
  EXPECT_EQ(stub.forms().size(), 6u);
}

TEST_F(ChunkedTest, FailedChunkFinishesItsBatchAndARerunAsksOnlyForTheMissing) {
  // A 403 is not retried, so chunk 2 fails on its one request. The scripted answer is then used
  // up, and the rerun gets a normal answer for the same chunk.
  WhisperStub stub(json::array({{{"match", {{"contains", "CHUNK2"}}}, {"status", 403}}}));
  auto t = transcribe(stub, 2);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "ASR transcription failed: HTTP status client error (403 Forbidden) for url (" + stub.base() +
                           "/audio/transcriptions)");
  EXPECT_EQ(requested_chunks(stub), (std::vector<std::size_t>{0, 1, 2, 3}));  // batch {2, 3} ran whole, {4, 5} never
  EXPECT_TRUE(fs::exists(dir.path() / "asr-chunks" / "speech-003.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "asr-chunks" / "speech-002.json"));

  // An unreadable stored answer counts as missing and is replaced.
  qv::test::write_file(dir.path() / "asr-chunks" / "speech-001.json", "{not json");
  // Marks where the first run's requests end, so that the check below sees only those of the
  // rerun.
  const std::size_t before = stub.forms().size();
  auto again = transcribe(stub, 2);
  ASSERT_TRUE(again) << again.error();
  // Chunk 1 has a broken answer, chunk 2 failed, and 4 and 5 were never asked for. Chunks 0 and 3
  // are taken from their stored answers.
  EXPECT_EQ(requested_chunks(stub, before), (std::vector<std::size_t>{1, 2, 4, 5}));
  EXPECT_EQ((*again)["chunks"].size(), 6u);
  EXPECT_TRUE(read_json_file(dir.path() / "asr-chunks" / "speech-001.json"));
}

TEST_F(ChunkedTest, NoSpeechMeansNoFolderAndNoRequest) {
  WhisperStub stub;
  ranges.clear();
  auto t = transcribe(stub, 2);
  ASSERT_TRUE(t);
  // The duration comes from the audio, not from the detected speech, so it is 14.0 even without a
  // range.
  EXPECT_EQ(t->dump(), R"({"chunks":[],"duration":14.0,"segments":[],"text":""})");
  EXPECT_FALSE(fs::exists(dir.path() / "asr-chunks"));
  EXPECT_TRUE(stub.server.requests().empty());

  // The file now has a header and no samples. Without speech ranges this is still a success; the
  // same file becomes an error below, once there are ranges to cut from it.
  qv::test::write_file(audio, std::string(test::make_wav(0.0)));
  t = transcribe(stub, 1);
  EXPECT_EQ(t->dump(), R"({"chunks":[],"duration":0.0,"segments":[],"text":""})");

  ranges = kRanges;
  EXPECT_EQ(transcribe(stub, 1).error(), "Extracted audio is empty");
  // A detector error must reach the caller unchanged, with no prefix.
  tools.detect_speech = [](const fs::path&) -> Result<std::vector<SpeechRange>> {
    return fail("Silero VAD requires 16 kHz mono PCM16 WAV audio");
  };
  EXPECT_EQ(transcribe(stub, 1).error(), "Silero VAD requires 16 kHz mono PCM16 WAV audio");
}

TEST_F(ChunkedTest, CleanedAnswersAreStoredAndTheMergeIsCleaned) {
  WhisperStub stub;
  // The added member makes the sanitizer's work visible. The merge builds a new object, so finding
  // the mark there as well as in the stored chunk shows that the sanitizer ran on both.
  tools.sanitize = [](const json& t) {
    json c = t;
    c["cleaned"] = true;
    return c;
  };
  ranges.resize(1);
  auto t = transcribe(stub, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["cleaned"], true);
  EXPECT_EQ((*read_json_file(dir.path() / "asr-chunks" / "speech-000.json"))["cleaned"], true);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

TEST(DefaultSpeechTools, SilenceGivesTheEmptyTranscriptWithoutARequest) {
  qv::test::ScratchDir dir("speech-tools");
  const fs::path audio = dir.path() / "analysis-audio.wav";
  std::string wav = test::make_wav(3.0);
  // Keeps the 44-byte header and sets the samples to zero. The real detector runs here and must
  // find no speech in them.
  std::fill(wav.begin() + 44, wav.end(), '\0');
  qv::test::write_file(audio, wav);
  WhisperStub stub;
  auto t = transcribe_in_speech_chunks({stub.base(), std::nullopt, "whisper-1", 3600, 2}, audio, dir.path(), 1,
                                       default_speech_tools());
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->dump(), R"({"chunks":[],"duration":3.0,"segments":[],"text":""})");
  EXPECT_TRUE(stub.server.requests().empty());

  // Byte 22 is the low byte of the channel count in the WAV header. The samples stay the same, so
  // the header alone leads to the error.
  wav[22] = 2;  // stereo
  qv::test::write_file(audio, wav);
  EXPECT_EQ(transcribe_in_speech_chunks({stub.base(), std::nullopt, "whisper-1", 3600, 2}, audio, dir.path(), 1,
                                        default_speech_tools())
                .error(),
            "Silero VAD requires 16 kHz mono PCM16 WAV audio");
}

}  // namespace
}  // namespace qv::app
