// Two measures the highlight candidates rest on: the loudness of time windows
// of the analysis audio (16 kHz mono 16-bit PCM after a 44-byte header), and
// the length of the evidence windows, which follows the context size of the
// model in use.
//
// Thread rules: pure apart from reading the audio file; llm_context_tokens and
// llm_window_seconds read the calling thread's language-model settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "local_smart_clip/base/transcript_segments.h"

namespace qv::smart_clip {

inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr double kAnalysisSampleRate = 16000.0;

// The thread's context override, else the context of its model's profile
// ("gemma-4-e4b" when the settings name no model).
[[nodiscard]] std::uint64_t llm_context_tokens();
// 2 * floor(15 * c / 32768) seconds with c clamped to 32768..65536: 30..60, even.
[[nodiscard]] double llm_window_seconds();

// One value in 0..1 per window: the RMS of the window's samples over 12000,
// capped at 1; 0 for an empty window, one past the audio, or when the file is
// missing, unreadable or 44 bytes or shorter. The file is streamed once; only
// the running sum of squares at the window bounds is kept, so memory does not
// grow with the file.
[[nodiscard]] std::vector<double> window_audio_energy(const std::filesystem::path& audio_path,
                                                      const std::vector<TimeRange>& windows);

// The jump of each energy against its neighbours in the list:
// min(1, max(e(i) - e(i-1), 0) + max(e(i) - e(i+1), 0)), missing neighbours 0.
[[nodiscard]] std::vector<double> energy_spikes(const std::vector<double>& energies);

}  // namespace qv::smart_clip
