// Record-level operations of the shared records: named readers and writers,
// the computed defaults of AppConfig and the credential bounds.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>

#include "quorvane/records.h"
#include "quorvane/text.h"

namespace qv {
namespace {

// Each slot holds a function pointer that stays null until its setter runs. They are atomic, so a
// setter can run while another thread computes a default.
std::atomic<AppDataDirSource> g_app_data_dir_source{nullptr};
std::atomic<VideosDirSource> g_videos_dir_source{nullptr};
std::atomic<InstallIdSource> g_install_id_source{nullptr};

// Fills 16 bytes from the system's random device, fixes the version and variant bits, and cuts the
// 32 hex digits into the 8-4-4-4-12 groups of a UUID.
std::string random_device_uuid_v4() {
  std::random_device device;
  std::uint8_t b[16];
  for (std::size_t i = 0; i < sizeof b; i += 4) {
    const std::uint32_t word = device();
    // One device word supplies four bytes, lowest byte first, so four draws fill the array.
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // Only the top bits are forced and the rest stay random: 0xAB in byte 6 becomes 0x4B (version
  // 4), and 0xFF in byte 8 becomes 0xBF (the variant whose top bits are 10).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  const std::string hex = hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

// The array-form-only readers: an object is refused like any other non-array
// (the value reader's own message covers the rest).
template <typename T>
Result<T> read_seq(const json::Value& v) {
  if (v.is_object()) {
    return fail("invalid type: map, expected struct " +
                std::string(record_spec(std::type_identity<T>{}).name));
  }
  return json::from_value<T>(v);
}

// Pulls a value into lo..hi, both ends included; lo must not exceed hi, or std::clamp is
// undefined.
std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
  return std::clamp(v, lo, hi);
}

// Copies the trimmed view into a string of its own, so the result does not depend on the lifetime
// of `s`.
std::string trimmed(const std::string& s) { return std::string(trim_unicode_white_space(s)); }

}  // namespace

// ---- ProductionPreferences / NotificationPreferences ----

ProductionPreferences default_production_preferences() { return ProductionPreferences{}; }

Result<ProductionPreferences> read_production_preferences(const json::Value& v) {
  return json::from_value<ProductionPreferences>(v);
}
Result<ProductionPreferences> read_production_preferences_seq(const json::Value& v) {
  return read_seq<ProductionPreferences>(v);
}
void write_production_preferences(std::string& out, const ProductionPreferences& p) {
  json::write_compact(out, p);
}
void write_production_preferences_pretty(std::string& out, const ProductionPreferences& p,
                                         int depth) {
  json::write_pretty(out, p, depth);
}

Result<NotificationPreferences> read_notification_preferences(const json::Value& v) {
  return json::from_value<NotificationPreferences>(v);
}
void write_notification_preferences(std::string& out, const NotificationPreferences& n) {
  json::write_compact(out, n);
}
void write_notification_preferences_pretty(std::string& out, const NotificationPreferences& n,
                                           int depth) {
  json::write_pretty(out, n, depth);
}

// ---- ClipTask ----

Result<ClipTask> read_clip_task(std::string_view text) { return json::from_text<ClipTask>(text); }
void write_clip_task(std::string& out, const ClipTask& t) { json::write_compact(out, t); }
void write_clip_task_pretty(std::string& out, const ClipTask& t, int depth) {
  json::write_pretty(out, t, depth);
}
std::string clip_task_to_json(const ClipTask& t) { return json::to_compact(t); }

// Appends the records to one buffer, with a comma before each but the first; an empty span gives
// "[]".
std::string clip_tasks_to_json(std::span<const ClipTask> tasks) {
  std::string out = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) out += ',';
    write_clip_task(out, tasks[i]);
  }
  out += ']';
  return out;
}

// ---- AppConfig ----

Result<AppConfig> read_app_config(std::string_view text) { return json::from_text<AppConfig>(text); }
void write_app_config(std::string& out, const AppConfig& c) { json::write_compact(out, c); }
void write_app_config_pretty(std::string& out, const AppConfig& c, int depth) {
  json::write_pretty(out, c, depth);
}
std::string app_config_to_json(const AppConfig& c) { return json::to_compact(c); }

// An installed source takes priority and its string is returned as it is, with no check of its
// format. Without one, every call draws a new random UUID.
std::string new_install_id() {
  const InstallIdSource source = g_install_id_source.load();
  return source != nullptr ? source() : random_device_uuid_v4();
}
// Storing null brings back the random UUIDs.
void set_install_id_source(InstallIdSource source) { g_install_id_source.store(source); }

void set_app_data_dir_source(AppDataDirSource source) { g_app_data_dir_source.store(source); }
void set_videos_dir_source(VideosDirSource source) { g_videos_dir_source.store(source); }

