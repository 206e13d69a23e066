// Model catalogue, folders, verification cache and status records.
#include "local_ai_models/model_files.h"


#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/record_json.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// This pins only the default download address, and an override that gives its own url leaves it
// unused. Change it together with the size and digest in built_in_catalogue when the file differs,
// or the new download will fail verification.
constexpr std::string_view kWhisperRevision = "5359861c739e955e79d9a303bcbc70fb988958b1";
// whisper_model_paths deletes these names on each call, so a name that the catalogue may use must
// not be added here.
constexpr const char* kLegacyWhisperFiles[] = {"ggml-tiny.bin", "ggml-tiny.bin.download", "tiny.bin",
                                               "tiny.bin.download"};

// The error_code form does not throw: a path that cannot be examined counts as no file. Links are
// followed, so a link to a regular file passes.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The switches that make each server print and exit at once.
constexpr const char* kLlamaProbe = "--version";
constexpr const char* kWhisperProbe = "--help";
// A marker value, not wording for the user: callers compare a problem with it to tell an absent
// program from one that is there but cannot run.
constexpr std::string_view kMissing = "missing";

// One run with a switch that only prints: it fails when the program or its
// libraries cannot be loaded. Started as the runtime starts it (its folder as
// the working folder, PATH and HOME alone).
std::optional<std::string> run_probe(const fs::path& program, const char* probe_switch) {
  platform::SpawnOptions options{.argv = {program.native(), probe_switch}, .working_dir = program.parent_path(),
                                 .inherit_env = false};
  for (const char* name : {"PATH", "HOME"}) {
    // A variable that is not set is left out rather than passed on as an empty value.
    if (const char* value = std::getenv(name)) options.extra_env.emplace_back(name, value);
  }
  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) {
    // Only the part after the first ": " is kept, so an error of the form "a: b" becomes "b"; an
    // error without a colon and space is returned whole.
    const auto colon = child.error().find(": ");
    return colon == std::string::npos ? child.error() : child.error().substr(colon + 2);
  }
  // Two results are nested here: the outer one fails when the wait itself fails, the inner one is
  // empty when the program is still running after 10,000 ms and has to be killed.
  auto ended = child->wait_for_ms(10'000);
  if (!ended) return ended.error();
  if (!*ended) {
    (void)child->kill();
    return "it did not end within 10 s of \"" + std::string(probe_switch) + "\"";
  }
  (void)child->wait();  // both streams to their end
  if ((*ended)->success()) return std::nullopt;
  std::string last;
  std::istringstream lines(utf8_lossy(child->take_stderr()));
  // Each non-blank line replaces the one before, so the last one printed is reported: "a", "b" and
  // a blank line give "b". When there is none, the exit status stands alone.
  for (std::string line; std::getline(lines, line);) {
    if (!trim_unicode_white_space(line).empty()) last = std::string(trim_unicode_white_space(line));
  }
  return "it ended with " + (*ended)->text() + (last.empty() ? "" : ": " + last);
}

// Zero for a file that is missing or cannot be read lets get_gemma_model_status add up a
// half-present set without failing.
std::uint64_t file_length_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Used for markers and leftovers whose removal may fail without harm to the answer. A folder of
// the same name is left alone.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  if (is_file(path)) fs::remove(path, ec);
}

// Native path bytes need not be valid UTF-8, while messages and status records need text.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

// The Whisper url stays empty here so that model_catalogue can build it after the override has had
// its say on the hub and the file name.
ModelCatalogue built_in_catalogue() {
  ModelCatalogue c;
  c.whisper = {.id = "base",
               .fileName = "ggml-base.bin",
               .url = {},
               .sha256 = "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
               .sizeBytes = 147'951'465};
  // The order is fixed: entry 0 is the model and entry 1 the projector, and the status code relies
  // on these positions. The first size alone exceeds 32 bits; both together are 5,150,682,208
  // bytes.
  c.gemma[0] = {"gemma-4-E4B-it-Q4_0.gguf", 4'590'807'392,
                "a555b900214b477d8880e7832e0b8925e139b0159640036b09fe472b6f2097f2"};
  c.gemma[1] = {"mmproj-gemma-4-E4B-it-Q8_0.gguf", 559'874'816,
                "197f49a93027f9843772bd24a6a9e0be2a32a788de5a3def330e9c585d86edd1"};
  return c;
}

