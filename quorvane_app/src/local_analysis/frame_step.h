// The analysis frame step ("frame_extract"): one PNG per second of the source
// video, 360 pixels high, in "analysis-frames", each with its derived images
// in "analysis-frames/derived" (analysis_frame.h), and the frame list record
// "preprocess.json" that later runs reuse; plus the fixed sample of the list
// that the smart-clip stages look at first.
//
// Owns: the frame file name rule, the list order, "preprocess.json" (its
// layout, its reuse test), the sample (seed 42, one frame in six), the stage
// messages between 0.18 and 0.32. Does not own: the decoding (the media core
// through core_binding.h), removing or creating the frames folder and
// deciding between reuse and extraction (the orchestrator).
//
// Error texts: "No analysis frames were extracted", "path contains invalid
// UTF-8 characters", the media core binding's texts ("cancelled" included),
// the first refused stage update during extraction, the runner texts of
// step_runner.h, and the operating system's texts.
//
// Thread rules: runs on the task's thread; the media core calls the progress
// callback on that same thread, so its context needs no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "local_analysis/analysis_frame.h"
#include "local_analysis/step_runner.h"

namespace qv::app {

inline constexpr std::string_view kPreprocessSchemaVersion = "local-smart-clip-v5";
inline constexpr std::string_view kNoFramesExtracted = "No analysis frames were extracted";

// "frame-<digits>ms.png" (an optional "+" before the digits, no overflow) as a
// frame at digits / 1000 s with the given path; nothing for any other name.
[[nodiscard]] std::optional<AnalysisFrame> parse_frame_file_name(const std::filesystem::path& entry);

// floor(n / 6) frames, at least one (none of an empty list), chosen uniformly
// without replacement by a ChaCha12 generator seeded with 42 afresh on every
// call, in list order: the same list always gives the same sample.
[[nodiscard]] std::vector<AnalysisFrame> sample_analysis_frames(const std::vector<AnalysisFrame>& frames);

// The stored frame list: "schema_version" must match and every kept entry
// name an existing regular file; entries stay in file order. Nothing when no
// entry is left or the file is unusable.
[[nodiscard]] std::optional<std::vector<AnalysisFrame>> read_preprocessed_frames(const std::filesystem::path& path);

// [{"path", "time_sec"}...] with times written as floats. Fails only for a
// path that is not valid UTF-8.
[[nodiscard]] Result<json::Value> frame_entries_json(const std::vector<AnalysisFrame>& frames);

struct FrameExtractInputs {
  ProgressReporter report;  // the task's stage updates
  std::filesystem::path source_video;
  std::filesystem::path frames_dir;       // "analysis-frames", created empty by the caller
  bool hardware_decode = true;
  const int* cancel = nullptr;            // the task's cancel flag, read by the media core
  std::filesystem::path preprocess_path;  // "preprocess.json"
  double duration_sec = 1.0;              // the analysis duration
  std::filesystem::path audio_path;       // named in "preprocess.json" only
  std::filesystem::path asr_path;         // likewise
};

// Extracts, lists, sorts and samples the frames, writes "preprocess.json" and
// records the step with the artifacts [preprocess.json, analysis-frames].
[[nodiscard]] Result<std::vector<AnalysisFrame>> run_frame_extract_step(const LocalProgressStore& store,
                                                                        std::string_view fingerprint,
                                                                        const FrameExtractInputs& inputs);

// What the media core's progress callback reaches: the first refused update
// is kept and every later call does nothing.
struct FrameProgressContext {
  const ProgressReporter* report = nullptr;
  std::optional<std::string> error;
};
// The callback itself (the media core's qv_progress_callback shape); `user`
// is a FrameProgressContext. Reports 0.18 + 0.14 × the clamped fraction with
// "Extracting 1 FPS 360p frames (<percent>%)". Never throws.
void frame_extract_progress(double fraction, const char* stage, void* user) noexcept;

}  // namespace qv::app
