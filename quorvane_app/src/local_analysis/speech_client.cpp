/*
 * Sends one audio file for transcription and repeats the request while the failure text begins
 * with "retryable:". request_transcription runs the attempts, and send_transcription_request
 * checks the key's transport before it picks the job path (key set) or a single direct POST.
 * send_job submits the job and passes a pending job's id to wait_for_job; read_asr_job_status
 * reads both the submission's answer and the polls. The layers talk through SpeechFailure: the
 * prefix of its text decides on a retry, its http_status on the request without word timestamps.
 */
#include "local_analysis/speech_client.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "quorvane/os_error.h"
#include "quorvane/platform/random.h"

namespace qv::app {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Control flow hangs on this prefix: a failure text that loses it is final, one that gains it is
// repeated.
constexpr std::string_view kRetryable = "retryable:";

// Clamps while the value is still unsigned, so a huge setting cannot turn negative in the cast.
// With bounds 10 and 7200, 5 becomes 10 and 9000 becomes 7200.
std::chrono::seconds clamp_sec(std::uint64_t t, std::uint64_t lo, std::uint64_t hi) {
  return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(t, lo, hi)));
}

bool is_retryable(std::string_view text) { return text.starts_with(kRetryable); }
// Must keep kRetryable as its beginning, since request_transcription tests a text against both.
// Only send_direct uses it, so a job submission that got no answer is retried but never leads to a
// server restart.
constexpr std::string_view kTransportFailed = "retryable: ASR transport failed: ";

SpeechFailure failure(std::string text, int status = 0) { return SpeechFailure{std::move(text), status}; }

// A key goes only over https, or over http to this machine.
Result<void> check_key_transport(const SpeechRequest& r) {
  // Without a key no credential can leak, so any base URL passes, plain http included.
  if (!r.api_key || r.api_key->empty()) return {};
  const auto target = http::parse_url(r.api_base);
  if (target && target->scheme == "http" && !http::is_loopback_host(target->host)) {
    return fail("Refusing to send the ASR API key over unencrypted http to " + target->host);
  }
  return {};
}

// The system proxy mode never proxies this machine, so the local server is
// asked directly and a cloud endpoint keeps the user's proxy.
Result<std::shared_ptr<http::Client>> make_client(std::chrono::seconds timeout) {
  http::ClientOptions options;
  options.proxy = http::ProxyMode::system;
  options.timeout = timeout;
  auto client = http::Client::create(options);
  if (!client) return fail(client.error().text);
  return *client;
}

