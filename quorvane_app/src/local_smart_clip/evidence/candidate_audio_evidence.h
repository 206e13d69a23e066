// The audio evidence of the chosen candidates: for each candidate a WAV clip
// of exactly its window, cut byte for byte out of the analysis audio (no
// decoding) into "candidate-audio-evidence/candidate-<start ms>-<end ms>.wav",
// and its path recorded in the candidate's `evidence_audio_path`. A clip that
// already exists is reused. Clips are written to a temporary name and renamed,
// so a failed write never leaves a truncated clip that a rerun would reuse.
//
// Thread rules: runs on the calling thread; shares nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/evidence/highlight_candidate_record.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

inline constexpr std::string_view kCandidateAudioFolder = "candidate-audio-evidence";

// "candidate-000012500-000042500.wav": both numbers at least 9 digits.
[[nodiscard]] std::string candidate_audio_file_name(std::uint64_t start_ms, std::uint64_t end_ms);

// Nothing happens when the audio is 44 bytes or shorter. Errors (the OS text,
// or "path contains invalid UTF-8 characters") stop at the failing candidate:
// the ones before it keep their paths.
[[nodiscard]] Result<void> extract_candidate_audio_evidence(const std::filesystem::path& work_dir,
                                                            const std::filesystem::path& audio_path,
                                                            std::vector<HighlightCandidate>& candidates);

}  // namespace qv::smart_clip
