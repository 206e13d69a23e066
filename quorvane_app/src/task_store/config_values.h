// The configuration values: the bodies of load_config, save_config and
// dev_reset_auth, with the normalisers that other subsystems share.
//
// Owns: how the settings sent by the web UI are merged with the stored ones
// and brought into their accepted sets, and the "save config" log line.
// Does not belong here: the settings' keys, kinds and defaults (AppConfig in
// records.h), writing JSON answers (app_config_to_json), state.json.
//
// Thread rules: the command bodies run on the event-loop thread, one at a
// time; they hold no lock between the snapshot and the store. The normalisers
// are pure and may run on any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/task_store.h"

namespace qv::app {

inline constexpr std::string_view kDevResetAuthRefused = "dev_reset_auth is only available in development builds";

// The arguments of save_config: the settings record itself, as the web UI
// sends it. Each member of the call that names a setting is read by the
// settings record's own field table (records.h), so a setting's key, kind and
// default are declared once; a member left out or null is not sent (the
// stored value stays). serverUrl and candidateStrategy must be sent; the
// install id and the run-time values are no arguments. Other members of the
// call are ignored.
struct SaveConfigArgs {
  AppConfig values;         // the record's own defaults where nothing was sent
  std::bitset<64> sent{};   // by the setting's place in AppConfig's field table

  // Whether the call carried `key`, a key of AppConfig's field table.
  // Throws std::logic_error for any other key (a misspelt rule).
  [[nodiscard]] bool has(std::string_view key) const;
};
const json::RecordSpec& record_spec(std::type_identity<SaveConfigArgs>);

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