// Prefers the videos directory, then the app data directory, then the current one. For example,
// "/home/u/Videos" gives "/home/u/Videos/Quorvane", and no directory at all gives "./Quorvane".
std::string default_clip_storage_location_in(const std::optional<std::string>& videos_dir,
                                             const std::optional<std::string>& app_data_dir) {
  // The "." arm turns the whole expression into a temporary string, which the const reference
  // keeps alive until the function ends.
  const std::string& base = videos_dir ? *videos_dir : app_data_dir ? *app_data_dir : ".";
  std::string path = base;
  // A base that already ends in a slash gets no second one.
  if (path.empty() || path.back() != '/') path += '/';
  path += "Quorvane";
  // Bytes that are not valid UTF-8 become U+FFFD, so the returned location is always valid UTF-8.
  return utf8_lossy(path);
}

// Asks the app data source only when the videos source is unset or has no answer, because the
// result would otherwise go unused.
std::string default_clip_storage_location() {
  std::optional<std::string> videos;
  // The pointer is loaded once into a local, so the null test and the call see the same value even
  // if the setter runs in between.
  if (VideosDirSource source = g_videos_dir_source.load()) videos = source();
  std::optional<std::string> app_data;
  if (!videos) {
    if (AppDataDirSource source = g_app_data_dir_source.load()) app_data = source();
  }
  return default_clip_storage_location_in(videos, app_data);
}

// Computes just these two fields and leaves the others as AppConfig initialises them. With no
// install ID source set, two calls give configs with different IDs, so a caller that needs a
// stable ID has to keep the result.
AppConfig default_app_config() {
  AppConfig c;
  c.installId = new_install_id();
  c.clipStorageLocation = default_clip_storage_location();
  return c;
}

// ---- TarnelCloudCredentials / AuthContext ----

Result<TarnelCloudCredentials> read_tarnel_cloud_credentials(const json::Value& v) {
  return json::from_value<TarnelCloudCredentials>(v);
}
Result<TarnelCloudCredentials> read_tarnel_cloud_credentials_seq(const json::Value& v) {
  return read_seq<TarnelCloudCredentials>(v);
}
Result<AuthContext> read_auth_context(const json::Value& v) {
  return json::from_value<AuthContext>(v);
}
Result<AuthContext> read_auth_context_seq(const json::Value& v) {
  return read_seq<AuthContext>(v);
}

// Copies the credentials into the config, trimming the texts and pulling the numbers into their
// bounds instead of refusing them. Both early exits come before the first assignment, so a failure
// leaves the config unchanged.
Result<void> apply_tarnel_cloud_credentials(AppConfig& config,
                                            const std::optional<TarnelCloudCredentials>& credentials) {
  // In another mode the credentials are ignored even when given, and the Tarnel Cloud fields keep
  // their earlier values.
  if (config.recognitionMode != "tarnelcloud") return {};
  if (!credentials) return fail("Tarnel Cloud credentials are required");
  const TarnelCloudCredentials& c = *credentials;
  // A text of white space alone becomes empty here and is not reported as an error.
  config.tarnelCloudLlmBaseUrl = trimmed(c.llmBaseUrl);
  config.tarnelCloudLlmApiKey = trimmed(c.llmApiKey);
  config.tarnelCloudLlmModel = trimmed(c.llmModel);
  // For example, 1000 tokens become 32768 and 100000 become 65536.
  config.tarnelCloudLlmContextTokens = clamp_u64(c.llmContextTokens, 32768, 65536);
  config.tarnelCloudLlmTimeoutSeconds = clamp_u64(c.llmTimeoutSeconds, 10, 7200);
  // The count is unsigned, so it needs only an upper bound, and zero stays zero.
  config.tarnelCloudLlmRetryCount = std::min<std::uint32_t>(c.llmRetryCount, 10);
  config.tarnelCloudAsrBaseUrl = trimmed(c.asrBaseUrl);
  config.tarnelCloudAsrApiKey = trimmed(c.asrApiKey);
  config.tarnelCloudAsrModel = trimmed(c.asrModel);
  config.tarnelCloudAsrTimeoutSeconds = clamp_u64(c.asrTimeoutSeconds, 10, 7200);
  config.tarnelCloudAsrRetryCount = std::min<std::uint32_t>(c.asrRetryCount, 10);
  // Zero is raised to 1, so this limit cannot be used to switch candidates off.
  config.tarnelCloudCandidateMaxPerHour = clamp_u64(c.candidateMaxPerHour, 1, 120);
  return {};
}

// ---- StoreData ----

Result<StoreData> read_store_data(std::string_view text) { return json::from_text<StoreData>(text); }

std::string write_store_data_pretty(const StoreData& data) { return json::to_pretty(data); }

}  // namespace qv
