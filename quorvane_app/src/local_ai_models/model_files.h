// The model files of the two local model servers: the catalogue (names,
// pinned revisions, sizes, digests), the folders under models/, the
// installed-and-verified judgement with the Whisper verification cache, the
// status records, and where the two server executables are found.
//
// Not here: downloading (model_downloads), starting the servers
// (local_ai_runtime).
//
// Thread rules: stateless; any thread. Status bodies run on the blocking
// pool (hashing a model file takes a while).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/record_json.h"
#include "quorvane/result.h"

namespace qv::app {

struct WhisperModelSpec {
  std::string id;
  std::string fileName;
  std::string url;
  std::string sha256;
  std::uint64_t sizeBytes = 0;
};

struct GemmaModelFile {
  std::string fileName;
  std::uint64_t sizeBytes = 0;
  std::string sha256;
};

// What the program downloads and verifies. The built-in catalogue pins the
// published files; the variable QUORVANE_MODEL_CATALOGUE may name a JSON file
// {"hubBase", "whisper": {"fileName","sizeBytes","sha256","url"?},
//  "gemmaRevision", "gemma": [{"fileName","sizeBytes","sha256"} x2]} that
// replaces it (a mirror, or the small files of the tests). Missing members
// keep the built-in values.
struct ModelCatalogue {
  std::string hubBase = "https://huggingface.co";
  WhisperModelSpec whisper;
  std::string gemmaRevision = "b8093469224f83f5c38f691eb906c380e9e63114";
  GemmaModelFile gemma[2];
  [[nodiscard]] std::uint64_t gemma_total_bytes() const { return gemma[0].sizeBytes + gemma[1].sizeBytes; }
  // <hub>/ggml-org/gemma-4-E4B-it-GGUF/resolve/<revision>/<file name>
  [[nodiscard]] std::string gemma_url(const GemmaModelFile& file) const;
};

// The catalogue in effect (read once per call; a bad override file is an
// error with its path and the reader's text).
[[nodiscard]] Result<ModelCatalogue> model_catalogue();

// The one supported Whisper model, or "Unsupported Whisper model:
// <requested>; only base is available".
[[nodiscard]] Result<WhisperModelSpec> resolve_whisper_model(std::string_view requested);
// <app data>/models/whisper after deleting the legacy tiny-model files.
[[nodiscard]] Result<std::filesystem::path> whisper_model_paths();
// <app data>/models/gemma-4-e4b.
[[nodiscard]] Result<std::filesystem::path> gemma_model_dir();

// SHA-256 of a file as 64 lower-case hex digits, or the file system's text.
[[nodiscard]] Result<std::string> sha256_file_hex(const std::filesystem::path& file);
[[nodiscard]] std::filesystem::path whisper_verified_marker_path(const std::filesystem::path& model_file);
[[nodiscard]] Result<std::string> whisper_verification_fingerprint(const std::filesystem::path& model_file,
                                                                   const WhisperModelSpec& spec);
[[nodiscard]] Result<void> write_whisper_verified_marker(const std::filesystem::path& model_file,
                                                         const WhisperModelSpec& spec);

struct WhisperModelStatus {
  std::string model;
  bool installed = false;
  bool verified = false;
  std::string path;
  std::uint64_t sizeBytes = 0;
  std::uint64_t expectedSizeBytes = 0;
  std::optional<std::string> sha256;
};
struct GemmaModelStatus {
  bool installed = false;
  bool verified = false;
  std::string modelPath;
  std::string mmprojPath;
  std::uint64_t sizeBytes = 0;
  std::uint64_t expectedSizeBytes = 0;
  // The llama-server program that runs the model: whether it can run here
  // (server_program_problem), the path looked at (empty when it cannot be
  // resolved) and, for a file that is there but cannot run, why.
  bool serverAvailable = false;
  std::string serverPath;
  std::string serverProblem;
};
struct LocalWhisperRuntimeConfig {
  bool available = false;  // as serverAvailable above, for whisper-server
  std::string executablePath;
  std::string modelDir;
  std::string problem;
};

[[nodiscard]] Result<WhisperModelStatus> get_whisper_model_status(std::string_view model);
[[nodiscard]] Result<GemmaModelStatus> get_gemma_model_status();
// The verified model file's path, or "Whisper <model> model is not installed
// or failed verification; download it in Settings".
[[nodiscard]] Result<std::string> require_verified_whisper_model(std::string_view model);
[[nodiscard]] Result<LocalWhisperRuntimeConfig> get_local_whisper_runtime_config();

// The answers of the status and download commands; keys in member order,
// an absent sha256 written as null.
const json::RecordSpec& record_spec(std::type_identity<WhisperModelStatus>);
const json::RecordSpec& record_spec(std::type_identity<GemmaModelStatus>);
const json::RecordSpec& record_spec(std::type_identity<LocalWhisperRuntimeConfig>);

// The server executables, looked up in this order: the override variable
// (QUORVANE_WHISPER_SERVER / QUORVANE_LLAMA_SERVER, a full path), then
// <resource folder>/whisper-runtime/whisper-server (llama-runtime/
// llama-server); in debug builds only, the developer build folder's copy
// when the resource folder has none. The path may name a missing file.
[[nodiscard]] Result<std::filesystem::path> resolve_whisper_server_path();
[[nodiscard]] Result<std::filesystem::path> resolve_llama_server_path();

// Why a server program cannot run here, or none when it can: "missing" when
// it is no file, else what a short run with `probe_switch` (a switch that
// only prints and exits: "--version", "--help") shows: that it cannot be
// started ("Permission denied"), that its libraries do not load (its exit
// status and last error line) or that it did not end within 10 s. One run
// per file version (path, size and modification time) for the process.
[[nodiscard]] std::optional<std::string> server_program_problem(const std::filesystem::path& program,
                                                                const char* probe_switch);

// Before a local analysis spends time on its first steps: fails when a
// server program it will need is missing or cannot run, naming each with
// the path looked at: "Local analysis cannot start: the speech recognition
// server whisper-server is missing (looked for <path>). Reinstall Quorvane
// to restore it." (both programs in one sentence when both fail; "cannot run
// (<why>; looked for <path>)" for a program that is there).
[[nodiscard]] Result<void> require_local_ai_programs(bool speech, bool language);

}  // namespace qv::app
