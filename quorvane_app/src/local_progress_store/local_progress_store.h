// The step checkpoint store of a task's analysis: one row per step in the
// table `progress` of the work folder's "smart-clip.sqlite3", saying whether
// the step runs, completed or failed, which files it produced, the input
// fingerprint it ran with and why it failed.
//
// Owns: the database file's schema, the three row writes (each one upsert
// statement with bound parameters), the reuse test, adoption of outputs that
// already exist, and the checkpointed runner of the last step
// ("derived_artifacts"). Does not own: what a step does, its fingerprint
// (local_analysis/pipeline_input.h) or which files a reset removes
// (local_analysis/artifact_sets.h).
//
// Error texts: SQLite's and the operating system's messages unchanged;
// "Cannot complete checkpoint <step>: artifact is missing: <path>" from
// adoption; the runner texts of local_analysis/step_runner.h.
//
// Thread rules: a store holds only the file's path. Every call opens its own
// connection (read-write, created when missing, busy timeout 5000 ms, WAL
// journal with synchronous=NORMAL, no checkpoint on close: the database is
// "smart-clip.sqlite3" with its "-wal" and "-shm" files, and rows are
// durable across a crash of the application but not a power loss) and
// closes it before it returns, so one store may be used
// from any number of threads at once; SQLite's file locks order the writers.
//
// Usage sketch:
//   QV_TRY_ASSIGN(auto store, open_progress_store(work / "smart-clip.sqlite3"));
//   if (!load_step_checkpoint(store, "asr", fp, {work / "asr.json"})) {
//     QV_TRY(mark_step_running(store, "asr", fp));
//     ...  // run, then mark_step_completed or mark_step_failed
//   }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

class LocalProgressStore {
 public:
  explicit LocalProgressStore(std::filesystem::path db_path) : db_path_(std::move(db_path)) {}
  [[nodiscard]] const std::filesystem::path& db_path() const { return db_path_; }

 private:
  std::filesystem::path db_path_;
};

// One row as the reuse test reads it back.
struct StepCheckpoint {
  std::string status;
  std::vector<std::string> artifacts;        // empty when artifacts_json is not an array of strings
  json::Value metadata = json::Value::object();  // empty object when metadata_json is not JSON
};

// Creates missing parent folders, opens (creating) the database and creates
// the table when missing; existing rows stay.
[[nodiscard]] Result<LocalProgressStore> open_progress_store(const std::filesystem::path& db_path);

// Row writes. `metadata` of completed: an object's keys are kept and
// "input_fingerprint" is set (replacing the caller's); anything else stores
// the fingerprint alone.
[[nodiscard]] Result<void> mark_step_running(const LocalProgressStore& store, std::string_view step,
                                             std::string_view fingerprint);
[[nodiscard]] Result<void> mark_step_completed(const LocalProgressStore& store, std::string_view step,
                                               std::string_view fingerprint,
                                               const std::vector<std::filesystem::path>& artifacts,
                                               json::Value metadata);
[[nodiscard]] Result<void> mark_step_failed(const LocalProgressStore& store, std::string_view step,
                                            std::string_view fingerprint, std::string_view error);

// True only for a "completed" row carrying exactly `fingerprint` whose
// recorded artifacts and `expected_outputs` all exist. Every failure reads
// as false.
[[nodiscard]] bool load_step_checkpoint(const LocalProgressStore& store, std::string_view step,
                                        std::string_view fingerprint,
                                        const std::vector<std::filesystem::path>& expected_outputs);

// The row as stored, or nothing (no row, unreadable database). For
// diagnostics and tests; the reuse decision is load_step_checkpoint's.
[[nodiscard]] std::optional<StepCheckpoint> read_step_checkpoint(const LocalProgressStore& store,
                                                                 std::string_view step);

