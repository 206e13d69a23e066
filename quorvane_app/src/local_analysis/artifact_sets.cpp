#include "local_analysis/artifact_sets.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "local_progress_store/local_progress_store.h"
#include "quorvane/os_error.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

using Names = std::string_view;

constexpr Names kResetFiles[] = {
    "manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json", "sessions.json",
    "highlight-candidates.json", "event-timeline.json", "single-clip-understanding.json",
    "single-clip-caption-refinement.json", "remotion-script.json", "remotion-validation.json",
    "game-detection.json", "game-scene-classifications.json", "game-scene-output.json", "timeline-summary.json",
    "highlight-script.stage.json", "editing-script.stage.json", "remotion-script.stage.json",
    "session-game-detections.json", "local-pipeline-input.json", "local-sampling-contract.json", "asr.json",
    "preprocess.json", "analysis-audio.wav", "audio-availability.json", "smart-clip.sqlite3",
    "smart-clip.sqlite3-shm", "smart-clip.sqlite3-wal"};
constexpr Names kResetFolders[] = {
    "analysis-frames", "game-scene-checkpoints", "asr-chunks", "clips", "event-timeline", "single-clip-precision",
    "single-clip-captions", "single-clip-caption-refinement", "session-game-detections", "highlight-script-batches",
    "editing-script-batches", "timeline-summary", "candidate-audio-evidence"};

constexpr Names kSamplingFiles[] = {
    "manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json", "sessions.json",
    "highlight-candidates.json", "event-timeline.json", "single-clip-understanding.json",
    "single-clip-caption-refinement.json", "timeline-summary.json", "highlight-script.stage.json"};
// The per-clip caption folders hold window audio and answers cut at the old
// clip bounds; they go with the clips they belong to.
constexpr Names kSamplingFolders[] = {"event-timeline", "single-clip-precision", "single-clip-captions",
                                      "single-clip-caption-refinement", "highlight-script-batches",
                                      "timeline-summary", "candidate-audio-evidence"};

constexpr Names kMediaFiles[] = {
    "manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json", "sessions.json",
    "highlight-candidates.json", "event-timeline.json", "single-clip-understanding.json",
    "single-clip-caption-refinement.json", "remotion-script.json", "remotion-validation.json",
    "game-detection.json", "game-scene-classifications.json", "game-scene-output.json", "timeline-summary.json",
    "highlight-script.stage.json", "editing-script.stage.json", "remotion-script.stage.json",
    "session-game-detections.json", "preprocess.json"};
constexpr Names kMediaFolders[] = {
    "analysis-frames", "game-scene-checkpoints", "event-timeline", "single-clip-precision", "single-clip-captions",
    "single-clip-caption-refinement", "session-game-detections", "highlight-script-batches",
    "editing-script-batches", "timeline-summary", "candidate-audio-evidence"};

constexpr Names kCompletedFiles[] = {
    "local-pipeline-input.json", "local-sampling-contract.json", "asr.json", "preprocess.json",
    "analysis-audio.wav", "audio-availability.json", "game-detection.json", "game-scene-classifications.json",
    "game-scene-output.json", "timeline-summary.json", "highlight-script.stage.json", "editing-script.stage.json",
    "remotion-script.stage.json", "single-clip-caption-refinement.json", "remotion-script.json",
    "remotion-validation.json", "session-game-detections.json", "smart-clip.sqlite3", "smart-clip.sqlite3-shm",
    "smart-clip.sqlite3-wal"};
constexpr Names kCompletedFolders[] = {
    "analysis-frames", "game-scene-checkpoints", "asr-chunks", "event-timeline", "single-clip-precision",
    "single-clip-captions", "single-clip-caption-refinement", "session-game-detections",
    "highlight-script-batches", "editing-script-batches", "timeline-summary", "candidate-audio-evidence"};

// The steps whose outputs the sampling invalidation removes: their rows would
// otherwise let a later run skip them (precision after a refreshed
// single-clip-understanding.json, for one).
const std::vector<std::string> kSamplingSteps = {"timeline_summary",           "highlight_candidates",
                                                 "event_timeline",             "highlight_script",
                                                 "single_clip_caption_refine", "single_clip_precision",
                                                 "derived_artifacts"};
const std::vector<std::string> kSamplingStepPrefixes = {"single_clip_precision/"};

enum class Qualify { any_entry, exact_kind };

Result<void> remove_set(const fs::path& work_dir, const ArtifactSet& set, Qualify rule) {
  std::error_code ec;
  for (Names name : set.files) {
    const fs::path p = work_dir / name;
    const auto st = fs::symlink_status(p, ec);
    if (ec || st.type() == fs::file_type::not_found) continue;
    if (rule == Qualify::exact_kind && st.type() != fs::file_type::regular) continue;
    // Removed as a file: a folder in its place is an error, never emptied.
    if (st.type() == fs::file_type::directory) return fail(os_error_text(EISDIR));
    fs::remove(p, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  for (Names name : set.folders) {
    const fs::path p = work_dir / name;
    const auto st = fs::symlink_status(p, ec);
    if (ec || st.type() == fs::file_type::not_found) continue;
    if (rule == Qualify::exact_kind && st.type() != fs::file_type::directory) continue;
    // A file in a folder's place is an error; a symbolic link goes as the
    // link, its target untouched.
    if (st.type() != fs::file_type::directory && st.type() != fs::file_type::symlink) {
      return fail(os_error_text(ENOTDIR));
    }
    fs::remove_all(p, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  return {};
}

}  // namespace

ArtifactSet reset_artifact_set() { return {kResetFiles, kResetFolders}; }
ArtifactSet sampling_artifact_set() { return {kSamplingFiles, kSamplingFolders}; }
ArtifactSet media_artifact_set() { return {kMediaFiles, kMediaFolders}; }
ArtifactSet completed_run_artifact_set() { return {kCompletedFiles, kCompletedFolders}; }

Result<void> reset_analysis_artifacts(const fs::path& work_dir) {
  return remove_set(work_dir, reset_artifact_set(), Qualify::any_entry);
}

Result<void> invalidate_sampling_outputs(const fs::path& work_dir) {
  QV_TRY(remove_set(work_dir, sampling_artifact_set(), Qualify::exact_kind));
  return forget_steps(work_dir / "smart-clip.sqlite3", kSamplingSteps, kSamplingStepPrefixes);
}

Result<void> invalidate_media_outputs(const fs::path& work_dir) {
  return remove_set(work_dir, media_artifact_set(), Qualify::exact_kind);
}

Result<void> remove_reanalysis_artifacts(const fs::path& work_dir) {
  return remove_set(work_dir, completed_run_artifact_set(), Qualify::exact_kind);
}

}  // namespace qv::app