// Two dots are refused anywhere, so "a..b" fails although it would stay in the folder. Both kinds
// of slash are refused, and so is a zero byte, at which the file system would cut the name short.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// An absent key keeps the old value. A key with the wrong type, such as a text for sizeBytes,
// throws, so calls belong inside the try block of apply_override.
template <typename T>
void take(const nlohmann::json& object, const char* key, T& into) {
  if (object.is_object() && object.contains(key)) into = object.at(key).get<T>();
}

// Changes the catalogue in place, so after a failure it may be half replaced; model_catalogue then
// returns the error and drops it.
Result<void> apply_override(ModelCatalogue& c, const fs::path& file) {
  QV_TRY_ASSIGN(nlohmann::json doc, read_json_value(file));
  try {
    take(doc, "hubBase", c.hubBase);
    if (doc.contains("whisper")) {
      const auto& w = doc.at("whisper");
      take(w, "fileName", c.whisper.fileName);
      take(w, "sizeBytes", c.whisper.sizeBytes);
      take(w, "sha256", c.whisper.sha256);
      take(w, "url", c.whisper.url);
    }
    take(doc, "gemmaRevision", c.gemmaRevision);
    if (doc.contains("gemma")) {
      // Entries match by position: a list of one replaces values of the model and leaves the
      // projector built in, and entries after the second are ignored.
      for (std::size_t i = 0; i < 2 && i < doc.at("gemma").size(); ++i) {
        const auto& g = doc.at("gemma").at(i);
        take(g, "fileName", c.gemma[i].fileName);
        take(g, "sizeBytes", c.gemma[i].sizeBytes);
        take(g, "sha256", c.gemma[i].sha256);
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return fail("invalid model catalogue " + path_text(file) + ": " + json_error_text(e));
  }
  // These names are joined to the models folder: one that climbs out of it or
  // names another folder would let the file write anywhere.
  for (const std::string* name : {&c.whisper.fileName, &c.gemma[0].fileName, &c.gemma[1].fileName, &c.gemmaRevision}) {
    // The revision is checked too because it becomes a file name in get_gemma_model_status, as
    // "<revision>.verified". The check follows the whole merge, so an override with an empty name
    // is also refused.
    if (!is_plain_file_name(*name)) {
      return fail("invalid model catalogue " + path_text(file) + ": file name " + *name +
                  " is not a plain file name");
    }
  }
  return {};
}

}  // namespace

// Adds its own slash after the hub base, so it relies on model_catalogue having stripped the
// trailing ones.
std::string ModelCatalogue::gemma_url(const GemmaModelFile& file) const {
  return hubBase + "/ggml-org/gemma-4-E4B-it-GGUF/resolve/" + gemmaRevision + "/" + file.fileName;
}

Result<ModelCatalogue> model_catalogue() {
  ModelCatalogue c = built_in_catalogue();
  // A variable that is set but empty counts as not set.
  if (const char* file = std::getenv("QUORVANE_MODEL_CATALOGUE"); file != nullptr && *file != '\0') {
    QV_TRY(apply_override(c, file));
  }
  while (c.hubBase.ends_with('/')) c.hubBase.pop_back();
  // This comes after the override and the slash trimming so that a changed hub or file name
  // reaches the address. A url given in the override is kept as it is.
  if (c.whisper.url.empty()) {
    c.whisper.url = c.hubBase + "/ggerganov/whisper.cpp/resolve/" + std::string(kWhisperRevision) + "/" +
                    c.whisper.fileName;
  }
  return c;
}

Result<WhisperModelSpec> resolve_whisper_model(std::string_view requested) {
  std::string id(trim_unicode_white_space(requested));
  for (char& ch : id) {
    // Only ASCII letters are lowered, whatever the locale: 'B' is 66 and becomes 98, 'b'. So "
    // Base " is accepted as "base".
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  if (id != "base") return fail("Unsupported Whisper model: " + std::string(requested) + "; only base is available");
  QV_TRY_ASSIGN(ModelCatalogue catalogue, model_catalogue());
  return catalogue.whisper;
}

// Asking for the folder also cleans it, and one legacy file that cannot be removed fails the whole
// call. The folder itself is not created here.
Result<fs::path> whisper_model_paths() {
  QV_TRY_ASSIGN(fs::path data, app_data_dir());
  const fs::path folder = data / "models" / "whisper";
  for (const char* name : kLegacyWhisperFiles) {
    const fs::path legacy = folder / name;
    if (!is_file(legacy)) continue;
    std::error_code ec;
    // remove returns false without an error when the file has gone since the check, for example
    // through another thread; that counts as done.
    if (!fs::remove(legacy, ec) && ec) {
      return fail("Failed to remove legacy Whisper model " + path_text(legacy) + ": " + io_error_text(ec));
    }
  }
  return folder;
}

Result<fs::path> gemma_model_dir() {
  QV_TRY_ASSIGN(fs::path data, app_data_dir());
  return data / "models" / "gemma-4-e4b";
}

Result<std::string> sha256_file_hex(const fs::path& file) {
  auto digest = platform::sha256_file_hex(file);
  if (!digest) return fail(std::move(digest.error().text));
  return std::move(*digest);
}

// The suffix is appended to the full name, giving "ggml-base.bin.verified"; replacing the
// extension would lose ".bin".
fs::path whisper_verified_marker_path(const fs::path& model_file) {
  return fs::path(model_file.native() + ".verified");
}

// Ties a past verification to the expected digest and to the file's size and time. When the
// catalogue or any of these changes, the text no longer equals the stored marker and the file is
// hashed again.
Result<std::string> whisper_verification_fingerprint(const fs::path& model_file, const WhisperModelSpec& spec) {
  std::error_code ec;
  const auto size = fs::file_size(model_file, ec);
  if (ec) return fail(io_error_text(ec));
  const auto modified = fs::last_write_time(model_file, ec);
  if (ec) return fail(io_error_text(ec));
  // The epoch of file_clock depends on the library, so the time is converted to system time before
  // the count and the sign test mean anything.
  const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (ns < 0) return fail("modification time is before 1970-01-01");
  return "sha256=" + spec.sha256 + "\nsize=" + std::to_string(size) + "\nmodified_ns=" + std::to_string(ns) + "\n";
}

// Does no hashing itself: call it only after the digest has been found equal, since a matching
// marker later stands in for the hash.
Result<void> write_whisper_verified_marker(const fs::path& model_file, const WhisperModelSpec& spec) {
  QV_TRY_ASSIGN(std::string fingerprint, whisper_verification_fingerprint(model_file, spec));
  return write_file_atomically(whisper_verified_marker_path(model_file), fingerprint);
}

Result<WhisperModelStatus> get_whisper_model_status(std::string_view model) {
  QV_TRY_ASSIGN(WhisperModelSpec spec, resolve_whisper_model(model));
  QV_TRY_ASSIGN(fs::path folder, whisper_model_paths());
  const fs::path file = folder / spec.fileName;
  const fs::path marker = whisper_verified_marker_path(file);
  WhisperModelStatus status{.model = spec.id, .path = path_text(file), .expectedSizeBytes = spec.sizeBytes};
  if (!is_file(file)) {
    // A marker without its model is dropped so that it cannot vouch for a file put there later.
    remove_quietly(marker);
    return status;
  }
  status.installed = true;
  std::error_code ec;
  status.sizeBytes = fs::file_size(file, ec);
  if (ec) return fail(io_error_text(ec));

  bool cached = false;
  // A file of the wrong size skips the cache but is still hashed below, so the status can show its
  // actual digest.
  if (status.sizeBytes == spec.sizeBytes) {
    auto fingerprint = whisper_verification_fingerprint(file, spec);
    auto stored = platform::read_file(marker);
    cached = fingerprint && stored && *fingerprint == *stored;
  }
  // With a matching marker the expected digest is the file's digest, because the marker is written
  // after a successful comparison and contains that digest.
  std::string digest = spec.sha256;
  if (!cached) {
    QV_TRY_ASSIGN(digest, sha256_file_hex(file));
  }
  status.sha256 = digest;
  // An empty expected digest never verifies, even when the size is right.
  status.verified = status.sizeBytes == spec.sizeBytes && !spec.sha256.empty() && digest == spec.sha256;
  if (status.verified) {
    // A failed write is ignored: the model is still verified, and the next call merely hashes it
    // again.
    if (!cached) (void)write_whisper_verified_marker(file, spec);
    QV_TRY_ASSIGN(fs::path again, whisper_model_paths());
    remove_quietly(again / (spec.fileName + ".download"));
  } else {
    remove_quietly(marker);
  }
  return status;
}

// Unlike the Whisper status this hashes nothing: it compares both sizes and looks for a marker
// named after the revision. Another revision in the catalogue therefore makes the set unverified
// even with the same files in place.
Result<GemmaModelStatus> get_gemma_model_status() {
  QV_TRY_ASSIGN(fs::path folder, gemma_model_dir());
  QV_TRY_ASSIGN(ModelCatalogue catalogue, model_catalogue());
  const fs::path model = folder / catalogue.gemma[0].fileName;
  const fs::path projector = folder / catalogue.gemma[1].fileName;
  const std::uint64_t model_size = file_length_or_zero(model);
  const std::uint64_t projector_size = file_length_or_zero(projector);
  GemmaModelStatus status;
  status.installed = is_file(model) && is_file(projector);
  status.verified = status.installed && model_size == catalogue.gemma[0].sizeBytes &&
                    projector_size == catalogue.gemma[1].sizeBytes &&
                    is_file(folder / (catalogue.gemmaRevision + ".verified"));
  status.modelPath = path_text(model);
  status.mmprojPath = path_text(projector);
  // Counts what is on disk, complete or not: with the projector alone at full size this is
  // 559,874,816 while installed stays false.
  status.sizeBytes = model_size + projector_size;
  status.expectedSizeBytes = catalogue.gemma_total_bytes();
  // A server path that cannot be resolved does not fail the status; the server fields keep their
  // defaults, false and empty.
  if (auto server = resolve_llama_server_path()) {
    const auto problem = server_program_problem(*server, kLlamaProbe);
    status.serverAvailable = !problem;
    // An absent program gives an empty text, so not available with no problem text means that no
    // file was found.
    status.serverProblem = problem && *problem != kMissing ? *problem : std::string();
    status.serverPath = path_text(*server);
  }
  return status;
}

// May hash the whole model when no marker matches, so it can block for as long as the status call.
Result<std::string> require_verified_whisper_model(std::string_view model) {
  QV_TRY_ASSIGN(WhisperModelStatus status, get_whisper_model_status(model));
  if (status.verified) return status.path;
  return fail("Whisper " + status.model + " model is not installed or failed verification; download it in Settings");
}

Result<LocalWhisperRuntimeConfig> get_local_whisper_runtime_config() {
  // Here an unresolved path fails the whole call, where the Gemma status would only report the
  // server as unavailable.
  QV_TRY_ASSIGN(fs::path executable, resolve_whisper_server_path());
  QV_TRY_ASSIGN(fs::path folder, whisper_model_paths());
  const auto problem = server_program_problem(executable, kWhisperProbe);
  return LocalWhisperRuntimeConfig{!problem, path_text(executable), path_text(folder),
                                   problem && *problem != kMissing ? *problem : std::string()};
}

std::optional<std::string> server_program_problem(const fs::path& program, const char* probe_switch) {
  std::error_code ec;
  const auto status = fs::status(program, ec);
  if (ec || !fs::is_regular_file(status)) return std::string(kMissing);
  const auto size = fs::file_size(program, ec);
  const auto changed = fs::last_write_time(program, ec);
  struct Seen {
    std::uintmax_t size;
    fs::file_time_type changed;
    std::optional<std::string> problem;
  };
  // Shared by all threads for the life of the process. The lock covers only lookup and store, not
  // the probe, which may take 10 s; two threads may thus probe the same program at once, and the
  // later result is kept.
  static std::mutex mutex;
  static std::map<std::pair<fs::path, std::string>, Seen> seen;
  const auto key = std::pair{program, std::string(probe_switch)};
  {
    const std::lock_guard lock(mutex);
    // A replaced program differs in size or time, so it is probed again and its entry overwritten.
    if (const auto it = seen.find(key); !ec && it != seen.end() && it->second.size == size && it->second.changed == changed)
      return it->second.problem;
  }
  const std::optional<std::string> problem = run_probe(program, probe_switch);
  if (!ec) {
    const std::lock_guard lock(mutex);
    seen[key] = Seen{size, changed, problem};
  }
  return problem;
}

namespace {

Result<fs::path> resolve_server(const char* override_variable, const char* folder, const char* program) {
  // The override is returned unchecked; when it names no file, server_program_problem reports it
  // as missing.
  if (const char* chosen = std::getenv(override_variable); chosen != nullptr && *chosen != '\0') {
    return fs::path(chosen);
  }
  QV_TRY_ASSIGN(fs::path resources, platform::resource_dir());
  fs::path candidate = resources / folder / program;
#ifdef QV_DEV_RUNTIME_DIR
  // Debug builds only: a developer keeps the servers beside the sources.
  if (!is_file(candidate)) return fs::path(QV_DEV_RUNTIME_DIR) / folder / program;
#endif
  return candidate;
}

}  // namespace

Result<fs::path> resolve_whisper_server_path() {
  return resolve_server("QUORVANE_WHISPER_SERVER", "whisper-runtime", "whisper-server");
}

Result<fs::path> resolve_llama_server_path() {
  return resolve_server("QUORVANE_LLAMA_SERVER", "llama-runtime", "llama-server");
}

Result<void> require_local_ai_programs(bool speech, bool language) {
  std::vector<std::string> missing;
  std::vector<std::string> looked;
  std::vector<std::string> broken;
  // A path that could not be resolved counts as missing, and the resolver's error text then takes
  // the place of the path in the message.
  const auto problem_of = [](const Result<fs::path>& path, const char* probe_switch) {
    return path ? server_program_problem(*path, probe_switch) : std::optional<std::string>(kMissing);
  };
  const auto check = [&](const Result<fs::path>& path, const std::optional<std::string>& problem, const char* what) {
    if (!problem) return;
    const std::string where = path ? path_text(*path) : path.error();
    if (*problem == kMissing) {
      missing.emplace_back(what);
      looked.push_back(where);
    } else {
      broken.push_back(std::string(what) + " cannot run (" + *problem + "; looked for " + where + ")");
    }
  };
  // The failed result is only a filler for a program that was not asked for; the guards below keep
  // it out of the message.
  const Result<fs::path> whisper = speech ? resolve_whisper_server_path() : fail("not needed");
  const Result<fs::path> llama = language ? resolve_llama_server_path() : fail("not needed");
  // The two probes are short runs that mostly wait for their libraries to
  // load: side by side, the task starts after the slower one, not both.
  std::optional<std::string> whisper_problem;
  std::optional<std::string> llama_problem;
  {
    // The jthread joins at the closing brace, so both problems are complete before they are read.
    // Each thread writes its own variable and needs no lock for it.
    std::jthread speech_probe([&] {
      if (speech) whisper_problem = problem_of(whisper, kWhisperProbe);
    });
    if (language) llama_problem = problem_of(llama, kLlamaProbe);
  }
  // Run after the join and in fixed order, so the lists have one writer and speech is named first.
  if (speech) check(whisper, whisper_problem, "the speech recognition server whisper-server");
  if (language) check(llama, llama_problem, "the language model server llama-server");
  if (missing.empty() && broken.empty()) return {};
  std::vector<std::string> parts = std::move(broken);
  // Two missing programs share one part, so there are never more than two parts. With one missing
  // and one broken, the missing one is put in front and the final message joins them with "and".
  if (missing.size() == 2) {
    parts.insert(parts.begin(), missing[0] + " and " + missing[1] + " are missing (looked for " + looked[0] + " and " +
                                    looked[1] + ")");
  } else if (missing.size() == 1) {
    parts.insert(parts.begin(), missing[0] + " is missing (looked for " + looked[0] + ")");
  }
  return fail("Local analysis cannot start: " + (parts.size() == 2 ? parts[0] + " and " + parts[1] : parts[0]) +
              ". Reinstall Quorvane to restore it.");
}

namespace {

constexpr auto kRequired = json::Presence::required;

// The quoted names are the keys that readers of the JSON see, so renaming a member must leave them
// alone; the order here is the order of the keys.
constexpr json::FieldSpec kWhisperModelStatusFields[] = {
    json::field<&WhisperModelStatus::model>("model", kRequired),
    json::field<&WhisperModelStatus::installed>("installed", kRequired),
    json::field<&WhisperModelStatus::verified>("verified", kRequired),
    json::field<&WhisperModelStatus::path>("path", kRequired),
    json::field<&WhisperModelStatus::sizeBytes>("sizeBytes", kRequired),
    json::field<&WhisperModelStatus::expectedSizeBytes>("expectedSizeBytes", kRequired),
    json::field<&WhisperModelStatus::sha256>("sha256", json::Presence::optional)};

constexpr json::FieldSpec kGemmaModelStatusFields[] = {
    json::field<&GemmaModelStatus::installed>("installed", kRequired),
    json::field<&GemmaModelStatus::verified>("verified", kRequired),
    json::field<&GemmaModelStatus::modelPath>("modelPath", kRequired),
    json::field<&GemmaModelStatus::mmprojPath>("mmprojPath", kRequired),
    json::field<&GemmaModelStatus::sizeBytes>("sizeBytes", kRequired),
    json::field<&GemmaModelStatus::expectedSizeBytes>("expectedSizeBytes", kRequired),
    json::field<&GemmaModelStatus::serverAvailable>("serverAvailable", kRequired),
    json::field<&GemmaModelStatus::serverPath>("serverPath", kRequired),
    json::field<&GemmaModelStatus::serverProblem>("serverProblem", kRequired)};

constexpr json::FieldSpec kLocalWhisperRuntimeConfigFields[] = {
    json::field<&LocalWhisperRuntimeConfig::available>("available", kRequired),
    json::field<&LocalWhisperRuntimeConfig::executablePath>("executablePath", kRequired),
    json::field<&LocalWhisperRuntimeConfig::modelDir>("modelDir", kRequired),
    json::field<&LocalWhisperRuntimeConfig::problem>("problem", kRequired)};

}  // namespace

// The type_identity argument only selects the overload. The record is static, so the returned
// reference stays valid after the call.
const json::RecordSpec& record_spec(std::type_identity<WhisperModelStatus>) {
  static constexpr json::RecordSpec spec{"WhisperModelStatus", kWhisperModelStatusFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<GemmaModelStatus>) {
  static constexpr json::RecordSpec spec{"GemmaModelStatus", kGemmaModelStatusFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<LocalWhisperRuntimeConfig>) {
  static constexpr json::RecordSpec spec{"LocalWhisperRuntimeConfig", kLocalWhisperRuntimeConfigFields};
  return spec;
}

}  // namespace qv::app
