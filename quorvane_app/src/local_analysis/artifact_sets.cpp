/*
 * Removes or sets aside the analysis outputs in a work folder, using fixed name tables for four
 * situations. Each operation pairs a table with a rule for entries of the wrong kind, and one
 * walker hands the entries that are present to an action: delete, or rename into a fresh folder.
 * The walk stops at the first error and does not restore what was already handled. Folders set
 * aside but not yet deleted are recognised by their name prefix, which the full reset uses to
 * clear them.
 */
#include "local_analysis/artifact_sets.h"

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "local_progress_store/local_progress_store.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/random.h"

namespace qv::app {
namespace fs = std::filesystem;
namespace {

using Names = std::string_view;

// The widest table: it holds every file name of the three other tables, so a name added to one of
// them belongs here too. The SQLite database is listed with its -shm and -wal companions, which
// must not outlive it.
constexpr Names kResetFiles[] = {
    "manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json", "sessions.json",
    "highlight-candidates.json", "event-timeline.json", "single-clip-understanding.json",
    "single-clip-caption-refinement.json", "remotion-script.json", "remotion-validation.json",
    "game-detection.json", "game-scene-classifications.json", "game-scene-output.json", "timeline-summary.json",
    "highlight-script.stage.json", "editing-script.stage.json", "remotion-script.stage.json",
    "session-game-detections.json", "local-pipeline-input.json", "local-sampling-contract.json", "asr.json",
    "preprocess.json", "analysis-audio.wav", "audio-availability.json", "smart-clip.sqlite3",
    "smart-clip.sqlite3-shm", "smart-clip.sqlite3-wal"};
// "clips" appears in this folder table only; the other operations leave that folder in place.
constexpr Names kResetFolders[] = {
    "analysis-frames", "game-scene-checkpoints", "asr-chunks", "clips", "event-timeline", "single-clip-precision",
    "single-clip-captions", "single-clip-caption-refinement", "session-game-detections", "highlight-script-batches",
    "editing-script-batches", "timeline-summary", "candidate-audio-evidence"};

// Leaves the transcript, the audio, the extracted frames and the progress database in place.
// Because the database stays, invalidate_sampling_outputs has to drop the affected rows itself.
constexpr Names kSamplingFiles[] = {
    "manifest.json", "highlight-script.json", "editing-script.json", "video-spec.json", "sessions.json",
    "highlight-candidates.json", "event-timeline.json", "single-clip-understanding.json",
    "single-clip-caption-refinement.json", "timeline-summary.json", "highlight-script.stage.json"};
// The per-clip caption folders hold window audio and answers cut at the old
// clip bounds; they go with the clips they belong to.
constexpr Names kSamplingFolders[] = {"event-timeline", "single-clip-precision", "single-clip-captions",
                                      "single-clip-caption-refinement", "highlight-script-batches",
                                      "timeline-summary", "candidate-audio-evidence"};

// Covers everything in the sampling tables and adds the game detection, remotion and preprocess
// outputs and, among the folders, the analysis frames. asr.json, analysis-audio.wav and the
// database stay.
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
// Matches step names that continue after the slash; the plain "single_clip_precision" is covered
// by the exact list above.
const std::vector<std::string> kSamplingStepPrefixes = {"single_clip_precision/"};

// Decides what happens to an entry of the wrong kind. With a folder named asr.json, any_entry
// stops with an error, while exact_kind passes over it and goes on. Symbolic links differ as well:
// any_entry acts on the link itself, exact_kind skips it.
enum class Qualify { any_entry, exact_kind };

// Written by set_aside_reanalysis_artifacts and searched for by set_aside_folders, so both must
// use this one constant.
constexpr std::string_view kSetAsidePrefix = ".removing-";

// Runs `act` on each entry of `set` present in `work_dir` as `rule`
// qualifies it, in the set's order; a file's name on a folder (or the
// reverse) stops there with the error, the entries before it done.
Result<void> for_each_present(const fs::path& work_dir, const ArtifactSet& set, Qualify rule,
                              const std::function<Result<void>(const fs::path&)>& act) {
  std::error_code ec;
  for (Names name : set.files) {
    const fs::path p = work_dir / name;
    // symlink_status looks at the link and not its target, so a dangling link still counts as
    // present.
    const auto st = fs::symlink_status(p, ec);
    // An entry whose status cannot be read is passed over like an absent one.
    if (ec || st.type() == fs::file_type::not_found) continue;
    if (rule == Qualify::exact_kind && st.type() != fs::file_type::regular) continue;
    // Removed as a file: a folder in its place is an error, never emptied.
    if (st.type() == fs::file_type::directory) return fail(os_error_text(EISDIR));
    QV_TRY(act(p));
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
    QV_TRY(act(p));
  }
  return {};
}

// Folders that a background removal did not finish (the application ended
// or crashed during it).
std::vector<fs::path> set_aside_folders(const fs::path& work_dir) {
  // The matches are collected before the caller deletes them, so the folder does not change during
  // the iteration. A work folder that cannot be read gives an empty list, not an error.
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(work_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().native().starts_with(kSetAsidePrefix)) found.push_back(it->path());
  }
  return found;
}

Result<void> remove_set(const fs::path& work_dir, const ArtifactSet& set, Qualify rule) {
  return for_each_present(work_dir, set, rule, [](const fs::path& p) -> Result<void> {
    std::error_code ec;
    fs::remove_all(p, ec);  // a file, a folder, or a link as the link
    if (ec) return fail(os_error_text(ec.value()));
    return {};
  });
}

}  // namespace

