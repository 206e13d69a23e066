/*
 * Turns task progress into telemetry events and posts them without making the task wait. The three
 * send_task_ methods read or update the task's start times under timing_lock, build the event and
 * hand it to spawn_send, which takes a slot in g_in_flight and starts a detached thread. That
 * thread runs send_telemetry_events, logs a failure as a warning and gives the slot back. The
 * timing table and the slot counter belong to the process, so all TelemetrySender objects share
 * them.
 */
#include "telemetry/telemetry_events.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "logger.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"
#include "quorvane/version.h"
#include "task_store/record_text.h"

namespace qv::app {
namespace {

using json::Presence;
using Clock = std::chrono::steady_clock;

constexpr json::FieldSpec kEventFields[] = {
    json::field<&TelemetryEvent::eventId>("eventId", Presence::required),
    json::field<&TelemetryEvent::localTaskId>("localTaskId", Presence::optional),
    json::field<&TelemetryEvent::eventName>("eventName", Presence::required),
    json::field<&TelemetryEvent::stage>("stage", Presence::optional),
    json::field<&TelemetryEvent::status>("status", Presence::optional),
    json::field<&TelemetryEvent::occurredAt>("occurredAt", Presence::required),
    json::field<&TelemetryEvent::stageDurationMs>("stageDurationMs", Presence::optional),
    json::field<&TelemetryEvent::totalDurationMs>("totalDurationMs", Presence::optional),
    json::field<&TelemetryEvent::errorSummary>("errorSummary", Presence::optional),
    json::field<&TelemetryEvent::appVersion>("appVersion", Presence::required),
    json::field<&TelemetryEvent::platform>("platform", Presence::required),
    json::field<&TelemetryEvent::arch>("arch", Presence::required),
    json::field<&TelemetryEvent::recognitionMode>("recognitionMode", Presence::optional),
    json::field<&TelemetryEvent::candidateStrategy>("candidateStrategy", Presence::optional),
    json::field<&TelemetryEvent::properties>("properties", Presence::required),
};

// task_start stays put while stage_start moves at every stage event. Created at 0 ms, stages at
// 400 and 1000, finished at 1500: the stage durations are 400, 600 and 500, the totals 400, 1000
// and 1500.
struct Timing {
  Clock::time_point task_start;
  Clock::time_point stage_start;
};

std::mutex& timing_lock() {
  static std::mutex lock;
  return lock;
}
// Keyed by localId. Touch it only while holding timing_lock, since the map has no locking of its
// own.
std::unordered_map<std::string, Timing>& timing_table() {
  static std::unordered_map<std::string, Timing> table;
  return table;
}

// Slots taken by senders. Each successful claim in spawn_send needs exactly one matching
// decrement, or the cap would shrink for the rest of the process.
std::atomic<int> g_in_flight{0};

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<TelemetryEvent>) {
  static constexpr json::RecordSpec spec{"TelemetryEvent", kEventFields};
  return spec;
}

// The early return matters because the result is unsigned: a negative difference would become a
// huge number. It can occur when two threads report on one task, since each reads the clock before
// taking the lock. Fractions are dropped, so 1999 microseconds give 1.
std::uint64_t elapsed_ms(Clock::time_point from, Clock::time_point now) {
  if (from >= now) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
  return static_cast<std::uint64_t>(ms);
}

TelemetryEvent base_telemetry_event() {
  TelemetryEvent event;
  event.appVersion = std::string(kProductVersion);
  event.platform = std::string(kTelemetryPlatform);
  event.arch = std::string(kTelemetryArch);
  return event;
}

// `stage` and `error_summary` are taken as given, while a missing `status` falls back to the
// task's own. The durations come from the caller's steady clock readings, but occurredAt is
// wall-clock time, so the two need not agree after a clock change.
TelemetryEvent build_task_event(std::string_view user_id, const ClipTask& task, std::string_view event_name,
                                std::optional<std::string> stage, std::optional<std::string> status,
                                std::optional<std::uint64_t> stage_duration_ms,
                                std::optional<std::uint64_t> total_duration_ms,
                                std::optional<std::string> error_summary) {
  TelemetryEvent event = base_telemetry_event();
  event.eventId = platform::uuid_v4();
  event.localTaskId = task.localId;
  event.eventName = std::string(event_name);
  event.stage = std::move(stage);
  event.status = status ? std::move(status) : std::optional(task.status);
  event.occurredAt = unix_time_seconds_string();
  event.stageDurationMs = stage_duration_ms;
  event.totalDurationMs = total_duration_ms;
  event.errorSummary = std::move(error_summary);
  event.recognitionMode = task.llmMode;
  event.candidateStrategy = task.candidateStrategy;
  event.properties = json::Value::object();
  event.properties["message"] = task.message;
  // JSON has no NaN or infinity, so a progress that is not finite is stored as an empty value.
  event.properties["progress"] = std::isfinite(task.progress) ? json::Value(task.progress) : json::Value();
  event.properties["serverJobId"] = task.serverJobId ? json::Value(*task.serverJobId) : json::Value();
  event.properties["userId"] = std::string(user_id);
  return event;
}

// The install id goes through append_quoted so that quotes or control characters in it cannot
// break the hand-built JSON.
std::string telemetry_body(const AppConfig& config, const TelemetryEvent& event) {
  std::string body = "{\"installId\":";
  json::append_quoted(body, config.installId);
  body += ",\"events\":[";
  json::write_compact(body, event);
  body += "]}";
  return body;
}

Result<void> send_telemetry_events(const AppConfig& config, const std::optional<std::string>& access_token,
                                   const TelemetryEvent& event, const InstallKeyPlace& place) {
  QV_TRY_ASSIGN(auto client, http::Client::create({.proxy = http::ProxyMode::system,
                                                   .timeout = std::chrono::seconds(8)}));
  // The body is set before authenticate_request, which may sign it; changing it afterwards would
  // make the signature wrong. Without a token, the same client first sends the key registration,
  // so one event can mean two requests.
  http::Request request{.method = "POST",
                        .url = service_base(config.serverUrl) + "/v1/telemetry/local-task-events",
                        .body = telemetry_body(config, event)};
  QV_TRY(authenticate_request(request, *client, config, access_token, place));
  // Only the status is used, so the answer's body is not read.
  request.on_head = [](const http::Response&) { return false; };
  QV_TRY_ASSIGN(const http::Response answer, client->send(request));
  if (!answer.ok()) return fail(http_status_failure(answer.status));
  return {};
}

int telemetry_senders_in_flight() { return g_in_flight.load(); }

void TelemetrySender::spawn_send(const AppConfig& config, const std::optional<std::string>& access_token,
                                 TelemetryEvent event) {
  // Checked before a slot is claimed, so this return has nothing to give back.
  if (trim_unicode_white_space(config.serverUrl).empty() || trim_unicode_white_space(config.installId).empty()) return;
  std::optional<std::string> token;
  // A blank token becomes none and a real one is trimmed. send_task_created_event passes a plain
  // string, so an empty string there also ends up on the signature path.
  if (access_token && !trim_unicode_white_space(*access_token).empty()) {
    token = std::string(trim_unicode_white_space(*access_token));
  }
  // Claiming and testing in one atomic step keeps two threads from both taking the last slot. With
  // a cap of 8, the eighth sender sees 7 and runs; the ninth sees 8, undoes its increment and
  // drops the event.
  if (g_in_flight.fetch_add(1) >= kMaxTelemetrySenders) {
    g_in_flight.fetch_sub(1);
    write_log(log_level::warn, log_target::telemetry, "local task telemetry skipped: too many telemetry sends in flight");
    return;
  }
  try {
    // Everything is captured by value, place_ included, so the thread uses neither the caller's
    // references nor this object, both of which may be gone before it ends.
    std::thread([config, token = std::move(token), event = std::move(event), place = place_] {
      // The inner lambda gives QV_TRY_ASSIGN something to return from: a failure to find the key
      // place lands in `sent`, and the code below still logs it and frees the slot.
      Result<void> sent = [&]() -> Result<void> {
        InstallKeyPlace where;
        if (place) {
          where = *place;
        } else {
          QV_TRY_ASSIGN(where, product_install_key_place());
        }
        return send_telemetry_events(config, token, event, where);
      }();
      if (!sent) write_log(log_level::warn, log_target::telemetry, "local task telemetry skipped: " + sent.error());
      // Last on purpose: once the count falls, this sender's warning has already been written.
      g_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& e) {
    // The std::thread constructor throws system_error when no thread can be started. The lambda
    // never ran, so the slot is returned here.
    g_in_flight.fetch_sub(1);
    write_log(log_level::warn, log_target::telemetry, std::string("local task telemetry skipped: ") + e.what());
  }
}

void TelemetrySender::send_task_created_event(const AppConfig& config, const ClipTask& task,
                                              const std::string& access_token) {
  if (!config.usageAnalytics) return;
  const auto now = Clock::now();
  {
    std::lock_guard guard(timing_lock());
    // Assignment, not try_emplace: creating a task again under the same localId restarts both
    // clocks.
    timing_table()[task.localId] = Timing{now, now};
  }
  spawn_send(config, access_token,
             build_task_event(config.userId, task, "task_created", "created", std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt));
}

// `message` becomes the event's stage, while the "message" property comes from task.message; the
// two can differ.
void TelemetrySender::send_task_stage_event(const AppConfig& config, const ClipTask& task, std::string_view message,
                                            std::string_view status, const std::optional<std::string>& access_token) {
  if (!config.usageAnalytics) return;
  const auto now = Clock::now();
  std::uint64_t stage_ms = 0;
  std::uint64_t total_ms = 0;
  {
    std::lock_guard guard(timing_lock());
    // An existing entry is kept. A task without one, for example created while analytics was off,
    // starts its clocks now and reports 0 for both durations.
    auto [entry, created] = timing_table().try_emplace(task.localId, Timing{now, now});
    stage_ms = elapsed_ms(entry->second.stage_start, now);
    total_ms = elapsed_ms(entry->second.task_start, now);
    // Moved only after stage_ms is taken, so the next event measures from this one.
    entry->second.stage_start = now;
  }
  spawn_send(config, access_token,
             build_task_event(config.userId, task, "task_stage", std::string(message), std::string(status), stage_ms,
                              total_ms, std::nullopt));
}

void TelemetrySender::send_task_finished_event(const AppConfig& config, const ClipTask& task, bool success,
                                               const std::optional<std::string>& access_token) {
  if (!config.usageAnalytics) return;
  const auto now = Clock::now();
  std::uint64_t stage_ms = 0;
  std::uint64_t total_ms = 0;
  {
    std::lock_guard guard(timing_lock());
    // A plain lookup: an unknown task reports 0 for both durations and leaves no entry behind. A
    // known one is erased after its times are read, which keeps finished tasks from piling up in
    // the table.
    if (auto found = timing_table().find(task.localId); found != timing_table().end()) {
      stage_ms = elapsed_ms(found->second.stage_start, now);
      total_ms = elapsed_ms(found->second.task_start, now);
      timing_table().erase(found);
    }
  }
  // Passing no status lets the task's own stand, and task.error is sent as it is whether or not
  // `success` is set.
  spawn_send(config, access_token,
             build_task_event(config.userId, task, success ? "task_completed" : "task_failed", "finished",
                              std::nullopt, stage_ms, total_ms, task.error));
}

}  // namespace qv::app
