// Fuzz target: any bytes as a record document and as state.json.
//
// Properties checked on every input (a failure aborts, which libFuzzer
// reports with the input):
// - the record reader never crashes and answers a value or an error text;
// - a document it reads, written pretty or compact, reads back to the same
//   record, and the generic parse of any accepted text round-trips;
// - loading the bytes as state.json either keeps every task and the
//   settings, which a save writes and a second load reads back unchanged, or
//   moves the file aside and starts empty; never anything else.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "quorvane/records.h"
#include "task_store/task_store.h"

namespace fs = std::filesystem;

namespace {

fs::path g_folder;

[[noreturn]] void broken(const char* what, std::string_view detail = {}) {
  // stdout: the test run closes the target's stderr (the store's messages on refused files).
  std::fprintf(stdout, "property broken: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::fflush(stdout);
  std::abort();
}

// The settings' run-time values (what a task run is handed for the cloud
// service) are read but never written, so a written document reads back
// with their defaults.
std::optional<qv::AppConfig> without_run_time_values(std::optional<qv::AppConfig> config) {
  if (!config) return config;
  const qv::AppConfig fresh;
  qv::AppConfig& c = *config;
  c.tarnelCloudLlmBaseUrl = fresh.tarnelCloudLlmBaseUrl;
  c.tarnelCloudLlmApiKey = fresh.tarnelCloudLlmApiKey;
  c.tarnelCloudLlmModel = fresh.tarnelCloudLlmModel;
  c.tarnelCloudLlmContextTokens = fresh.tarnelCloudLlmContextTokens;
  c.tarnelCloudLlmTimeoutSeconds = fresh.tarnelCloudLlmTimeoutSeconds;
  c.tarnelCloudLlmRetryCount = fresh.tarnelCloudLlmRetryCount;
  c.tarnelCloudAsrBaseUrl = fresh.tarnelCloudAsrBaseUrl;
  c.tarnelCloudAsrApiKey = fresh.tarnelCloudAsrApiKey;
  c.tarnelCloudAsrModel = fresh.tarnelCloudAsrModel;
  c.tarnelCloudAsrTimeoutSeconds = fresh.tarnelCloudAsrTimeoutSeconds;
  c.tarnelCloudAsrRetryCount = fresh.tarnelCloudAsrRetryCount;
  c.tarnelCloudCandidateMaxPerHour = fresh.tarnelCloudCandidateMaxPerHour;
  return config;
}

// A field added to the unwritten ones must be reset above as well.
void check_run_time_values_listed() {
  std::size_t unwritten = 0;
  for (const auto& field : qv::record_spec(std::type_identity<qv::AppConfig>{}).fields) {
    if (!field.written) ++unwritten;
  }
  if (unwritten != 12) broken("the settings' unwritten fields are not the ones reset here");
}

void check_record_round_trip(std::string_view text) {
  auto data = qv::read_store_data(text);
  if (!data) {
    if (data.error().empty()) broken("an empty error text");
    return;
  }
  qv::StoreData expected = *data;
  expected.config = without_run_time_values(expected.config);
  const std::string pretty = qv::write_store_data_pretty(*data);
  auto again = qv::read_store_data(pretty);
  if (!again) broken("pretty text not read back:", again.error());
  if (!(*again == expected)) broken("pretty text read back differently");
  auto compact = qv::json::from_text<qv::StoreData>(qv::json::to_compact(*data));
  if (!compact || !(*compact == expected)) broken("compact text read back differently");
}

void check_parse_round_trip(std::string_view text) {
  auto value = qv::json::parse_text(text);
  if (!value) return;
  const std::string compact = qv::json::to_compact(*value);
  auto again = qv::json::parse_text(compact);
  if (!again) broken("compact value not read back:", again.error());
  if (qv::json::to_compact(*again) != compact) broken("value read back differently");
}

qv::platform::ProtectOptions protection() {
  qv::platform::ProtectOptions options;
  options.key_folder = g_folder;
  options.use_secret_service = false;
  return options;
}

void check_state_file(std::string_view text) {
  const fs::path state = g_folder / "state.json";
  for (const auto& entry : fs::directory_iterator(g_folder)) {
    if (entry.path().filename() != "protect.key") fs::remove_all(entry.path());
  }
  std::ofstream(state, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  auto store = qv::app::TaskStore::load_state_file(state, protection());
  const bool kept = fs::exists(state);
  const auto tasks = store->list_tasks();
  const auto config = store->config_snapshot();
  if (!kept) {
    if (!tasks.empty() || config) broken("a refused file left data behind");
    if (!fs::exists(g_folder / "state.json.corrupt")) broken("a refused file was not moved aside");
    return;
  }
  if (auto saved = store->save_state_file(); !saved) return;  // e.g. a key that cannot be sealed
  auto reloaded = qv::app::TaskStore::load_state_file(state, protection());
  if (reloaded->list_tasks() != tasks) broken("tasks changed across a save");
  if (reloaded->config_snapshot() != without_run_time_values(config)) broken("settings changed across a save");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "qv-record-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) broken("no temporary folder");
  g_folder = pattern;
  // The records' computed defaults read the user's folders: keep them inside.
  ::setenv("HOME", pattern.c_str(), 1);
  ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::atexit([] { fs::remove_all(g_folder); });
  check_run_time_values_listed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  check_record_round_trip(text);
  check_parse_round_trip(text);
  check_state_file(text);
  return 0;
}