// When each step ran, in seconds since the Unix epoch, read back from the
// rows' timestamps: the steps with both times, in the order they started.
// A step that was adopted or reused keeps the times of the run that made it.
struct StepTimes {
  std::string step;
  std::string status;
  double started_sec = 0.0;
  double finished_sec = 0.0;
  [[nodiscard]] double seconds() const { return finished_sec - started_sec; }
};
[[nodiscard]] std::vector<StepTimes> read_step_times(const LocalProgressStore& store);

// Seconds since the Unix epoch of a checkpoint_timestamp() text (any offset
// "+HH:MM" or "-HH:MM", any number of fraction digits); nothing for another text.
[[nodiscard]] std::optional<double> checkpoint_timestamp_seconds(std::string_view text);

// Records the step completed from outputs that already exist, with "adopted"
// true in its metadata; the first missing output fails and writes nothing.
[[nodiscard]] Result<void> adopt_existing_step_outputs(const LocalProgressStore& store, std::string_view step,
                                                       std::string_view fingerprint,
                                                       const std::vector<std::filesystem::path>& outputs);

// Deletes the rows whose key is one of `steps` or begins with one of
// `prefixes`, so that steps whose outputs were thrown away cannot be skipped
// on the strength of an old row. A missing database file is nothing to do.
[[nodiscard]] Result<void> forget_steps(const std::filesystem::path& db_path, const std::vector<std::string>& steps,
                                        const std::vector<std::string>& prefixes);

// "2025-03-01T10:20:30.123456700+00:00": UTC, offset +00:00, the fraction
// with 3, 6 or 9 digits (the fewest that show it), none when zero.
[[nodiscard]] std::string checkpoint_timestamp(std::int64_t unix_seconds, std::uint32_t nanoseconds);
[[nodiscard]] std::string checkpoint_timestamp_now();

// True when `path` exists as a file or a folder and its metadata reads.
[[nodiscard]] bool artifact_exists(const std::filesystem::path& path);

// The path as the platform displays it in messages.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// The checkpoint protocol around one step: the running row (its failure is
// returned at once, `work` not run); `work()` (the body and the writing of
// its file); every one of `outputs` must then exist; the completed row with
// them as artifacts and empty metadata. A failure E of `work` is recorded as
// the failed row; when that cannot be written either, the text is
// "E; failed to persist checkpoint: F". A missing output P is recorded as
// "Checkpoint <step> did not create artifact: P" (the store's text alone when
// that cannot be written). `work` returns a Result of any type.
template <typename Work>
auto run_checkpointed_step(const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
                           const std::vector<std::filesystem::path>& outputs, Work&& work)
    -> decltype(work()) {
  QV_TRY(mark_step_running(store, step, fingerprint));
  auto result = std::forward<Work>(work)();
  if (!result) {
    auto recorded = mark_step_failed(store, step, fingerprint, result.error());
    if (!recorded) return fail(result.error() + "; failed to persist checkpoint: " + recorded.error());
    return result;
  }
  for (const auto& output : outputs) {
    if (artifact_exists(output)) continue;
    std::string message = "Checkpoint " + std::string(step) + " did not create artifact: " + display_path(output);
    auto recorded = mark_step_failed(store, step, fingerprint, message);
    if (!recorded) return fail(recorded.error());
    return fail(std::move(message));
  }
  QV_TRY(mark_step_completed(store, step, fingerprint, outputs, json::Value::object()));
  return result;
}

// The last step of an analysis, "derived_artifacts": `writer` builds the
// editable project, whose eight files are `outputs` (in the orchestrator's
// order). Returns the writer's result or the failure text.
template <typename Writer>
auto run_derived_artifacts_step(const LocalProgressStore& store, std::string_view fingerprint,
                                const std::vector<std::filesystem::path>& outputs, Writer&& writer)
    -> decltype(writer()) {
  return run_checkpointed_step(store, "derived_artifacts", fingerprint, outputs, std::forward<Writer>(writer));
}

}  // namespace qv::app
