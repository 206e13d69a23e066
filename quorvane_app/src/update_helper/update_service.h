// The application's client of the update service: the update check and the
// update report, the one sender both use (through the shared client cache by
// proxy mode), the one-line description of a transport failure, and the
// decoding of an answer's bytes to text by its declared charset.
//
// Not here: what the web UI makes of the answer, the hand-off to the update
// helper (update_handoff.h).
//
// Thread rules: any thread; the client cache guards itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

class TaskStore;

struct UpdateCheckArgs {
  std::string serverUrl;
  std::string installId;
  std::string currentVersion;
  std::string platform;
  std::optional<std::string> userId;
  std::optional<std::string> locale;
  std::optional<std::string> region;
};

struct UpdateReportArgs {
  std::string serverUrl;
  std::string installId;
  std::string platform;
  std::string eventType;
  std::optional<std::string> userId;
  std::optional<std::string> currentVersion;
  std::optional<std::string> targetVersion;
  std::optional<std::string> status;
  std::optional<std::string> message;
};

// The arguments of check_client_update and report_client_update.
const json::RecordSpec& record_spec(std::type_identity<UpdateCheckArgs>);
const json::RecordSpec& record_spec(std::type_identity<UpdateReportArgs>);

struct UpdateServiceAnswer {
  std::uint16_t status = 0;
  std::string text;
};

inline constexpr std::uint64_t kUpdateServiceTimeoutSeconds = 15;

// The request bodies: compact, keys in ascending byte order, texts as passed.
[[nodiscard]] std::string update_check_body(const UpdateCheckArgs& args);
[[nodiscard]] std::string update_report_body(const UpdateReportArgs& args);

// The service's answer, whole, or "Update check failed: <status> <text>",
// the reader's error text, or the sender's failure line.
[[nodiscard]] Result<json::Value> check_client_update(const TaskStore& store, const UpdateCheckArgs& args);
// Null on a 2xx answer, else "Failed to report update event: <status> <text>"
// or the sender's failure line.
[[nodiscard]] Result<void> report_client_update(const TaskStore& store, const UpdateReportArgs& args);

// One JSON POST through the cached client for (proxy mode, timeout); the
// status is not judged here.
[[nodiscard]] Result<UpdateServiceAnswer> send_update_service_request(const std::string& url, std::string body,
                                                                      std::string_view proxy_mode,
                                                                      std::uint64_t timeout_seconds);

// "<stage> failed status=<none> timeout=.. connect=.. body=.. decode=..
// configured_timeout_seconds=.. connect_timeout_seconds=3 error=.. source_chain=.."
[[nodiscard]] std::string describe_http_failure(const http::Error& failure, std::string_view stage,
                                                std::optional<std::uint64_t> timeout_seconds);

// The answer's bytes as text: a UTF-8/UTF-16 byte-order mark wins and is
// dropped, else the charset of `content_type` (UTF-8 when missing or
// unknown); malformed input becomes U+FFFD, never an error.
[[nodiscard]] std::string decode_answer_text(std::string_view bytes, std::string_view content_type);

}  // namespace qv::app
