// Stand-ins for the local model servers and the language model's answers,
// shared by the tests that run the analysis against them.
//
// Thread rules: plain functions; call them from the test's main thread.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace qv::test {

// <resources>/whisper-runtime/whisper-server and
// <resources>/llama-runtime/llama-server as links to the stub scripts.
void link_model_server_stand_ins(const std::filesystem::path& resources);

// The stand-ins' switches (QV_STUB_*): the application starts its servers in
// a clean environment, so they read them from <resources>/stand-ins.json,
// which each change rewrites. A server started later sees the change.
class StandInSettings {
 public:
  explicit StandInSettings(std::filesystem::path resources) : file_(std::move(resources) / "stand-ins.json") {}
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void write() const;
  std::filesystem::path file_;
  nlohmann::json values_ = nlohmann::json::object();
};

// The recording the analysis tests start from: 75 s of detailed picture (a
// game session needs a minute) at 192x144, 2 fps, with a sentence spoken by
// espeak-ng at the start, written to `video` (the speech goes to
// `speech_wav`). Empty when made, else what failed.
[[nodiscard]] std::string make_speech_recording(const std::filesystem::path& video,
                                                const std::filesystem::path& speech_wav);

// One scripted chat answer per kind of smart-clip request, routed by prompt:
// the game, each rolling window, a candidate's events (none), one highlight
// over [0, highlight_end_sec], and an empty precision answer.
[[nodiscard]] nlohmann::json smart_clip_stage_answers(double highlight_end_sec);

}  // namespace qv::test
