// Usage telemetry: the TelemetryEvent record, the three task event makers
// with their monotonic per-task durations, and the sender that posts one
// event as {installId, events: [event]} with the request authentication of
// install_key.h.
//
// Task events run beside the work they report: each is posted on its own
// detached thread with its own copy of the configuration and its own HTTP
// client; at most kMaxTelemetrySenders run at once, and an event beyond that
// is dropped with a warn line. With usageAnalytics off nothing is built, sent
// or signed (no key is made).
//
// Thread rules: any thread; the timing table has one lock, held only for its
// lookup and update.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_runner/task_services.h"
#include "telemetry/install_key.h"

namespace qv::app {

struct TelemetryEvent {
  std::string eventId;
  std::optional<std::string> localTaskId;
  std::string eventName;
  std::optional<std::string> stage;
  std::optional<std::string> status;
  std::string occurredAt;
  std::optional<std::uint64_t> stageDurationMs;
  std::optional<std::uint64_t> totalDurationMs;
  std::optional<std::string> errorSummary;
  std::string appVersion;
  std::string platform;
  std::string arch;
  std::optional<std::string> recognitionMode;
  std::optional<std::string> candidateStrategy;
  json::Value properties = json::Value::object();
};
const json::RecordSpec& record_spec(std::type_identity<TelemetryEvent>);

inline constexpr std::string_view kTelemetryPlatform = "linux";
inline constexpr std::string_view kTelemetryArch = "x86_64";
inline constexpr int kMaxTelemetrySenders = 8;

// An event with the fixed members (appVersion, platform, arch) filled in.
[[nodiscard]] TelemetryEvent base_telemetry_event();

[[nodiscard]] TelemetryEvent build_task_event(std::string_view user_id, const ClipTask& task,
                                              std::string_view event_name, std::optional<std::string> stage,
                                              std::optional<std::string> status,
                                              std::optional<std::uint64_t> stage_duration_ms,
                                              std::optional<std::uint64_t> total_duration_ms,
                                              std::optional<std::string> error_summary);

// {"installId":..., "events":[event]}, compact; these bytes are signed and sent.
[[nodiscard]] std::string telemetry_body(const AppConfig& config, const TelemetryEvent& event);

// Posts one event to <serverUrl>/v1/telemetry/local-task-events on the
// calling thread (8 s limit); "HTTP <code> <reason>" for a non-2xx answer.
[[nodiscard]] Result<void> send_telemetry_events(const AppConfig& config, const std::optional<std::string>& access_token,
                                                 const TelemetryEvent& event, const InstallKeyPlace& place);

// Whole milliseconds from `from` to `now`; 0 when `from` is later.
[[nodiscard]] std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point from,
                                       std::chrono::steady_clock::time_point now);

// The task lifecycle's port, backed by the sender above.
class TelemetrySender final : public TaskTelemetry {
 public:
  // `place` none: the product's key place, resolved per send.
  explicit TelemetrySender(std::optional<InstallKeyPlace> place = std::nullopt) : place_(std::move(place)) {}
  void send_task_created_event(const AppConfig& config, const ClipTask& task, const std::string& access_token) override;
  void send_task_stage_event(const AppConfig& config, const ClipTask& task, std::string_view message,
                             std::string_view status, const std::optional<std::string>& access_token) override;
  void send_task_finished_event(const AppConfig& config, const ClipTask& task, bool success,
                                const std::optional<std::string>& access_token) override;

  // Starts the detached send, or drops the event (blank server or install
  // id, or the sender cap reached).
  void spawn_send(const AppConfig& config, const std::optional<std::string>& access_token, TelemetryEvent event);

 private:
  std::optional<InstallKeyPlace> place_;
};

// Senders running now (tests wait for them to drain).
[[nodiscard]] int telemetry_senders_in_flight();

}  // namespace qv::app
