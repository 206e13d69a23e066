#include "local_vad.h"

#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv::vad {
namespace {

namespace fs = std::filesystem;

// A canonical 44-byte header followed by `samples` 16-bit samples.
std::vector<std::uint8_t> wav_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                    const std::vector<std::int16_t>& samples = {}) {
  std::vector<std::uint8_t> b(44, 0);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xffff);
    put16(at + 2, v >> 16);
  };
  std::memcpy(b.data(), "RIFF", 4);
  put32(4, static_cast<std::uint32_t>(36 + samples.size() * 2));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  put32(28, rate * channels * bits / 8);
  put16(32, channels * bits / 8);
  put16(34, bits);
  std::memcpy(b.data() + 36, "data", 4);
  put32(40, static_cast<std::uint32_t>(samples.size() * 2));
  for (auto s : samples) {
    b.push_back(static_cast<std::uint16_t>(s) & 0xff);
    b.push_back(static_cast<std::uint16_t>(s) >> 8);
  }
  return b;
}

TEST(VadWav, HeaderChecks) {
  const auto good = wav_bytes(1, 16000, 16, {0, 16384, -32768});
  auto not_riff = good;
  std::memcpy(not_riff.data(), "RIFX", 4);
  auto short_file = good;
  short_file.resize(43);
  // The chunk names after the fixed fields are not examined: an extra chunk
  // before "data" passes and its bytes are read as samples from byte 44.
  auto extra_chunk = good;
  std::memcpy(extra_chunk.data() + 36, "LIST", 4);
  auto odd_tail = good;
  odd_tail.push_back(0x7f);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> samples;  // none: refused
  };
  const Case cases[] = {
      {"mono 16 kHz 16-bit", good, 3},
      {"header only", wav_bytes(1, 16000, 16), 0},
      {"43 bytes", short_file, std::nullopt},
      {"stereo", wav_bytes(2, 16000, 16), std::nullopt},
      {"8 kHz", wav_bytes(1, 8000, 16), std::nullopt},
      {"8-bit", wav_bytes(1, 16000, 8), std::nullopt},
      {"24-bit", wav_bytes(1, 16000, 24), std::nullopt},
      {"not RIFF", not_riff, std::nullopt},
      {"extra chunk", extra_chunk, 3},
      {"trailing odd byte", odd_tail, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto samples = decode_wav(c.bytes);
    if (!c.samples) {
      ASSERT_FALSE(samples);
      EXPECT_EQ(samples.error(), "Silero VAD requires 16 kHz mono PCM16 WAV audio");
    } else {
      ASSERT_TRUE(samples) << samples.error();
      EXPECT_EQ(samples->size(), *c.samples);
    }
  }
  auto values = decode_wav(good);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::vector<float>{0.0F, 0.5F, -1.0F}));
}

// Probabilities per 512-sample window built from runs of (value, windows).
std::vector<float> windows(std::initializer_list<std::pair<float, int>> runs) {
  std::vector<float> out;
  for (auto [p, n] : runs) out.insert(out.end(), static_cast<std::size_t>(n), p);
  return out;
}

