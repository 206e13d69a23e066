/*
 * Holds one set of request settings per thread: installing swaps in a new set and returns the
 * previous one, which the caller keeps to restore later on the same thread.
 */
#include "local_smart_clip/base/llm_settings.h"

#include <utility>

#include "quorvane/text.h"

namespace qv::smart_clip {
namespace {

thread_local LlmRequestSettings t_settings;

// Blank text counts as absent: "  " gives nullopt, " k " gives "k".
std::optional<std::string> trimmed(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  std::string_view kept = trim_unicode_white_space(*text);
  if (kept.empty()) return std::nullopt;
  // Copied because the view refers to the local parameter, which ends with this call.
  return std::string(kept);
}

}  // namespace

LlmRequestSettings install_llm_settings(std::optional<std::string> api_key, std::optional<std::string> model_id,
                                        std::optional<std::string> task_id,
                                        std::optional<std::uint64_t> context_tokens, std::uint64_t timeout_secs,
                                        std::uint32_t retries) {
  LlmRequestSettings next{trimmed(std::move(api_key)), trimmed(std::move(model_id)), trimmed(std::move(task_id)),
                          context_tokens, timeout_secs, retries};
  return std::exchange(t_settings, std::move(next));
}

LlmRequestSettings install_llm_settings(const LlmRequestSettings& s) {
  return install_llm_settings(s.api_key, s.model_id, s.task_id, s.context_tokens, s.timeout_secs, s.retries);
}

LlmRequestSettings snapshot_llm_settings() { return t_settings; }

// Assigns the set as it is, without trimming, and drops the current one.
void restore_llm_settings(const LlmRequestSettings& previous) { t_settings = previous; }

}  // namespace qv::smart_clip