ArtifactSet reset_artifact_set() { return {kResetFiles, kResetFolders}; }
ArtifactSet sampling_artifact_set() { return {kSamplingFiles, kSamplingFolders}; }
ArtifactSet media_artifact_set() { return {kMediaFiles, kMediaFolders}; }
ArtifactSet completed_run_artifact_set() { return {kCompletedFiles, kCompletedFolders}; }

Result<void> reset_analysis_artifacts(const fs::path& work_dir) {
  // Uses any_entry, so an entry of the wrong kind makes the reset fail instead of being left
  // behind unnoticed. The set-aside folders are cleared only after the whole set is gone.
  QV_TRY(remove_set(work_dir, reset_artifact_set(), Qualify::any_entry));
  for (const fs::path& left : set_aside_folders(work_dir)) {
    std::error_code ec;
    fs::remove_all(left, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  return {};
}

Result<void> invalidate_sampling_outputs(const fs::path& work_dir) {
  QV_TRY(remove_set(work_dir, sampling_artifact_set(), Qualify::exact_kind));
  // The database survives this operation, so the rows are removed selectively and the steps not
  // listed remain recorded as they were.
  return forget_steps(work_dir / "smart-clip.sqlite3", kSamplingSteps, kSamplingStepPrefixes);
}

Result<void> invalidate_media_outputs(const fs::path& work_dir) {
  return remove_set(work_dir, media_artifact_set(), Qualify::exact_kind);
}

// Handles the same entries as set_aside_reanalysis_artifacts, but deletes them before it returns.
Result<void> remove_reanalysis_artifacts(const fs::path& work_dir) {
  return remove_set(work_dir, completed_run_artifact_set(), Qualify::exact_kind);
}

// Moves the entries out of the way by renaming, which is quick even for large folders, and returns
// the folder that now holds them for the caller to delete. Returns nothing when no entry was
// present.
Result<std::optional<fs::path>> set_aside_reanalysis_artifacts(const fs::path& work_dir) {
  std::optional<fs::path> aside;
  QV_TRY(for_each_present(work_dir, completed_run_artifact_set(), Qualify::exact_kind,
                          [&](const fs::path& p) -> Result<void> {
                            std::error_code ec;
                            // The folder is created at the first entry found, so a work folder
                            // with nothing to move gains no empty one.
                            if (!aside) {
                              aside = work_dir / (std::string(kSetAsidePrefix) + platform::uuid_v4());
                              fs::create_directory(*aside, ec);
                              if (ec) return fail(os_error_text(ec.value()));
                            }
                            // The target stays inside work_dir, so entries normally move within
                            // one file system. The names in the table are distinct and the folder
                            // is new, so no two entries collide. After a failure here, the entries
                            // already moved stay in the folder, where a later reset finds them by
                            // the prefix.
                            fs::rename(p, *aside / p.filename(), ec);
                            if (ec) return fail(os_error_text(ec.value()));
                            return {};
                          }));
  return aside;
}

}  // namespace qv::app