TEST(VadSegmentation, HysteresisTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> probabilities;
    std::uint64_t samples;
    std::vector<SampleSpan> expected;
  };
  const Case cases[] = {
      {"silence throughout", windows({{0.1F, 40}}), 40 * 512, {}},
      // 7 windows (3584 samples) of speech, then 16 windows of silence: too short.
      {"short speech dropped", windows({{0.9F, 7}, {0.1F, 17}}), 24 * 512, {}},
      // Closed once the silence exceeds 7999 samples: silence starts at 5120,
      // the window ending at 13312 (8192 later) closes it.
      {"speech then long silence", windows({{0.1F, 2}, {0.9F, 8}, {0.1F, 20}}), 30 * 512, {{1024, 5120}}},
      {"speech to the end", windows({{0.1F, 2}, {0.9F, 10}}), 12 * 512 - 100, {{1024, 12 * 512 - 100}}},
      // 0.5 is speech; 0.35 and NaN are neutral: they extend but don't open.
      {"exactly 0.5 opens", windows({{0.5F, 10}}), 10 * 512, {{0, 5120}}},
      {"0.35 and NaN are neutral", windows({{0.35F, 3}, {nan, 3}, {0.9F, 8}, {0.35F, 20}, {nan, 4}}), 38 * 512,
       {{3072, 38 * 512}}},
      // A short dip below 0.35 (< 8000 samples) does not close the segment and
      // a pending silence start does not shorten the last segment.
      {"short dip kept", windows({{0.9F, 8}, {0.1F, 10}, {0.9F, 8}, {0.2F, 3}}), 29 * 512, {{0, 29 * 512}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(segment_probabilities(c.probabilities, c.samples), c.expected);
  }
}

TEST(VadSegmentation, LongSpeechIsCutAtSixtySecondsAndNotMerged) {
  // Two minutes of speech: cut when a segment passes 959999 samples.
  const std::uint64_t n = 120 * 16000;
  const auto probabilities = windows({{0.9F, static_cast<int>(n / 512)}});
  const auto raw = segment_probabilities(probabilities, n);
  ASSERT_EQ(raw.size(), 2U);
  EXPECT_EQ(raw[0], (SampleSpan{0, 960000}));
  EXPECT_EQ(raw[1], (SampleSpan{960000, n}));
  // Touching, but joined they would exceed 60 s.
  EXPECT_EQ(pad_and_merge(raw, n), raw);
}

TEST(VadSegmentation, PaddingAndMergingTable) {
  struct Case {
    const char* name;
    std::vector<SampleSpan> raw;
    std::uint64_t samples;
    std::vector<SampleSpan> expected;
  };
  const Case cases[] = {
      {"clamped to the file", {{1000, 20000}}, 22000, {{0, 22000}}},
      {"padding stops at the gap's midpoint", {{16000, 32000}, {40000, 56000}}, 200000, {{9600, 62400}}},
      // 44800-sample gap: padding brings it to 32000, so the two join.
      {"2.8 s gap merges", {{16000, 48000}, {92800, 124800}}, 400000, {{9600, 131200}}},
      {"3 s gap stays apart", {{16000, 48000}, {96000, 128000}}, 400000, {{9600, 54400}, {89600, 134400}}},
      // The gap would merge but the joined span would pass 60 s.
      {"merge limited to 60 s", {{0, 900000}, {920000, 960000}}, 1000000, {{0, 906400}, {913600, 966400}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pad_and_merge(c.raw, c.samples), c.expected);
  }
}

// Runs a program and fails the test when it does not exit 0.
void run(std::vector<std::string> argv) {
  auto out = platform::run_process({.argv = std::move(argv)});
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->status.success()) << out->stderr_text;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

class VadOnSpeech : public ::testing::Test {
 protected:
  // espeak-ng speaking `text` with three seconds of silence before it and
  // four after, as a 16 kHz mono 16-bit WAV; that `repeats` times in a row.
  fs::path spoken_wav(const std::string& name, const std::string& text, int repeats = 1) {
    const fs::path spoken = dir_.path() / (name + ".spoken.wav");
    const fs::path once = dir_.path() / (name + ".once.wav");
    const fs::path wav = dir_.path() / (name + ".wav");
    run({"espeak-ng", "-v", "en", "-s", "150", "-w", spoken.string(), text});
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", spoken.string(), "-af", "adelay=3000,apad=pad_dur=4",
         "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1",
         once.string()});
    run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-stream_loop", std::to_string(repeats - 1), "-i",
         once.string(), "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1", wav.string()});
    return wav;
  }

  test::ScratchDir dir_{"vad"};
  test::TempEnv home_{"vad-home"};  // espeak-ng's sound client writes to the home's config
};

TEST_F(VadOnSpeech, ASegmentCoversSpokenWords) {
  const fs::path wav =
      spoken_wav("speech", "The quick brown fox jumps over the lazy dog, and then it runs far away into the forest.");
  auto bytes = platform::read_file(wav);
  ASSERT_TRUE(bytes);
  const double total_s = static_cast<double>((bytes->size() - 44) / 2) / 16000.0;
  const double speech_end_s = total_s - 4.0;

  auto segments = detect_speech_segments(wav);
  ASSERT_TRUE(segments) << segments.error();
  ASSERT_FALSE(segments->empty());
  const auto& first = segments->front();
  const auto& last = segments->back();
  // Speech starts at 3 s and ends 4 s before the end; allow the network's
  // onset latency and the 400 ms padding.
  EXPECT_GT(first.start_s, 2.0);
  EXPECT_LT(first.start_s, 3.2);
  EXPECT_GT(last.start_s + last.duration_s, speech_end_s - 0.3);
  EXPECT_LT(last.start_s + last.duration_s, speech_end_s + 1.0);
  for (std::size_t i = 1; i < segments->size(); ++i) {
    EXPECT_GE((*segments)[i].start_s, (*segments)[i - 1].start_s + (*segments)[i - 1].duration_s);
  }
}

// Which way a window's probability steers the segmentation: opens or keeps
// speech, neutral, or silence.
int decision(float p) { return p >= 0.5F ? 2 : (p >= 0.35F || std::isnan(p)) ? 1 : 0; }

// The halves run the network's own operators on the same values and give the
// same bits on the machines we build on; the tolerance leaves room for kernels
// that sum in another order elsewhere. The tests check that no window of their
// audio lies that close to a threshold, so it cannot change a decision.
constexpr float kTolerance = 1e-6F;

