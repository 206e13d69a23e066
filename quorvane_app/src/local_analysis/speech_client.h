// The speech-recognition client: the one place the system sends audio to a
// transcription service, the local speech server (no key, one direct
// multipart request) or the cloud service (a key: a job is submitted and
// polled). Over both sits a retry layer with growing pauses, and a fallback
// without timestamp options when the service rejects them.
//
// Owns: the requests' fields and headers, the time limits, the error texts
// (those beginning "retryable:" are repeated by the retry layer), the job
// status reading. Does not own: HTTP itself (quorvane/http_client.h),
// caching answers (speech_chunks.h).
//
// Safe forms: a job id goes into the status URL as one percent-encoded path
// segment; a key is never sent over plain http to a host other than the
// local machine; the fallback happens only on an HTTP answer 400 or 422.
//
// Thread rules: calls are independent and may run on several threads at
// once; every wait blocks the calling thread (through the hooks' sleep).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

// The values every chunk's request shares.
struct SpeechRequest {
  std::string api_base;                 // paths are appended as written ("/audio/transcriptions")
  std::optional<std::string> api_key;   // non-empty: the job interface and bearer authorisation
  std::string model;
  std::uint64_t timeout_sec = 3600;
  std::uint32_t retry_count = 2;
};

// Time and identity sources, replaceable in tests.
struct SpeechClientHooks {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::string()> uuid;  // a new UUID v4 text per attempt
  // After a transport failure, before the retry: starts the local server
  // behind `api_base` again when its process has ended. None: nothing had
  // ended; a text: started again, and what the user is told if the request
  // still fails; an error: it could not be started (the user's text). Unset:
  // no such check.
  std::function<Result<std::optional<std::string>>(std::string_view api_base, std::string_view failure)>
      restart_ended_server;
};
[[nodiscard]] const SpeechClientHooks& default_speech_client_hooks();

// A failure of one logical request: the text, and the HTTP status when an
// answer with an error status caused it (0 otherwise).
struct SpeechFailure {
  std::string text;
  int http_status = 0;
};
using SpeechResult = std::expected<json::Value, SpeechFailure>;

// The whole call: attempts with word timestamps, the fallback without them
// on 400/422, retries of "retryable:" failures after 5, 10, 20, 40, 60, 60...
// seconds; finally "ASR transcription failed after <n> attempts: <last>", or
// the hooks' text when the local server ended during the call.
[[nodiscard]] Result<json::Value> request_transcription(const SpeechRequest& request,
                                                        const std::filesystem::path& audio,
                                                        const SpeechClientHooks& hooks = default_speech_client_hooks());

// One logical request (job interface or direct request).
[[nodiscard]] SpeechResult send_transcription_request(const SpeechRequest& request,
                                                      const std::filesystem::path& audio, bool word_timestamps,
                                                      const std::string& idempotency_key,
                                                      const SpeechClientHooks& hooks);

// The multipart form: file ("audio.wav", audio/wav, streamed from disk),
// model, response_format "verbose_json", and with word timestamps
// "timestamp_granularities[]" = segment, word. Fails with the OS text when the
// file cannot be opened.
[[nodiscard]] Result<std::vector<http::FormPart>> build_transcription_form(const std::string& model,
                                                                           const std::filesystem::path& audio,
                                                                           bool word_timestamps);

// A job record: the result, still pending (monostate), or the error text.
using AsrJobStatus = std::variant<std::monostate, json::Value, std::string>;
[[nodiscard]] AsrJobStatus read_asr_job_status(const json::Value& record);

// `text` as one URL path segment: everything but A-Z a-z 0-9 - . _ ~ as %XX.
[[nodiscard]] std::string percent_encode_segment(std::string_view text);

}  // namespace qv::app
