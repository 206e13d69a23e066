#include "task_store/config_values.h"

#include <algorithm>
#include <array>

#include "logger.h"
#include "task_store/record_text.h"

namespace qv::app {
namespace {

constexpr std::uint64_t kMinCandidatesPerHour = 1;
constexpr std::uint64_t kMaxCandidatesPerHour = 120;
constexpr std::uint64_t kMinContextTokens = 32768;
constexpr std::uint64_t kMaxContextTokens = 65536;

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// The trimmed text when it is one of `accepted`, else `fallback`.
template <std::size_t N>
std::string one_of(std::string_view text, const std::array<std::string_view, N>& accepted,
                   std::string_view fallback) {
  const std::string_view value = trim_white_space(text);
  const bool known = std::find(accepted.begin(), accepted.end(), value) != accepted.end();
  return std::string(known ? value : fallback);
}

std::string normalize_local_recognition_model(std::string_view text) {
  return one_of(text, std::array<std::string_view, 3>{"small", "large", "advanced"}, "medium");
}

std::string normalize_cloud_recognition_model(std::string_view text) {
  return one_of(text, std::array<std::string_view, 2>{"precision", "fast"}, "balanced");
}

std::uint64_t bounded(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return std::clamp(value, low, high);
}

// The given value, else the stored one, else the default.
template <typename T, typename Normalise>
T merged(const std::optional<T>& given, Normalise normalise, const std::optional<AppConfig>& stored,
         T AppConfig::*member, T fallback) {
  if (given) return normalise(*given);
  if (stored) return (*stored).*member;
  return fallback;
}

// The fields whose rule is "given (normalised), else stored, else default".
void merge_simple_fields(AppConfig& c, const SaveConfigArgs& a, const std::optional<AppConfig>& s) {
  const auto same = [](const auto& v) { return v; };
  c.proxyMode = merged(a.proxy_mode, normalize_proxy_mode, s, &AppConfig::proxyMode, std::string("none"));
  c.recognitionMode =
      merged(a.recognition_mode, normalize_recognition_mode, s, &AppConfig::recognitionMode, std::string("local"));
  c.localRecognitionModel = merged(a.local_recognition_model, normalize_local_recognition_model, s,
                                   &AppConfig::localRecognitionModel, std::string("medium"));
  c.localCandidateMaxPerHour = merged(
      a.local_candidate_max_per_hour,
      [](std::uint64_t v) { return bounded(v, kMinCandidatesPerHour, kMaxCandidatesPerHour); }, s,
      &AppConfig::localCandidateMaxPerHour, std::uint64_t{15});
  c.providerBaseUrl = merged(
      a.provider_base_url, [](const std::string& v) { return without_trailing_slashes(trimmed(v)); }, s,
      &AppConfig::providerBaseUrl, std::string());
  c.providerApiKey = merged(a.provider_api_key, trimmed, s, &AppConfig::providerApiKey, std::string());
  c.providerModel = merged(a.provider_model, trimmed, s, &AppConfig::providerModel, std::string());
  c.cloudRecognitionModel = merged(a.cloud_recognition_model, normalize_cloud_recognition_model, s,
                                   &AppConfig::cloudRecognitionModel, std::string("balanced"));
  c.localNotifications = merged(a.local_notifications, same, s, &AppConfig::localNotifications, {});
  c.emailNotifications = merged(a.email_notifications, same, s, &AppConfig::emailNotifications, {});
  c.preventSystemSleep = merged(a.prevent_system_sleep, same, s, &AppConfig::preventSystemSleep, true);
  c.usageAnalytics = merged(a.usage_analytics, same, s, &AppConfig::usageAnalytics, true);
}

// The settings save_config stores: `args` merged with the stored settings.
AppConfig merge_config(const SaveConfigArgs& args, const std::optional<AppConfig>& stored) {
  AppConfig config;  // the twelve tarnelCloud fields keep their empty defaults
  if (args.user_id && !is_blank(*args.user_id)) {
    config.userId = trimmed(*args.user_id);
  } else {
    config.userId = stored && !is_blank(stored->userId) ? stored->userId : "anonymous";
  }
  config.serverUrl = normalize_server_url(args.server_url);
  config.installId = stored && !is_blank(stored->installId) ? stored->installId : new_install_id();
  config.enableHardwareDecode = args.enable_hardware_decode.value_or(true);
  config.candidateStrategy = normalize_candidate_strategy(args.candidate_strategy);
  if (args.clip_storage_location && !is_blank(*args.clip_storage_location)) {
    config.clipStorageLocation = *args.clip_storage_location;
  } else {
    config.clipStorageLocation = stored ? stored->clipStorageLocation : default_clip_storage_location();
  }
  config.whisperModel = "base";
  merge_simple_fields(config, args, stored);
  const std::uint64_t tokens =
      args.provider_context_tokens.value_or(stored ? stored->providerContextTokens : kMinContextTokens);
  config.providerContextTokens = bounded(tokens, kMinContextTokens, kMaxContextTokens);
  return config;
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string normalize_server_url(std::string_view text) {
  std::string url = without_trailing_slashes(trimmed(text));
  if (url.empty()) return url;
  if (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://")) return url;
  return "https://" + url;
}

std::string normalize_proxy_mode(std::string_view text) {
  return trim_white_space(text) == "system" ? "system" : "none";
}

std::string normalize_candidate_strategy(std::string_view text) {
  return one_of(text, std::array<std::string_view, 3>{"sliding_window", "rolling_window", "emotion_anchor"}, "auto");
}

std::string normalize_recognition_mode(std::string_view text) {
  const std::string_view value = trim_white_space(text);
  if (value == "cloud" || value == "tarnelcloud") return "tarnelcloud";
  if (value == "custom" || value == "provider") return "custom";
  return "local";
}

std::string save_config_log_message(const AppConfig& config) {
  const bool signed_in = !is_blank(config.userId) && config.userId != "anonymous";
  std::string message = "save config signed_in=";
  message += word(signed_in);
  message += " server_configured=";
  message += word(!is_blank(config.serverUrl));
  message += " install_configured=";
  message += word(!is_blank(config.installId));
  message += " hardware_decode=";
  message += word(config.enableHardwareDecode);
  message += " candidate_strategy=" + config.candidateStrategy;
  message += " proxy_mode=" + config.proxyMode;
  return message;
}

std::optional<AppConfig> load_config(TaskStore& store) {
  std::optional<AppConfig> config = store.config_snapshot();
  if (!config) return std::nullopt;
  if (config->whisperModel != "base") {
    config->whisperModel = "base";
    (void)store.replace_config(*config);  // the answer says "base" whatever the save gives
  }
  return config;
}

Result<AppConfig> save_config(TaskStore& store, const SaveConfigArgs& args) {
  AppConfig config = merge_config(args, store.config_snapshot());
  write_log(log_level::info, log_target::config, save_config_log_message(config));
  return store.replace_config(std::move(config));
}

Result<void> dev_reset_auth(TaskStore& /*store*/) { return fail(std::string(kDevResetAuthRefused)); }

}  // namespace qv::app
