// The configuration values: the bodies of load_config, save_config and
// dev_reset_auth, with the normalisers that other subsystems share.
//
// Owns: how the settings sent by the web UI are merged with the stored ones
// and brought into their accepted sets, and the "save config" log line.
// Does not belong here: reading JSON arguments (the command handlers fill
// SaveConfigArgs), writing JSON answers (app_config_to_json), state.json.
//
// Thread rules: the command bodies run on the event-loop thread, one at a
// time; they hold no lock between the snapshot and the store. The normalisers
// are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/task_store.h"

namespace qv::app {

inline constexpr std::string_view kDevResetAuthRefused = "dev_reset_auth is only available in development builds";

// The 19 arguments of save_config, read by the dispatcher. A missing or null
// optional argument is std::nullopt.
struct SaveConfigArgs {
  std::optional<std::string> user_id;
  std::string server_url;  // required
  std::optional<bool> enable_hardware_decode;
  std::string candidate_strategy;  // required
  std::optional<std::string> proxy_mode;
  std::optional<std::string> clip_storage_location;
  std::optional<std::string> whisper_model;
  std::optional<std::string> recognition_mode;
  std::optional<std::string> local_recognition_model;
  std::optional<std::uint64_t> local_candidate_max_per_hour;
  std::optional<std::string> provider_base_url;
  std::optional<std::string> provider_api_key;
  std::optional<std::string> provider_model;
  std::optional<std::uint64_t> provider_context_tokens;
  std::optional<std::string> cloud_recognition_model;
  std::optional<NotificationPreferences> local_notifications;
  std::optional<NotificationPreferences> email_notifications;
  std::optional<bool> prevent_system_sleep;
  std::optional<bool> usage_analytics;
};

// The stored settings (none: the dispatcher answers JSON null). A stored
// whisperModel other than "base" is answered and stored as "base"; a failure
// of that store is ignored. Throws PoisonedError("store poisoned") when the
// store's data lock is poisoned.
[[nodiscard]] std::optional<AppConfig> load_config(TaskStore& store);

// Merges `args` with the stored settings, logs one "save config ..." line
// (level "info", target "config") and stores the result. Answers the new
// settings, or replace_config's error text (the new settings then stay in
// memory only).
[[nodiscard]] Result<AppConfig> save_config(TaskStore& store, const SaveConfigArgs& args);

// Always fails with kDevResetAuthRefused; reads and changes nothing.
[[nodiscard]] Result<void> dev_reset_auth(TaskStore& store);

// The message of the save_config log line for `config`.
[[nodiscard]] std::string save_config_log_message(const AppConfig& config);

// Each normaliser trims Unicode white space first; comparisons are exact and
// case-sensitive.
// Trailing "/" removed; empty stays empty; a text whose scheme is http:// or
// https:// (in any letter case) stays, anything else gets "https://" in
// front, so service tokens never travel in clear by default.
[[nodiscard]] std::string normalize_server_url(std::string_view text);
// "system" for "system", "none" otherwise.
[[nodiscard]] std::string normalize_proxy_mode(std::string_view text);
// "sliding_window", "rolling_window", "emotion_anchor", else "auto".
[[nodiscard]] std::string normalize_candidate_strategy(std::string_view text);
// "tarnelcloud" for "cloud"/"tarnelcloud", "custom" for "custom"/"provider",
// else "local".
[[nodiscard]] std::string normalize_recognition_mode(std::string_view text);

}  // namespace qv::app