std::optional<json::Value> parse_json(const std::string& body) {
  // The false argument turns exceptions off: malformed text gives a discarded value, which becomes
  // nullopt here and an "Invalid ASR ..." failure in the callers.
  json::Value v = json::Value::parse(body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Too many requests and server errors may pass with time: 429 and 503 are repeated, 400 and 404
// are not.
bool retryable_status(int status) { return status == 429 || (status >= 500 && status <= 599); }

SpeechResult send_direct(const SpeechRequest& r, const fs::path& audio, bool words) {
  // The transcript comes back in the answer to this one POST, so the client gets the whole
  // configured time, up to two hours, not the 300 s cap of the job requests.
  auto client = make_client(clamp_sec(r.timeout_sec, 10, 7200));
  if (!client) return std::unexpected(failure(client.error()));
  auto form = build_transcription_form(r.model, audio, words);
  if (!form) return std::unexpected(failure(form.error()));
  http::Request req{.method = "POST", .url = r.api_base + "/audio/transcriptions"};
  if (r.api_key && !r.api_key->empty()) req.headers.push_back({"Authorization", "Bearer " + *r.api_key});
  req.form = std::move(*form);
  auto resp = (*client)->send(req);
  if (!resp) return std::unexpected(failure(std::string(kTransportFailed) + resp.error().text));
  // Tested before the general error range below, which also covers 429 and 5xx but gives a text
  // without the retry prefix.
  if (retryable_status(resp->status)) {
    return std::unexpected(failure("retryable: ASR returned HTTP " + http::status_text(resp->status), resp->status));
  }
  if (resp->status >= 400 && resp->status <= 599) {
    return std::unexpected(
        failure("ASR transcription failed: " + http::status_error_text(resp->status, req.url), resp->status));
  }
  auto value = parse_json(resp->body);
  if (!value) return std::unexpected(failure("Invalid ASR response: " + std::string(http::kDecodeErrorText)));
  return std::move(*value);
}

// Polls a pending job until it has a result, fails or runs past its deadline.
SpeechResult wait_for_job(const http::Client& client, const SpeechRequest& r, const std::string& jobs_url,
                          const std::string& id, std::chrono::seconds request_timeout, const SpeechClientHooks& hooks) {
  // Counted from the start of polling on the hooks' clock, so the time spent on submission is not
  // part of it.
  const auto deadline = hooks.now() + clamp_sec(r.timeout_sec, 10, 7200);
  const std::string status_url = jobs_url + "/" + percent_encode_segment(id);
  std::optional<std::string> poll_error;
  while (true) {
    // Tested before each pause, so a poll once begun still runs to its end. The text is retryable,
    // and the next attempt submits a fresh job rather than resuming this one.
    if (hooks.now() >= deadline) {
      std::string text = "retryable: ASR job " + id + " did not complete within " + std::to_string(r.timeout_sec) + "s";
      if (poll_error) text += "; last poll error: " + *poll_error;
      return std::unexpected(failure(std::move(text)));
    }
    hooks.sleep(3s);
    http::Request req{.method = "GET",
                      .url = status_url,
                      .headers = {{"Authorization", "Bearer " + *r.api_key}, {"Cache-Control", "no-store"}}};
    req.timeout = request_timeout;
    auto resp = client.send(req);
    // A lost connection or a 5xx says nothing about the job itself, so polling goes on until the
    // deadline and the reason is kept for the time-out text.
    if (!resp) {
      poll_error = resp.error().text;
      continue;
    }
    if (resp->status >= 500 && resp->status <= 599) {
      poll_error = "HTTP " + http::status_text(resp->status);
      continue;
    }
    if (!resp->ok()) {
      return std::unexpected(failure("ASR job status request failed with HTTP " + http::status_text(resp->status)));
    }
    auto value = parse_json(resp->body);
    if (!value) {
      return std::unexpected(failure("Invalid ASR job status response: " + std::string(http::kDecodeErrorText)));
    }
    auto status = read_asr_job_status(*value);
    if (auto* result = std::get_if<json::Value>(&status)) return std::move(*result);
    if (auto* error = std::get_if<std::string>(&status)) return std::unexpected(failure(std::move(*error)));
    // A readable pending answer clears the earlier trouble, so the time-out text names a poll
    // error only if the last poll failed.
    poll_error.reset();
  }
}

// Needs a non-empty api_key, which is dereferenced without a test; send_transcription_request
// picks this path only then.
SpeechResult send_job(const SpeechRequest& r, const fs::path& audio, bool words, const std::string& key,
                      const SpeechClientHooks& hooks) {
  const auto request_timeout = clamp_sec(r.timeout_sec, 30, 300);
  auto client = make_client(request_timeout);
  if (!client) return std::unexpected(failure(client.error()));
  const std::string jobs_url = r.api_base + "/audio/transcriptions/jobs";
  std::optional<std::string> send_error;
  std::optional<http::Response> answer;
  // Only a missing answer leads to the second try; an HTTP answer of any status ends the loop.
  // Both tries carry the same key, so the service can recognise a submission it already took when
  // just the answer was lost.
  for (int attempt = 0; attempt < 2 && !answer; ++attempt) {
    if (attempt == 1) hooks.sleep(2s);
    // Built anew for each try because the form is moved into the request.
    auto form = build_transcription_form(r.model, audio, words);
    if (!form) return std::unexpected(failure(form.error()));
    http::Request req{.method = "POST",
                      .url = jobs_url,
                      .headers = {{"Authorization", "Bearer " + *r.api_key}, {"X-Idempotency-Key", key}}};
    req.form = std::move(*form);
    auto resp = (*client)->send(req);
    if (resp) {
      answer = std::move(*resp);
    } else {
      send_error = resp.error().text;
    }
  }
  if (!answer) {
    return std::unexpected(
        failure("retryable: ASR job submission failed: " + send_error.value_or("unknown transport error")));
  }
  const int status = answer->status;
  // The service has no job interface at this address, so the same audio goes out as one direct
  // request, still with the key.
  if (status == 404 || status == 405) return send_direct(r, audio, words);
  if (retryable_status(status)) {
    return std::unexpected(failure("retryable: ASR job submission returned HTTP " + http::status_text(status), status));
  }
  if (status >= 400 && status <= 599) {
    return std::unexpected(
        failure("ASR job submission failed: " + http::status_error_text(status, jobs_url), status));
  }
  auto value = parse_json(answer->body);
  if (!value) return std::unexpected(failure("Invalid ASR job response: " + std::string(http::kDecodeErrorText)));
  // The submission's answer may already be final; a result or a failure returns here without a
  // poll, and an id is required only of a pending job.
  auto job = read_asr_job_status(*value);
  if (auto* result = std::get_if<json::Value>(&job)) return std::move(*result);
  if (auto* error = std::get_if<std::string>(&job)) return std::unexpected(failure(std::move(*error)));
  const auto id = value->find("id");
  if (id == value->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    return std::unexpected(failure("Invalid ASR job response: id is missing"));
  }
  return wait_for_job(**client, r, jobs_url, id->get<std::string>(), request_timeout, hooks);
}

}  // namespace

const SpeechClientHooks& default_speech_client_hooks() {
  // Built once, on first use, and shared by all callers. restart_ended_server stays unset, so with
  // these hooks a transport failure leads only to a pause and a retry.
  static const SpeechClientHooks hooks{
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [] { return std::chrono::steady_clock::now(); },
      [] { return platform::uuid_v4(); }};
  return hooks;
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // std::isalnum is undefined for negative values, and the shifts below need 0 to 255, so the
    // byte is made unsigned first.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      // The high four bits come first: "/" is 0x2F and becomes "%2F", which keeps an id such as
      // "a/b" within one path segment.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

Result<std::vector<http::FormPart>> build_transcription_form(const std::string& model, const fs::path& audio,
                                                             bool word_timestamps) {
  // Opened here only to report a missing or unreadable file with the OS text;
  // the client streams it from disk when the request is sent.
  std::FILE* f = std::fopen(audio.c_str(), "rb");
  if (f == nullptr) return fail(last_os_error_text());
  std::fclose(f);
  std::vector<http::FormPart> form;
  // The part is named "audio.wav" whatever the file is called on disk, so the local name is not
  // sent as the file name.
  form.push_back({.name = "file", .file = audio, .file_name = "audio.wav", .content_type = "audio/wav"});
  form.push_back({.name = "model", .value = model});
  form.push_back({.name = "response_format", .value = "verbose_json"});
  if (word_timestamps) {
    // The field is sent twice under one name, once per value; the brackets mark it as a list.
    form.push_back({.name = "timestamp_granularities[]", .value = "segment"});
    form.push_back({.name = "timestamp_granularities[]", .value = "word"});
  }
  return form;
}

AsrJobStatus read_asr_job_status(const json::Value& record) {
  // An answer that is not an object, such as an array, is treated like a record without a status.
  const auto status = record.is_object() ? record.find("status") : record.end();
  if (status == record.end() || !status->is_string()) return std::string("Invalid ASR job response: status is missing");
  const auto& word = status->get_ref<const std::string&>();
  if (word == "queued" || word == "running") return std::monostate{};
  if (word == "succeeded") {
    const auto result = record.find("result");
    if (result == record.end()) return std::string("Invalid ASR job response: result is missing");
    return *result;
  }
  if (word == "failed") {
    const auto it = record.find("error");
    const json::Value error = it != record.end() ? *it : json::Value{{"message", "unknown ASR job failure"}};
    const std::string text = json::to_compact(error);
    bool retryable = false;
    if (error.is_object()) {
      const auto code = error.find("status_code");
      // Only an unsigned JSON number counts: 503 makes the failure retryable, while the string
      // "503" or a missing code leaves it final.
      if (code != error.end() && code->is_number_unsigned()) {
        const auto n = code->get<std::uint64_t>();
        retryable = n == 429 || n > 499;
      }
    }
    return std::string(retryable ? "retryable: ASR job failed: " : "ASR job failed: ") + text;
  }
  return "Invalid ASR job status: " + word;
}

SpeechResult send_transcription_request(const SpeechRequest& r, const fs::path& audio, bool word_timestamps,
                                        const std::string& idempotency_key, const SpeechClientHooks& hooks) {
  if (auto safe = check_key_transport(r); !safe) return std::unexpected(failure(safe.error()));
  if (r.api_key && !r.api_key->empty()) return send_job(r, audio, word_timestamps, idempotency_key, hooks);
  return send_direct(r, audio, word_timestamps);
}

Result<json::Value> request_transcription(const SpeechRequest& r, const fs::path& audio,
                                          const SpeechClientHooks& hooks) {
  // Widened to 64 bits before adding one, so the largest retry_count does not wrap to zero
  // attempts; the cap then applies. A retry_count of 2 gives three attempts.
  const std::uint64_t attempts = std::min<std::uint64_t>(std::uint64_t{r.retry_count} + 1, 4294967295u);
  std::string last_error;
  std::optional<std::string> stopped_text;  // the server ended and was started again
  for (std::uint64_t i = 0; i < attempts; ++i) {
    // Each attempt gets a new key, so a retry is not taken for the failed submission. The "-words"
    // and "-segments" endings keep the two different forms of one attempt apart as well.
    const std::string key = "quorvane-asr-" + hooks.uuid() + "-" + std::to_string(i);
    SpeechResult outcome = send_transcription_request(r, audio, true, key + "-words", hooks);
    // Only a service that answered 400 or 422 gets the request without
    // timestamp options; digits inside some other error text do not count.
    if (!outcome && (outcome.error().http_status == 400 || outcome.error().http_status == 422)) {
      // This outcome replaces the first, so the fallback's own text decides below whether the
      // attempt is repeated.
      outcome = send_transcription_request(r, audio, false, key + "-segments", hooks);
    }
    if (outcome) return std::move(*outcome);
    if (!is_retryable(outcome.error().text)) return fail(std::move(outcome.error().text));
    last_error = std::move(outcome.error().text);
    const bool transport = last_error.starts_with(kTransportFailed);
    // Only the keyless path has a local server to restart, and only when another attempt will use
    // it. A failed restart ends the call; an empty answer leaves an earlier stopped_text in place.
    if (transport && i < r.retry_count && hooks.restart_ended_server && (!r.api_key || r.api_key->empty())) {
      auto restarted = hooks.restart_ended_server(r.api_base, last_error);
      if (!restarted) return fail(std::move(restarted.error()));
      if (*restarted) stopped_text = std::move(**restarted);
    }
    // The restart text wins only if the last attempt also failed in transport; after a final HTTP
    // 503, say, the general text below is returned.
    if (i + 1 == attempts && transport && stopped_text) return fail(std::move(*stopped_text));
    // The shift stops at 4, which keeps it within the integer's width: i = 0 to 3 waits 5, 10, 20
    // and 40 s, and from i = 4 on 80 is cut to 60.
    if (i < r.retry_count) hooks.sleep(std::chrono::seconds(std::min<std::uint64_t>(5u << std::min<std::uint64_t>(i, 4), 60)));
  }
  return fail("ASR transcription failed after " + std::to_string(attempts) + " attempts: " + last_error);
}

}  // namespace qv::app
