/*
 * Merges the settings a caller sends with the stored ones, brings them into their accepted values,
 * logs the outcome and stores it. The argument table is derived from AppConfig's own field table,
 * and a setting's place in that table ties everything together: the readers fill values and mark
 * the bit at that place in sent, and merge_config walks the same places to choose between sent and
 * stored. Rules for single settings run after that general copy and overwrite its result. Loading
 * goes straight to the store and corrects one field on the way.
 */
#include "task_store/config_values.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "logger.h"
#include "task_store/record_text.h"

namespace qv::app {
namespace {

constexpr std::uint64_t kMinCandidatesPerHour = 1;
constexpr std::uint64_t kMaxCandidatesPerHour = 120;
constexpr std::uint64_t kMinContextTokens = 32768;
constexpr std::uint64_t kMaxContextTokens = 65536;

// The settings' defaults, as the record declares them; a value outside a
// setting's accepted set falls back to its default.
const AppConfig& defaults() {
  // Built on first use, which C++ makes safe across threads, and constant afterwards, so the
  // normalisers can read it from any thread.
  static const AppConfig config;
  return config;
}

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Only the text is lowered, and only its ASCII letters, so the prefix must be passed in lower
// case.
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
  // " small " is found as "small", while "Small" is not and gives the fallback. The result is a
  // copy, so it does not depend on the lifetime of the text passed in.
  const std::string_view value = trim_white_space(text);
  const bool known = std::find(accepted.begin(), accepted.end(), value) != accepted.end();
  return std::string(known ? value : fallback);
}

std::string normalize_local_recognition_model(std::string_view text) {
  return one_of(text, std::array<std::string_view, 3>{"small", "large", "advanced"},
                defaults().localRecognitionModel);
}

std::string normalize_cloud_recognition_model(std::string_view text) {
  return one_of(text, std::array<std::string_view, 2>{"precision", "fast"}, defaults().cloudRecognitionModel);
}

// Moves a value to the nearest limit instead of falling back to the default: with limits 1 and
// 120, 0 becomes 1 and 500 becomes 120.
std::uint64_t bounded(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return std::clamp(value, low, high);
}

// ---- the arguments: AppConfig's own fields, each one "sent" or not ----

// What save_config takes apart from the settings record: the install id is
// the application's own; the run-time values (not written) are never saved.
constexpr std::string_view kNotArguments[] = {"installId"};
// For these keys null is not taken as "not sent" but goes to the setting's own reader.
// merge_config relies on their presence and uses both without asking has.
constexpr std::string_view kRequiredArguments[] = {"serverUrl", "candidateStrategy"};
// Has to equal the width of the sent bitset. It is also the number of reader and writer functions
// generated below.
constexpr std::size_t kMaxFields = 64;  // SaveConfigArgs::sent

std::span<const json::FieldSpec> settings_fields() { return record_spec(std::type_identity<AppConfig>{}).fields; }

bool listed(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool is_argument(const json::FieldSpec& field) { return field.written && !listed(kNotArguments, field.key); }

// Field I of AppConfig's table read into SaveConfigArgs::values; null is
// "not sent" unless the argument is required (then the record layer's text).
template <std::size_t I>
Result<void> read_sent_value(const json::Value& v, void* record) {
  // The JSON layer passes the record as an untyped pointer, here to SaveConfigArgs. The setting's
  // own reader expects an AppConfig, which is why it is given the address of args.values.
  auto& args = *static_cast<SaveConfigArgs*>(record);
  const json::FieldSpec& field = settings_fields()[I];
  if (v.is_null() && !listed(kRequiredArguments, field.key)) return {};
  QV_TRY(field.read_value(v, &args.values));
  // Marked after the read has succeeded, so a set bit means that values holds what the caller
  // sent.
  args.sent.set(I);
  return {};
}

// The counterpart of read_sent_value for JSON read directly from text. Both must agree on what
// counts as sent, or the same call would merge differently depending on the route it took.
template <std::size_t I>
Result<void> read_sent_text(json::TextReader& r, void* record) {
  auto& args = *static_cast<SaveConfigArgs*>(record);
  const json::FieldSpec& field = settings_fields()[I];
  if (!listed(kRequiredArguments, field.key)) {
    QV_TRY_ASSIGN(const bool null, json::text_take_null(r));
    if (null) return {};
  }
  QV_TRY(field.read_text(r, &args.values));
  args.sent.set(I);
  return {};
}

template <std::size_t I>
void write_sent(json::Writer& w, const void* record) {
  const auto& args = *static_cast<const SaveConfigArgs*>(record);
  // An unsent optional argument is written as null, which the readers take as not sent again, so
  // the mark survives writing and reading back.
  if (args.sent.test(I)) {
    settings_fields()[I].write(w, &args.values);
  } else {
    json::write_null(w);
  }
}

// The fields of optional settings point into optional_types. Moving the table keeps those pointers
// valid, but a copy would still point into the table it was copied from.
struct ArgumentTable {
  std::vector<json::FieldSpec> fields;
  std::vector<json::TypeDesc> optional_types;  // element: the setting's own type
};

template <std::size_t... I>
ArgumentTable make_argument_table(std::index_sequence<I...>) {
  using Reader = Result<void> (*)(const json::Value&, void*);
  using TextReader = Result<void> (*)(json::TextReader&, void*);
  using Writer = void (*)(json::Writer&, const void*);
  // These arrays turn the run-time index i into the compile-time index I. Functions are generated
  // for all kMaxFields places, but those past the end of AppConfig's table are not put into a
  // field and so do not run.
  static constexpr Reader kReaders[] = {&read_sent_value<I>...};
  static constexpr TextReader kTextReaders[] = {&read_sent_text<I>...};
  static constexpr Writer kWriters[] = {&write_sent<I>...};
  const std::span<const json::FieldSpec> settings = settings_fields();
  // Checked before the loop, since a larger index would run past the function arrays and the
  // bitset.
  if (settings.size() > kMaxFields) throw std::logic_error("AppConfig has more fields than SaveConfigArgs can mark");
  ArgumentTable table;
  table.optional_types.reserve(settings.size());  // stable addresses for `type`
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const json::FieldSpec& setting = settings[i];
    // Skipping a setting does not renumber the rest. If the setting at place 3 is skipped, the
    // next one still uses reader 4 and bit 4, as merge_config expects.
    if (!is_argument(setting)) continue;
    json::FieldSpec field{};
    field.key = setting.key;
    field.read_value = kReaders[i];
    field.read_text = kTextReaders[i];
    field.write = kWriters[i];
    if (listed(kRequiredArguments, setting.key)) {
      field.presence = json::Presence::required;
      field.type = setting.type;
    } else {
      field.presence = json::Presence::optional_may_be_left_out;
      // The setting's type is wrapped as optional, so the description of the argument allows null
      // as its reader does.
      field.type = &table.optional_types.emplace_back(json::TypeDesc{json::TypeTag::optional, setting.type});
    }
    table.fields.push_back(field);
  }
  return table;
}

// A setting sent is taken (brought into its accepted set by the rules in
// merge_config), else the stored one, else the record's own default. Copies
// one field between records through its own writer and reader.
void copy_setting(const json::FieldSpec& field, const AppConfig& from, AppConfig& to) {
  // A field table entry offers a reader and a writer but no way to assign a member directly, so
  // the value travels as JSON text. If it does not read back, the table itself is inconsistent,
  // which is a programming error and not bad input.
  std::string text;
  json::Writer writer{text};
  field.write(writer, &from);
  auto value = json::parse_text(text);
  if (!value || !field.read_value(*value, &to)) {
    throw std::logic_error("setting " + std::string(field.key) + " does not read back what it writes");
  }
}

// The settings save_config stores: `args` merged with the stored settings.
AppConfig merge_config(const SaveConfigArgs& args, const std::optional<AppConfig>& stored) {
  AppConfig config;  // the record's defaults; the run-time values stay empty
  const std::span<const json::FieldSpec> settings = settings_fields();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // The install id and the settings that are not written stay at their defaults in this loop;
    // the install id is set further down.
    if (!is_argument(settings[i])) continue;
    if (args.sent.test(i)) {
      copy_setting(settings[i], args.values, config);
    } else if (stored) {
      copy_setting(settings[i], *stored, config);
    }
  }
  // The settings whose rule differs: brought into their accepted sets when
  // sent, or with a fallback of their own.
  const AppConfig& sent = args.values;
  // Replaces the value the loop copied with its normalised form. An unsent setting keeps the
  // loop's stored or default value as it is. has throws on an unknown key whether or not anything
  // was sent, so a misspelt rule shows at the first save.
  const auto when_sent = [&](std::string_view key, auto AppConfig::*member, auto normalise) {
    if (args.has(key)) config.*member = normalise(sent.*member);
  };
  // A blank user id counts as not sent, and the blank copied by the loop is replaced here. With
  // "u1" stored, sending "  " keeps "u1"; with nothing stored it gives "anonymous".
  if (!args.has("userId") || is_blank(sent.userId)) {
    config.userId = stored && !is_blank(stored->userId) ? stored->userId : "anonymous";
  } else {
    config.userId = trimmed(sent.userId);
  }
  config.serverUrl = normalize_server_url(sent.serverUrl);
  // The id lasts across saves, and a new one is made when none is stored or the stored one is
  // blank. A caller cannot set it, as it is no argument.
  config.installId = stored && !is_blank(stored->installId) ? stored->installId : new_install_id();
  // Left out: the record's default, whatever was stored.
  config.enableHardwareDecode = sent.enableHardwareDecode;
  config.candidateStrategy = normalize_candidate_strategy(sent.candidateStrategy);
  // A blank location keeps the stored one, and the default is worked out when there are no stored
  // settings at all. A location that is not blank stays exactly as sent, without trimming.
  if (!args.has("clipStorageLocation") || is_blank(sent.clipStorageLocation)) {
    config.clipStorageLocation = stored ? stored->clipStorageLocation : default_clip_storage_location();
  }
  config.whisperModel = defaults().whisperModel;  // the one model there is
  when_sent("proxyMode", &AppConfig::proxyMode, normalize_proxy_mode);
  when_sent("recognitionMode", &AppConfig::recognitionMode, normalize_recognition_mode);
  when_sent("localRecognitionModel", &AppConfig::localRecognitionModel, normalize_local_recognition_model);
  when_sent("localCandidateMaxPerHour", &AppConfig::localCandidateMaxPerHour,
            [](std::uint64_t v) { return bounded(v, kMinCandidatesPerHour, kMaxCandidatesPerHour); });
  // Trimming comes before the slashes, because a space after the last slash would otherwise keep
  // it from being removed.
  when_sent("providerBaseUrl", &AppConfig::providerBaseUrl,
            [](const std::string& v) { return without_trailing_slashes(trimmed(v)); });
  when_sent("providerApiKey", &AppConfig::providerApiKey, trimmed);
  when_sent("providerModel", &AppConfig::providerModel, trimmed);
  when_sent("cloudRecognitionModel", &AppConfig::cloudRecognitionModel, normalize_cloud_recognition_model);
  // Stored values too are brought back into bounds.
  config.providerContextTokens = bounded(config.providerContextTokens, kMinContextTokens, kMaxContextTokens);
  return config;
}

