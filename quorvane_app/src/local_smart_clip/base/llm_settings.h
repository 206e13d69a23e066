// Per-thread language-model request settings: which key, model, task id,
// context size, time-out and retry count the requests of this thread use.
// A run installs its settings on its thread and restores the previous record
// on every way out; parallel stages hand each worker a snapshot, which the
// worker installs first.
//
// Thread rules: the record is thread-local; nothing here is shared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::smart_clip {

struct LlmRequestSettings {
  std::optional<std::string> api_key;   // bearer key; absent for the local model server
  std::optional<std::string> model_id;  // absent: readers use "gemma-4-e4b"
  std::optional<std::string> task_id;   // absent: readers use "unknown"
  std::optional<std::uint64_t> context_tokens;  // replaces the model profile's context size
  std::uint64_t timeout_secs = 0;       // the request clamps it to 10..7200
  std::uint32_t retries = 0;
  friend bool operator==(const LlmRequestSettings&, const LlmRequestSettings&) = default;
};

inline constexpr const char* kDefaultLlmModelId = "gemma-4-e4b";

// Makes a new record the thread's settings (texts trimmed, empty ones absent)
// and answers the record that was there before.
LlmRequestSettings install_llm_settings(std::optional<std::string> api_key, std::optional<std::string> model_id,
                                        std::optional<std::string> task_id,
                                        std::optional<std::uint64_t> context_tokens, std::uint64_t timeout_secs,
                                        std::uint32_t retries);
// install_llm_settings with the values of a record (a worker installing the
// snapshot of its stage's thread).
LlmRequestSettings install_llm_settings(const LlmRequestSettings& settings);
[[nodiscard]] LlmRequestSettings snapshot_llm_settings();
void restore_llm_settings(const LlmRequestSettings& previous);

// Installs on construction, restores the previous record on every way out
// (return, error, exception).
class ScopedLlmSettings {
 public:
  explicit ScopedLlmSettings(const LlmRequestSettings& settings) : previous_(install_llm_settings(settings)) {}
  ~ScopedLlmSettings() { restore_llm_settings(previous_); }
  ScopedLlmSettings(const ScopedLlmSettings&) = delete;
  ScopedLlmSettings& operator=(const ScopedLlmSettings&) = delete;

 private:
  LlmRequestSettings previous_;
};

}  // namespace qv::smart_clip
