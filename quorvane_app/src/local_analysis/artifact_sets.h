// The four named sets of work-folder entries that an analysis removes: the
// full reset before a reanalysis or after a changed input, the outputs that
// depend on the sampling contract, the outputs that depend on the transcript
// and the frames, and the intermediate outputs of a completed run.
//
// Owns: the membership and order of each set and how an entry qualifies.
// Does not own: when a set is removed (the orchestrator and the task runner
// decide).
//
// Error texts: the operating system's text of the first removal that fails;
// the entries after it stay.
//
// Thread rules: touches only the given work folder; callers serialise runs of
// one task.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "quorvane/result.h"

namespace qv::app {

// Everything an analysis produces (project files and "clips" included). An
// entry goes whatever its kind; a file name standing for a folder fails.
[[nodiscard]] Result<void> reset_analysis_artifacts(const std::filesystem::path& work_dir);
// What depends on the sampling contract, the per-clip caption outputs
// included; the checkpoint rows of the steps it invalidates go with them.
[[nodiscard]] Result<void> invalidate_sampling_outputs(const std::filesystem::path& work_dir);
// What depends on the transcript and the analysis frames.
[[nodiscard]] Result<void> invalidate_media_outputs(const std::filesystem::path& work_dir);
// The intermediate outputs of a completed run; the project files and "clips" stay.
[[nodiscard]] Result<void> remove_reanalysis_artifacts(const std::filesystem::path& work_dir);
// The same entries moved (renamed, nothing deleted) into a new folder
// "<work>/.removing-<uuid>", answered for a removal off the caller's path;
// none when there was nothing to move. A later run of the task never sees
// them, and a folder that a crash left is swept by the next full reset.
[[nodiscard]] Result<std::optional<std::filesystem::path>> set_aside_reanalysis_artifacts(
    const std::filesystem::path& work_dir);

// The sets as data, for callers that list or check them.
struct ArtifactSet {
  std::span<const std::string_view> files;
  std::span<const std::string_view> folders;
};
[[nodiscard]] ArtifactSet reset_artifact_set();
[[nodiscard]] ArtifactSet sampling_artifact_set();
[[nodiscard]] ArtifactSet media_artifact_set();
[[nodiscard]] ArtifactSet completed_run_artifact_set();

}  // namespace qv::app