std::vector<SampleSpan> speech_of(std::span<const float> probabilities, std::uint64_t samples) {
  return pad_and_merge(segment_probabilities(probabilities, samples), samples);
}

TEST_F(VadOnSpeech, ParallelHalvesGiveTheSequentialPassResult) {
  // Two minutes: eight spoken passages apart, so batches of every size below
  // end and start inside speech.
  const fs::path wav = spoken_wav(
      "long",
      "Meanwhile the players gather their gear and head out to the northern ridge, where the other team waits. "
      "Nobody expected the final round to be this close.",
      8);
  auto bytes = platform::read_file(wav);
  ASSERT_TRUE(bytes);
  auto samples = decode_wav({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  ASSERT_TRUE(samples) << samples.error();
  auto sequential = window_probabilities(*samples);
  ASSERT_TRUE(sequential) << sequential.error();
  const auto expected = speech_of(*sequential, samples->size());
  ASSERT_GE(expected.size(), 8U);
  for (std::size_t i = 0; i < sequential->size(); ++i) {
    const float p = (*sequential)[i];
    ASSERT_TRUE(std::abs(p - 0.5F) > kTolerance && std::abs(p - 0.35F) > kTolerance) << "window " << i << ": " << p;
  }

  struct Case {
    const char* name;
    ParallelOptions options;
  };
  const Case cases[] = {
      {"default batches and threads", {}},
      {"one thread", {.batch_windows = 256, .threads = 1}},
      {"one window per batch", {.batch_windows = 1, .threads = 4}},
      {"37-window batches", {.batch_windows = 37, .threads = 3}},
      {"one batch", {.batch_windows = 1 << 20, .threads = 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parallel = parallel_window_probabilities(*samples, c.options);
    ASSERT_TRUE(parallel) << parallel.error();
    ASSERT_EQ(parallel->size(), sequential->size());
    float worst = 0.0F;
    std::size_t joins_in_speech = 0;
    const std::size_t batch = c.options.batch_windows;
    for (std::size_t i = 0; i < sequential->size(); ++i) {
      worst = std::max(worst, std::abs((*parallel)[i] - (*sequential)[i]));
      EXPECT_EQ(decision((*parallel)[i]), decision((*sequential)[i])) << "window " << i;
      if (i > 0 && i % batch == 0 && decision((*sequential)[i - 1]) == 2 && decision((*sequential)[i]) == 2) {
        ++joins_in_speech;
      }
    }
    EXPECT_LE(worst, kTolerance);
    if (batch < sequential->size()) {
      EXPECT_GT(joins_in_speech, 0U);
    }
    EXPECT_EQ(speech_of(*parallel, samples->size()), expected);
  }
}

TEST(VadHalves, AudioAtWindowEdges) {
  // Loud noise, so the windows differ; lengths around the first windows'
  // edges and the 64-sample context.
  std::vector<float> noise(1600);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.6F, 0.6F);
  for (float& v : noise) v = value(rng);
  for (std::size_t n : {0, 1, 64, 65, 511, 512, 513, 1600}) {
    SCOPED_TRACE(n);
    const std::span<const float> samples(noise.data(), n);
    auto sequential = window_probabilities(samples);
    auto parallel = parallel_window_probabilities(samples, {.batch_windows = 2, .threads = 2});
    ASSERT_TRUE(sequential) << sequential.error();
    ASSERT_TRUE(parallel) << parallel.error();
    ASSERT_EQ(parallel->size(), (n + 511) / 512);
    ASSERT_EQ(parallel->size(), sequential->size());
    for (std::size_t i = 0; i < parallel->size(); ++i) {
      EXPECT_NEAR((*parallel)[i], (*sequential)[i], kTolerance) << "window " << i;
    }
  }
}

TEST_F(VadOnSpeech, FilesWithoutSpeechOrInTheWrongFormat) {
  const fs::path empty = dir_.path() / "empty.wav";
  write_bytes(empty, wav_bytes(1, 16000, 16));
  auto none = detect_speech_segments(empty);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());

  const fs::path quiet = dir_.path() / "quiet.wav";
  write_bytes(quiet, wav_bytes(1, 16000, 16, std::vector<std::int16_t>(16000 * 3, 0)));
  auto silent = detect_speech_segments(quiet);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_TRUE(silent->empty());

  const fs::path narrow = dir_.path() / "narrow.wav";
  run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
       "-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le", "-fflags", "+bitexact", narrow.string()});
  auto refused = detect_speech_segments(narrow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Silero VAD requires 16 kHz mono PCM16 WAV audio");

  auto missing = detect_speech_segments(dir_.path() / "missing.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qv::vad
