// Background downloads of the model files: ranged requests of at most 2 MiB
// appended to a partial file that survives failures and restarts, digest
// check before the partial becomes the model file, one task record per model
// and progress events.
//
// Not here: the catalogue and status (model_files.h), the HTTP client.
//
// Thread rules: the bodies run on the blocking pool; at most one download per
// model (begin_model_download tests and sets `running` under the task's own
// lock). The two task locks are never held together; events are emitted
// without a lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_ai_models/model_files.h"
#include "quorvane/poison_lock.h"
#include "quorvane/result.h"

namespace qv::app {

class EventSink;

struct ModelDownloadTask {
  bool running = false;
  std::optional<std::string> model;
  std::uint64_t receivedBytes = 0;
  std::uint64_t totalBytes = 0;
  double progress = 0.0;
  std::string message;
  std::optional<std::string> error;
};

[[nodiscard]] PoisonLock<ModelDownloadTask>& whisper_download_task();
[[nodiscard]] PoisonLock<ModelDownloadTask>& gemma_download_task();

// "This model is already downloading in the background" /
// "Model download state is unavailable".
[[nodiscard]] Result<void> begin_model_download(PoisonLock<ModelDownloadTask>& task, std::optional<std::string> model,
                                                std::uint64_t received, std::uint64_t total);
void finish_model_download(PoisonLock<ModelDownloadTask>& task, const std::optional<std::string>& error);
// Both downloads, a non-running task with a partial on disk shown as
// "Download paused".
struct ModelDownloadTasks {
  ModelDownloadTask whisper;
  ModelDownloadTask gemma;
};
const json::RecordSpec& record_spec(std::type_identity<ModelDownloadTask>);
const json::RecordSpec& record_spec(std::type_identity<ModelDownloadTasks>);
[[nodiscard]] Result<ModelDownloadTasks> get_model_download_tasks();

// Called with the bytes so far (offset included) and the message.
using DownloadProgress = std::function<void(std::uint64_t received, const std::string& message)>;

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds request_timeout{60'000};
  std::uint64_t range_bytes = 2'097'152;
  std::chrono::milliseconds progress_interval{250};
};

// Fills `partial` up to `expected` bytes with ranged GETs; gives up after 12
// requests in a row without new bytes with "download paused after <n> of
// <expected> bytes; <reason>. Retry to continue from the retained partial file".
[[nodiscard]] Result<void> download_partial_file(const std::string& url, const std::filesystem::path& partial,
                                                 std::uint64_t expected, std::string_view proxy_mode,
                                                 const std::string& message, std::uint64_t offset,
                                                 const DownloadProgress& emit, const DownloadLimits& limits = {});

// Bodies of the two download commands (blocking pool).
[[nodiscard]] Result<WhisperModelStatus> download_whisper_model(EventSink& events, std::string_view model,
                                                                std::string_view proxy_mode,
                                                                const DownloadLimits& limits = {});
[[nodiscard]] Result<GemmaModelStatus> download_gemma_model(EventSink& events, std::string_view proxy_mode,
                                                            const DownloadLimits& limits = {});
// Bytes of the Gemma set on disk (complete files plus the current partial).
[[nodiscard]] Result<std::uint64_t> gemma_downloaded_bytes();

}  // namespace qv::app
