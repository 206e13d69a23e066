/*
 * Gives the speech tests a stub server whose form log is read back from disk, a clock that moves
 * only when a pause is requested, and generated WAV bytes. WhisperStub passes the log's path to
 * the server, and forms() parses that file afresh on each call. The FakeTime hooks share one
 * clock, pause list and id counter under a single mutex, so a requested pause shows in later clock
 * readings.
 */
#include "speech_fixtures.h"

#include <fstream>

#include "local_analysis/audio_step.h"
#include "quorvane_test/temp_env.h"

namespace qv::app::test {

WhisperStub::WhisperStub(nlohmann::json answers)
    : server(qv::test::StubOptions{.script = "whisper_stub.py",
                                   .args = {"--forms", (forms_dir_.path() / "forms.jsonl").string()},
                                   .answers = std::move(answers)}) {}

std::vector<nlohmann::json> WhisperStub::forms() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(forms_dir_.path() / "forms.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// The lambdas capture this, so the FakeTime must outlive the hooks it hands out.
SpeechClientHooks FakeTime::hooks() {
  return {[this](std::chrono::milliseconds d) {
            std::lock_guard lock(mutex_);
            pauses_ms_.push_back(d.count());
            now_ += d;
          },
          [this] {
            std::lock_guard lock(mutex_);
            return now_;
          },
          [this] {
            std::lock_guard lock(mutex_);
            // Counting up from a twelve-digit number keeps the last UUID group at full width
            // without padding.
            return "00000000-0000-4000-8000-" + std::to_string(100000000000 + uuids_++);
          }};
}

std::vector<long long> FakeTime::pauses_sec() const {
  std::lock_guard lock(mutex_);
  std::vector<long long> out;
  // Whole-number division drops part seconds: 1500 ms reads as 1.
  for (auto ms : pauses_ms_) out.push_back(ms / 1000);
  return out;
}

int FakeTime::uuids() const {
  std::lock_guard lock(mutex_);
  return uuids_;
}

std::string make_wav(double seconds, const std::vector<std::pair<double, std::string>>& tags) {
  const auto samples = static_cast<std::uint32_t>(seconds * 16000);
  const auto header = empty_analysis_wav();
  std::string wav(reinterpret_cast<const char*>(header.data()), header.size());
  wav.resize(44 + 2 * samples, '\0');
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The RIFF size leaves out the first 8 bytes: two seconds make 32000 samples, 64000 data bytes
  // and a value of 64036.
  u32(4, 36 + 2 * samples);
  u32(40, 2 * samples);
  for (std::uint32_t i = 0; i < samples; ++i) wav[44 + 2 * i] = static_cast<char>((i * 7) % 13);
  // A tag overwrites as many bytes as it has, starting on a sample boundary: 1.5 s lands at 44 +
  // 48000. It must end inside the audio, or the string outgrows the sizes in its header.
  for (const auto& [at, tag] : tags) wav.replace(44 + 2 * static_cast<std::size_t>(at * 16000), tag.size(), tag);
  return wav;
}

}  // namespace qv::app::test
