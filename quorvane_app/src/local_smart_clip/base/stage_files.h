// What every smart-clip stage shares: the stage-file writer and lenient reader,
// the progress reports of the stages, and the ordered join of a parallel
// stage's worker threads.
//
// Stage files are written in place (not through a temporary name): every
// reader treats a missing or unparsable file as absent, so a half-written file
// is simply made again on the next run.
//
// Thread rules: the file functions take no lock; StageWorkers is owned by the
// stage's thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_smart_clip/base/llm_settings.h"
#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// Pretty JSON, two-space indent, keys in byte order, whole doubles with ".0",
// no final newline; parent folders are created. Errors: the OS text only.
[[nodiscard]] Result<void> write_stage_json(const std::filesystem::path& path, const Json& value);
// The file's JSON value; nothing when it is missing, unreadable or not JSON.
[[nodiscard]] std::optional<Json> read_json_if_present(const std::filesystem::path& path);

// The task's progress reporter: stores status, fraction and message for one
// task and refuses with "cancelled" once the task is being cancelled.
struct ProgressReporter {
  std::function<Result<void>(std::string_view status, double fraction, std::string_view message)> update;
};

[[nodiscard]] Result<void> report_stage_progress(const ProgressReporter& reporter, double fraction,
                                                 std::string_view message);

struct ScriptBatchContext {
  const ProgressReporter* reporter = nullptr;
  std::size_t finished_before = 0;
  std::size_t total = 1;
};
// "Scoring highlight candidates d/t" at 0.76 + 0.13 * d / t.
[[nodiscard]] Result<void> report_script_batch_progress(const ScriptBatchContext& batch, std::size_t finished_now);

inline constexpr std::string_view kWorkerPanicked = "Parallel pipeline worker panicked";

// The worker threads of one parallel stage. Each worker starts with the
// language-model settings snapshot of the stage's thread installed. join_all
// collects the results in start order: the first failure in that order
// decides (a thrown exception counts as "Parallel pipeline worker
// panicked"), and every worker is joined before the stage goes on.
class StageWorkers {
 public:
  using Body = std::function<Result<Json>()>;
  StageWorkers();
  ~StageWorkers();
  StageWorkers(const StageWorkers&) = delete;
  StageWorkers& operator=(const StageWorkers&) = delete;

  void start(Body body);
  [[nodiscard]] Result<std::vector<Json>> join_all();

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
};

}  // namespace qv::smart_clip
