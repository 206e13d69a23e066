// The audio extraction step ("audio_extract"): 16 kHz mono analysis audio
// from the source video, its availability record, and the header-only WAV
// that stands for a source without usable audio.
//
// Owns: "analysis-audio.wav" and "audio-availability.json" of the work
// folder and the rule that says whether the source has audio. Does not own:
// the decoding (quorvane_core through core_binding.h) or the reuse decision
// (the orchestrator, with is_usable_audio_file and read_has_audio).
//
// The audio is written under a temporary name and renamed when complete, so
// a file at the final name is never the remains of an interrupted run.
//
// Thread rules: runs on the caller's thread; `cancel` is read by the media
// core while it works.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "local_analysis/step_runner.h"

namespace qv::app {

inline constexpr std::uint64_t kMinUsableAudioBytes = 1024;

// The 44-byte WAV header of 16 kHz mono 16-bit audio without samples.
[[nodiscard]] std::array<unsigned char, 44> empty_analysis_wav();

// {"channels": 1, "has_audio": b, "sample_rate": 16000}.
[[nodiscard]] json::Value audio_availability(bool has_audio);

// The path's metadata reads, it is neither a folder nor a symbolic link, and
// it holds at least 1024 bytes.
[[nodiscard]] bool is_usable_audio_file(const std::filesystem::path& path);

// "has_audio" when it is a boolean, else not stated.
[[nodiscard]] std::optional<bool> read_has_audio(const json::Value& availability);

struct AudioExtractInputs {
  ProgressReporter report;  // the task's stage updates
  std::filesystem::path source_video;
  std::filesystem::path wav_path;           // "analysis-audio.wav"
  std::filesystem::path availability_path;  // "audio-availability.json"
  const int* cancel = nullptr;              // the task's cancel flag
};

// Records the step and answers whether the source has audio; the outputs are
// the WAV and the availability record, in that order.
[[nodiscard]] Result<bool> run_audio_extract_step(const LocalProgressStore& store, std::string_view fingerprint,
                                                  const AudioExtractInputs& inputs);

}  // namespace qv::app
