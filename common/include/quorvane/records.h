// The shared records: the task (`ClipTask`), the settings (`AppConfig`), the
// task store document (`StoreData`), the production and notification
// preferences, and the two in-memory command records (`TarnelCloudCredentials`,
// `AuthContext`), with their defaults and JSON readers and writers.
//
// Owns: the field tables (keys, declaration order, presence, defaults) and the
// record-level operations. Reading rules and texts live in record_json.h.
// Not here: protection of providerApiKey at rest (the task store applies
// quorvane/platform/protect.h before writing and after reading state.json),
// any file I/O, and the task store's operations.
//
// Member names are the records' JSON keys. Defaults are the member
// initialisers; installId and clipStorageLocation are computed when a read
// finds them absent (and by default_app_config()).
//
// Thread rules: plain values; every function is safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv {

// Per-task output choices. No value is validated anywhere in the back end.
struct ProductionPreferences {
  std::string version = "1.0";
  std::string sourceLanguage = "auto";
  std::string clipLength = "auto";
  std::string reframe = "9:16";
  bool introTitle = true;
  bool captions = true;
  bool autoRender = true;
  std::string autoRenderStrategy = "auto";

  bool operator==(const ProductionPreferences&) const = default;
};

struct NotificationPreferences {
  bool shortsReady = false;
  bool exportReady = false;
  bool productUpdates = false;

  bool operator==(const NotificationPreferences&) const = default;
};

// One analysed video project, as kept in state.json.
struct ClipTask {
  std::string localId;
  std::optional<std::string> projectOrigin;
  std::optional<std::uint32_t> sampleVersion;
  std::string userId;
  std::string serverUrl;
  std::string candidateStrategy = "auto";
  std::string llmMode = "local";
  ProductionPreferences productionPreferences;
  std::string sourceVideoPath;
  std::string previewVideoPath;
  std::optional<std::string> serverJobId;
  std::optional<std::string> serverUploadUrl;
  std::optional<std::string> serverUploadMethod;
  std::optional<std::string> serverObjectKey;
  std::optional<json::Value> serverUploadHeaders;  // a JSON object when present
  std::string status;
  double progress = 0.0;
  std::string message;
  std::optional<std::string> manifestPath;
  std::optional<std::string> highlightScriptPath;
  std::optional<std::string> editingScriptPath;
  std::optional<std::string> videoSpecPath;
  std::optional<std::string> editProjectPath;
  std::optional<std::string> editedVideoSpecPath;
  std::optional<std::string> finalVideoPath;
  std::optional<std::string> error;
  std::string createdAt;  // Unix seconds, decimal text
  std::string updatedAt;

  bool operator==(const ClipTask&) const = default;
};

// The user's settings. The twelve tarnelCloud* fields are run-time values:
// read in both forms, never written.
struct AppConfig {
  std::string userId;
  std::string serverUrl;
  std::string installId;  // computed when absent on reading
  bool enableHardwareDecode = true;
  std::string candidateStrategy = "auto";
  std::string proxyMode = "none";
  std::string clipStorageLocation;  // computed when absent on reading
  std::string whisperModel = "base";
  std::string recognitionMode = "local";
  std::string localRecognitionModel = "medium";
  std::uint64_t localCandidateMaxPerHour = 15;
  std::string providerBaseUrl;
  std::string providerApiKey;  // secret: protected at rest by the task store
  std::string providerModel;
  std::uint64_t providerContextTokens = 32768;
  std::string tarnelCloudLlmBaseUrl;
  std::string tarnelCloudLlmApiKey;
  std::string tarnelCloudLlmModel;
  std::uint64_t tarnelCloudLlmContextTokens = 0;
  std::uint64_t tarnelCloudLlmTimeoutSeconds = 0;
  std::uint32_t tarnelCloudLlmRetryCount = 0;
  std::string tarnelCloudAsrBaseUrl;
  std::string tarnelCloudAsrApiKey;
  std::string tarnelCloudAsrModel;
  std::uint64_t tarnelCloudAsrTimeoutSeconds = 0;
  std::uint32_t tarnelCloudAsrRetryCount = 0;
  std::uint64_t tarnelCloudCandidateMaxPerHour = 0;
  std::string cloudRecognitionModel = "balanced";
  NotificationPreferences localNotifications;
  NotificationPreferences emailNotifications;
  bool preventSystemSleep = true;
  bool usageAnalytics = true;

  bool operator==(const AppConfig&) const = default;
};

// Cloud endpoints, keys and limits sent with task commands; memory only.
struct TarnelCloudCredentials {
  std::string llmBaseUrl;
  std::string llmApiKey;
  std::string llmModel;
  std::uint64_t llmContextTokens = 0;
  std::uint64_t llmTimeoutSeconds = 0;
  std::uint32_t llmRetryCount = 0;
  std::string asrBaseUrl;
  std::string asrApiKey;
  std::string asrModel;
  std::uint64_t asrTimeoutSeconds = 0;
  std::uint32_t asrRetryCount = 0;
  std::uint64_t candidateMaxPerHour = 0;

  bool operator==(const TarnelCloudCredentials&) const = default;
};

// The signed-in user's access token; memory only.
struct AuthContext {
  std::string accessToken;

  bool operator==(const AuthContext&) const = default;
};

// The whole content of state.json. No config = no saved settings (not the defaults).
struct StoreData {
  std::optional<AppConfig> config;
  std::vector<ClipTask> tasks;

  bool operator==(const StoreData&) const = default;
};

