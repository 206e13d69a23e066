// Shared pieces of the speech tests: a whisper stub with its form log, fake
// time hooks that record every pause, and synthetic 16 kHz WAV audio.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_analysis/speech_client.h"
#include "quorvane_test/stub_server.h"

namespace qv::app::test {

// The whisper stub, logging parsed forms to forms.jsonl in its folder.
class WhisperStub {
 public:
  explicit WhisperStub(nlohmann::json answers = nlohmann::json::array());
  [[nodiscard]] std::string base() const { return server.base_url() + "/v1"; }
  // One entry per parsed multipart request: {"path", "fields": [...]}.
  [[nodiscard]] std::vector<nlohmann::json> forms() const;

 private:
  qv::test::ScratchDir forms_dir_{"whisper-forms"};  // before the server, which writes into it

 public:
  qv::test::StubServer server;
};

// Pauses are recorded instead of slept; the clock moves by each pause.
class FakeTime {
 public:
  SpeechClientHooks hooks();
  [[nodiscard]] std::vector<long long> pauses_sec() const;
  [[nodiscard]] int uuids() const;

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<long long> pauses_ms_;
  int uuids_ = 0;
};

// A 16 kHz mono 16-bit WAV of `seconds` of quiet noise; `tags` writes ASCII
// markers at given times so a stub can tell the chunks apart.
std::string make_wav(double seconds, const std::vector<std::pair<double, std::string>>& tags = {});

}  // namespace qv::app::test
