// The language-model request: every smart-clip stage that asks the
// vision-language model for an answer goes through request_llm_json. One call
// is one chat-completions exchange with an OpenAI-compatible endpoint: it fits
// the prompt into the model's input budget (image cap, compression ladder),
// sends with bounded retries, shrinks again when the provider reports a
// context overflow, and extracts the JSON value from the answer text. Its
// steps are logged under "llm-request" and "local-ai-budget".
//
// Owns: the request body, the budget arithmetic, the retry and overflow
// rules, the answer extraction and their exact texts. Does not own: the HTTP
// transport (common http_client), the per-thread settings (llm_settings), the
// sizing and shrinking helpers (request_sizing, evidence_compression).
//
// Thread rules: runs entirely on the calling thread, which must have its
// settings installed; blocks for the whole exchange, retry waits included.
// Calls on different threads share only the request-id counter.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "local_smart_clip/base/smart_clip_types.h"
#include "quorvane/result.h"

namespace qv::smart_clip {

// How a model is sized: its context, the tokens kept free, and what one image
// is counted as.
struct LlmModelProfile {
  std::string model_id;
  std::uint64_t context_tokens = 32768;
  std::uint64_t safety_margin_tokens = 512;
  std::uint64_t image_token_cost = 512;
};

// What a request needs besides its arguments; tests replace the sleeper and
// the clock.
struct LlmRequestServices {
  std::function<LlmModelProfile(std::string_view model_id)> model_profile;
  std::function<void(std::chrono::seconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // The key of a local model server the application started, for a request
  // to `endpoint` without a key of the user's; none for any other endpoint.
  std::function<std::optional<std::string>(std::string_view endpoint)> server_key;
  // After a transport failure, before the retry: starts the local model
  // server behind `endpoint` again when its process has ended. None: nothing
  // had ended; a text: started again, and what the user is told if the
  // request still fails; an error: it could not be started (the user's text).
  std::function<Result<std::optional<std::string>>(std::string_view endpoint, std::string_view failure)>
      restart_ended_server;
  // A provider's answer larger than this is a body failure, never unbounded memory.
  std::uint64_t max_body_bytes = 32ull << 20;
};

// The real sleeper and clock, and the model profiles and server key of the
// local AI runtime.
[[nodiscard]] const LlmRequestServices& default_llm_request_services();

// The answer's JSON value, or one of the error texts:
//   once every attempt failed, which model failed how many times, what went
//   wrong in words ("it answered HTTP 502 Bad Gateway", "it could not be
//   reached", ...) and what to do (the client's text goes to the log)
//   "<provider> pipeline stage failed: HTTP <status>: <trimmed body>"
//   "Invalid LLM response body: <error>", "Invalid Gemma response: <error>",
//   "Gemma response did not contain message content",
//   "Gemma response did not contain complete JSON" (also for an answer cut
//   off at max_tokens: finish_reason "length")
//   or, when the local server's process ended during the request, the texts
//   of restart_ended_server (what stopped, and that Continue task resumes)
// with <provider> "Local Gemma" (no API key) or "Custom LLM".
[[nodiscard]] Result<Json> request_llm_json(std::string_view endpoint, std::string_view node,
                                            std::string_view system_prompt, double temperature, Json user_parts,
                                            const Json& schema, std::uint64_t max_tokens,
                                            const LlmRequestServices& services = default_llm_request_services());

// Helpers with their own rules, exposed for the stages and tests.
// "scheme://host[:port]" without userinfo, path or query; "invalid-url" when
// the text is no absolute URL, "unknown-host" for a missing host.
[[nodiscard]] std::string llm_endpoint_label(std::string_view endpoint);
// The largest image count of a request: the context clamped to 32768..65536,
// times 15, divided by 32768.
[[nodiscard]] std::uint64_t llm_request_image_cap(std::uint64_t context_tokens);
// The JSON value in an answer text: the whole trimmed text, else the first
// bracketed value that stands in the prose ("ok: [1, 2] then [3]" gives
// [1, 2]). Nothing inside a bracketed span that fails to read is tried, and
// nothing after an opener that never closes, so a broken answer gives none.
[[nodiscard]] std::optional<Json> extract_answer_json(std::string_view content);
// The bytes of a request body: exactly Json::dump's compact form with invalid
// UTF-8 replaced, but strings of plain printable ASCII (the image data URLs,
// most of a body) are copied as they are instead of escaped byte by byte.
[[nodiscard]] std::string request_body_text(const Json& body);
// Seconds before the retry after `failures` failed sends: 5, 10, 20, 40, then 60.
[[nodiscard]] std::uint64_t llm_retry_delay_secs(std::uint32_t failures);

}  // namespace qv::smart_clip