const char* word(bool value) { return value ? "true" : "false"; }

}  // namespace

bool SaveConfigArgs::has(std::string_view key) const {
  const std::span<const json::FieldSpec> settings = settings_fields();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    // The second test makes "installId" throw like an unknown key, although AppConfig's table has
    // it.
    if (settings[i].key == key && is_argument(settings[i])) return sent.test(i);
  }
  throw std::logic_error("save_config has no argument " + std::string(key));
}

const json::RecordSpec& record_spec(std::type_identity<SaveConfigArgs>) {
  // Built at the first call and kept for the rest of the process, because the fields hold pointers
  // to types stored in this table.
  static const ArgumentTable table = make_argument_table(std::make_index_sequence<kMaxFields>{});
  static const json::RecordSpec spec{"SaveConfigArgs", table.fields};
  return spec;
}

std::string normalize_server_url(std::string_view text) {
  std::string url = without_trailing_slashes(trimmed(text));
  if (url.empty()) return url;
  if (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://")) return url;
  return "https://" + url;
}

std::string normalize_proxy_mode(std::string_view text) {
  return trim_white_space(text) == "system" ? "system" : defaults().proxyMode;
}

std::string normalize_candidate_strategy(std::string_view text) {
  // The default is not in the list: "auto" is reached through the fallback, as is a misspelt
  // strategy.
  return one_of(text, std::array<std::string_view, 3>{"sliding_window", "rolling_window", "emotion_anchor"},
                defaults().candidateStrategy);
}

std::string normalize_recognition_mode(std::string_view text) {
  const std::string_view value = trim_white_space(text);
  // Two spellings are accepted for each mode but one is returned, so code that reads a normalised
  // mode has a single value to compare with.
  if (value == "cloud" || value == "tarnelcloud") return "tarnelcloud";
  if (value == "custom" || value == "provider") return "custom";
  return defaults().recognitionMode;
}

std::string save_config_log_message(const AppConfig& config) {
  // "anonymous" is the user id merge_config fills in when there is none, so it counts as not
  // signed in. The user id, server URL and install id appear in the message just as true or false,
  // which keeps their values out of the log.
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
  // The store is written only when the value differs, so an ordinary load causes no save.
  if (config->whisperModel != "base") {
    config->whisperModel = "base";
    (void)store.replace_config(*config);  // the answer says "base" whatever the save gives
  }
  return config;
}

Result<AppConfig> save_config(TaskStore& store, const SaveConfigArgs& args) {
  AppConfig config = merge_config(args, store.config_snapshot());
  // Logged before the store is tried, so the line shows what was requested and appears even when
  // replace_config fails.
  write_log(log_level::info, log_target::config, save_config_log_message(config));
  return store.replace_config(std::move(config));
}

Result<void> dev_reset_auth(TaskStore& /*store*/) { return fail(std::string(kDevResetAuthRefused)); }

}  // namespace qv::app
