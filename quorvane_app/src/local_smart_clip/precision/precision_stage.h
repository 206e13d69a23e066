// The "single_clip_precision" stage: for every final clip, the evidence that
// is still missing or weak is asked of the model once, over focused frames
// (quarter-second steps, at most 30) or the clip's analysis frames, and the
// fitted answer is merged into the clip record. Two checkpoint rows per clip
// under one fingerprint let a rerun reuse every clip whose inputs are unchanged.
//
// Owns: <work>/single-clip-precision/<slug>/ (frames/, analysis.json; the
// request runner writes response.json). Does not own: writing the
// understanding file (the step runner does), the request runner's rows.
//
// Thread rules: the task's pipeline thread; installs its language-model
// settings for the run and restores the previous ones on every way out. The
// focused frames of the clips are extracted ahead, a few clips at a time on
// the run time's blocking pool, each clip's frames in one pass of the media
// core, while the clips are asked one after the other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_smart_clip/base/frame_files.h"
#include "local_smart_clip/base/llm_request.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "local_smart_clip/base/stage_files.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

struct PrecisionStageInputs {
  std::string base_url;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  std::optional<std::uint64_t> context_tokens;
  std::uint64_t timeout_sec = 600;
  std::uint32_t retries = 2;
  std::filesystem::path source_video;
  std::filesystem::path work_dir;
  std::vector<AnalysisFrame> frames;
  std::string game_name;
  const ProgressReporter* progress = nullptr;
  std::function<bool()> is_cancelled = [] { return false; };
  // Focused-frame extraction (the media core's one-pass thumbnail export by
  // default); called on several threads at once.
  ThumbnailExtractor extract_frame;
  const LlmRequestServices* llm_services = nullptr;  // default services when null
};

// Gap names in their fixed order: key_moment, beats, facecam,
// gameplay_region, map_region, target_roi, motion_profile, reaction_windows.
[[nodiscard]] std::vector<std::string> clip_evidence_gaps(const Json& clip);
// Frames with start <= t <= end, in input order.
[[nodiscard]] std::vector<AnalysisFrame> frames_in_window(const std::vector<AnalysisFrame>& frames, double start_sec,
                                                          double end_sec);
// "frame-" + the time with three decimals zero-padded to twelve characters + ".jpg".
[[nodiscard]] std::string focused_frame_name(double time_sec);
// The quarter-second grid of a clip window, at most 30 times.
[[nodiscard]] std::vector<double> focused_frame_times(double start_sec, double end_sec);
// Median positive gap between neighbouring frames in ms; nothing without one.
[[nodiscard]] std::optional<std::uint64_t> frame_interval_ms(const std::vector<AnalysisFrame>& frames);
// Changes the understanding's clips in place.
[[nodiscard]] Result<void> run_single_clip_precision(const PrecisionStageInputs& inputs, Json& understanding);

}  // namespace qv::smart_clip