// Field tables (used by the generic json::from_text / from_value / writers).
const json::RecordSpec& record_spec(std::type_identity<ProductionPreferences>);
const json::RecordSpec& record_spec(std::type_identity<NotificationPreferences>);
const json::RecordSpec& record_spec(std::type_identity<ClipTask>);
const json::RecordSpec& record_spec(std::type_identity<AppConfig>);
const json::RecordSpec& record_spec(std::type_identity<TarnelCloudCredentials>);
const json::RecordSpec& record_spec(std::type_identity<AuthContext>);
const json::RecordSpec& record_spec(std::type_identity<StoreData>);

// Naming: the read_* functions below take what their callers hold: command
// argument values for the preferences and the two command records, JSON text
// for the task, the settings and the store document. Every record also reads
// from either through json::from_text<T> / json::from_value<T>.

// ---- ProductionPreferences / NotificationPreferences ----
ProductionPreferences default_production_preferences();
// From a command argument value: object or array form (any other JSON type,
// null included: "invalid type: ..., expected struct ProductionPreferences").
[[nodiscard]] Result<ProductionPreferences> read_production_preferences(const json::Value& v);
// Array form only (anything else is an invalid type).
[[nodiscard]] Result<ProductionPreferences> read_production_preferences_seq(const json::Value& v);
void write_production_preferences(std::string& out, const ProductionPreferences& p);
void write_production_preferences_pretty(std::string& out, const ProductionPreferences& p,
                                         int depth = 0);

[[nodiscard]] Result<NotificationPreferences> read_notification_preferences(const json::Value& v);
void write_notification_preferences(std::string& out, const NotificationPreferences& n);
void write_notification_preferences_pretty(std::string& out, const NotificationPreferences& n,
                                           int depth = 0);

// ---- ClipTask ----
// From JSON text (either form); a parsed value reads with json::from_value<ClipTask>.
[[nodiscard]] Result<ClipTask> read_clip_task(std::string_view text);
void write_clip_task(std::string& out, const ClipTask& t);
void write_clip_task_pretty(std::string& out, const ClipTask& t, int depth = 0);
// The compact text of one task, as a command result.
std::string clip_task_to_json(const ClipTask& t);
// A JSON array of compact task objects in the given order ("[]" when empty).
std::string clip_tasks_to_json(std::span<const ClipTask> tasks);

// ---- AppConfig ----
// From JSON text (either form); a parsed value reads with json::from_value<AppConfig>.
[[nodiscard]] Result<AppConfig> read_app_config(std::string_view text);
// Both write the 20 stored keys (no tarnelCloud* field). The pretty form is
// for state.json; the caller protects providerApiKey first (protect.h).
void write_app_config(std::string& out, const AppConfig& c);
void write_app_config_pretty(std::string& out, const AppConfig& c, int depth = 0);
std::string app_config_to_json(const AppConfig& c);

// A random version 4 UUID, 36 lower-case characters, from the generator the
// program installs (the platform's, with the videos folder below); a program
// that installs none gets one from the standard library's random device.
std::string new_install_id();
using InstallIdSource = std::string (*)();
void set_install_id_source(InstallIdSource source);
// The "Quorvane" folder inside the Videos folder, else inside the application
// data folder, else "./Quorvane"; never created or tested. Path text with
// invalid UTF-8 replaced by U+FFFD.
std::string default_clip_storage_location();
// The application data folder lives with the task store module, above this
// library; it installs its resolver once at start-up (and tests may). Until
// then the fallback goes straight from the Videos folder to ".". Thread-safe.
using AppDataDirSource = std::optional<std::string> (*)();
void set_app_data_dir_source(AppDataDirSource source);
// The user's videos folder comes the same way (none when it cannot be
// resolved); without a source it is skipped.
using VideosDirSource = std::optional<std::string> (*)();
void set_videos_dir_source(VideosDirSource source);
// The same rule over given folders (empty optional = could not be resolved).
std::string default_clip_storage_location_in(const std::optional<std::string>& videos_dir,
                                             const std::optional<std::string>& app_data_dir);
// Every default, with a new install id and the default clip storage location.
AppConfig default_app_config();

// ---- TarnelCloudCredentials / AuthContext (readers only; no writers exist) ----
[[nodiscard]] Result<TarnelCloudCredentials> read_tarnel_cloud_credentials(const json::Value& v);
[[nodiscard]] Result<TarnelCloudCredentials> read_tarnel_cloud_credentials_seq(
    const json::Value& v);
[[nodiscard]] Result<AuthContext> read_auth_context(const json::Value& v);
[[nodiscard]] Result<AuthContext> read_auth_context_seq(const json::Value& v);

// Fills the twelve tarnelCloud* fields of a task run's settings copy when its
// recognitionMode is "tarnelcloud": texts trimmed of Unicode white space,
// numbers brought into their bounds. Fails with "Tarnel Cloud credentials are
// required" in that mode without credentials; any other mode: no change.
[[nodiscard]] Result<void> apply_tarnel_cloud_credentials(
    AppConfig& config, const std::optional<TarnelCloudCredentials>& credentials);

// ---- StoreData (state.json) ----
// Reads the text of state.json; errors carry " at line L column C".
[[nodiscard]] Result<StoreData> read_store_data(std::string_view text);
// The pretty text of state.json (config first, then tasks; no final line
// feed). providerApiKey is written as held: the caller protects it first.
std::string write_store_data_pretty(const StoreData& data);

}  // namespace qv
