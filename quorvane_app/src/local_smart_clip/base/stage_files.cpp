/*
 * Writes and reads the JSON files of stages, reports progress, and runs a stage's parallel work.
 * StageWorkers starts a thread for each body and gives it the caller's language-model settings;
 * each thread writes only its own result slot, which join_all reads after joining that thread.
 * Failures travel as Result values, and exceptions thrown by a body are turned into one at the
 * join.
 */
#include "local_smart_clip/base/stage_files.h"

#include <fstream>
#include <iterator>
#include <thread>

#include "quorvane/os_error.h"
#include "quorvane/platform/crash.h"
#include "quorvane/record_json.h"

namespace qv::smart_clip {
namespace fs = std::filesystem;

Result<void> write_stage_json(const fs::path& path, const Json& value) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  const std::string bytes = json::to_pretty(value);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(last_os_error_text());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Closing flushes the buffer, so a write error that shows up only then, such as a full disk, is
  // still reported.
  if (!out) return std::unexpected(last_os_error_text());
  return {};
}

std::optional<Json> read_json_if_present(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto parsed = json::parse_text(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

Result<void> report_stage_progress(const ProgressReporter& reporter, double fraction, std::string_view message) {
  return reporter.update("running", fraction, message);
}

Result<void> report_script_batch_progress(const ScriptBatchContext& batch, std::size_t finished_now) {
  const std::size_t done = batch.finished_before + finished_now;
  // With 2 finished before, 1 now and a total of 4 this is 0.76 + 0.13 * 0.75 = 0.8575. The total
  // must not be 0 and the reporter must be set.
  const double fraction = 0.76 + 0.13 * static_cast<double>(done) / static_cast<double>(batch.total);
  return report_stage_progress(*batch.reporter, fraction,
                               "Scoring highlight candidates " + std::to_string(done) + "/" +
                                   std::to_string(batch.total));
}

struct StageWorkers::Worker {
  std::thread thread;
  std::optional<Result<Json>> result;  // empty after a throw
};

StageWorkers::StageWorkers() = default;

// Destroying a joinable std::thread ends the process, so a stage that leaves before join_all waits
// here for its workers.
StageWorkers::~StageWorkers() {
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void StageWorkers::start(Body body) {
  auto worker = std::make_unique<Worker>();
  // The worker lives on the heap, so this pointer stays valid when workers_ grows and moves its
  // unique_ptrs.
  Worker* slot = worker.get();
  // The capture takes the snapshot on the calling thread. Taken inside the body it would read the
  // new thread's own record, because the settings are thread-local.
  worker->thread = std::thread([slot, body = std::move(body), settings = snapshot_llm_settings()] {
    platform::install_thread_signal_stack();
    try {
      ScopedLlmSettings installed(settings);
      slot->result = body();
    } catch (...) {
      // An exception leaving a thread function would end the process; the empty result tells
      // join_all to report kWorkerPanicked.
      slot->result.reset();
    }
  });
  workers_.push_back(std::move(worker));
}

Result<std::vector<Json>> StageWorkers::join_all() {
  std::vector<Json> values;
  std::optional<std::string> failure;
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
    // After the first failure the loop goes on only to join the remaining threads; their values
    // and errors are dropped.
    if (failure) continue;
    if (!worker->result) {
      failure = std::string(kWorkerPanicked);
    } else if (!*worker->result) {
      failure = worker->result->error();
    } else {
      values.push_back(std::move(**worker->result));
    }
  }
  workers_.clear();
  if (failure) return std::unexpected(*failure);
  return values;
}

}  // namespace qv::smart_clip
