/*
 * Describes one analysis run as a JSON document, hashes it, and compares it with the copy kept in
 * the work folder to decide whether earlier results still hold. build_pipeline_input gathers the
 * source file's identity, the settings of the chosen mode and a hash of each game configuration
 * file. store_pipeline_input then discards stale results before it writes the new document, and
 * returns the hash that identifies the run's steps. Any value added to the input changes that hash
 * and so invalidates earlier work.
 */
#include "local_analysis/pipeline_input.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "local_analysis/analysis_json.h"
#include "local_analysis/artifact_sets.h"
#include "local_analysis/transcript.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"

namespace qv::app {
namespace fs = std::filesystem;

std::array<unsigned char, 32> sha256_digest(std::string_view bytes) {
  std::array<unsigned char, 32> out{};
  unsigned int size = 0;
  // One-shot EVP digest; it only fails when the library cannot allocate.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size()) {
    // An exception rather than a Result, so it also passes through sha256_hex, fingerprint_hex and
    // the functions that call them.
    throw std::runtime_error("SHA-256 digest failed");
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = sha256_digest(bytes);
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    // High half first, so the byte 0x0a becomes "0a" and 32 bytes fill the 64 characters reserved
    // above.
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

// For example 8000 becomes 32768 and 100000 becomes 65536. resolve_llm_backend uses the same
// function, so the document records the limit the run works with.
std::uint64_t clamp_context_tokens(std::uint64_t tokens) { return std::clamp<std::uint64_t>(tokens, 32768, 65536); }

std::uint64_t limit_candidates_per_hour(std::uint64_t per_hour) {
  return per_hour == 0 ? 1 : std::min<std::uint64_t>(per_hour, 120);
}

std::string fingerprint_hex(const json::Value& value) { return sha256_hex(json::to_compact(value)); }

namespace {

Result<TarnelCloudEndpoint> require_credentials(std::string_view base_url, std::string_view api_key,
                                                std::string_view model, const char* missing) {
  std::string_view base = trim_unicode_white_space(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  TarnelCloudEndpoint e{std::string(base), std::string(trim_unicode_white_space(api_key)),
                        std::string(trim_unicode_white_space(model))};
  // One text covers all three values. A base URL made only of slashes is empty by now and counts
  // as missing too.
  if (e.base_url.empty() || e.api_key.empty() || e.model.empty()) return fail(missing);
  return e;
}

// Identifies the video by path, size and modification time without reading its content, so a file
// that was merely touched counts as a new source.
Result<json::Value> source_identity(const fs::path& source) {
  std::error_code ec;
  const auto st = fs::status(source, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // A missing file can come back as a file type instead of an error code; both ways end in an
  // operating system text.
  if (st.type() == fs::file_type::not_found) return fail(os_error_text(ENOENT));
  std::uint64_t size = 0;
  // Only a regular file is asked for its size; anything else keeps 0.
  if (fs::is_regular_file(st)) {
    size = fs::file_size(source, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  const auto written = fs::last_write_time(source, ec);
  if (ec) return fail(os_error_text(ec.value()));
  // The file clock may count from another epoch, so the time is converted to the system clock
  // before milliseconds are taken.
  const auto sys = std::chrono::file_clock::to_sys(written);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  json::Value out = json::Value::object();
  // A time before the epoch is stored as 0, since a negative count would wrap to a huge unsigned
  // number.
  out["modified_ms"] = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  out["path"] = utf8_lossy(source.native());
  out["size"] = size;
  return out;
}

}  // namespace

Result<TarnelCloudEndpoint> require_tarnel_cloud_llm_credentials(std::string_view base_url, std::string_view api_key,
                                                                 std::string_view model) {
  return require_credentials(base_url, api_key, model, "Tarnel Cloud LLM credentials are missing");
}

Result<TarnelCloudEndpoint> require_tarnel_cloud_asr_credentials(std::string_view base_url, std::string_view api_key,
                                                                 std::string_view model) {
  return require_credentials(base_url, api_key, model, "Tarnel Cloud ASR credentials are missing");
}

Result<void> collect_game_config_files(const fs::path& root, const fs::path& dir, json::Value& list) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error_text(ec.value()));
    const fs::path& path = it->path();
    if (fs::is_directory(path, ec)) {
      // The root is passed on unchanged, so files in nested folders keep paths relative to the top
      // folder.
      QV_TRY(collect_game_config_files(root, path, list));
      continue;
    }
    std::string ext = path.extension().native();
    // Lowercases a copy, so "NOTES.MD" is accepted while the recorded path keeps its spelling. The
    // unsigned char parameter matters because tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != ".md" && ext != ".json") continue;
    QV_TRY_ASSIGN(const std::string bytes, platform::read_file(path));
    fs::path relative = path.lexically_relative(root);
    // The relation is worked out from the path text alone; a file with no relation to the root, or
    // outside it, is listed under its full path.
    if (relative.empty() || *relative.begin() == "..") relative = path;
    json::Value entry = json::Value::object();
    entry["path"] = utf8_lossy(relative.native());
    entry["sha256"] = sha256_hex(bytes);
    list.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end iterator and stops the loop, so its error
  // has to be picked up here.
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

Result<json::Value> build_pipeline_input(const AppConfig& c, const PipelineInputSource& s) {
  const bool cloud = c.recognitionMode == "tarnelcloud";
  const bool custom = c.recognitionMode == "custom";
  TarnelCloudEndpoint llm;
  TarnelCloudEndpoint asr;
  if (cloud) {
    QV_TRY_ASSIGN(llm, require_tarnel_cloud_llm_credentials(c.tarnelCloudLlmBaseUrl, c.tarnelCloudLlmApiKey, c.tarnelCloudLlmModel));
    QV_TRY_ASSIGN(asr, require_tarnel_cloud_asr_credentials(c.tarnelCloudAsrBaseUrl, c.tarnelCloudAsrApiKey, c.tarnelCloudAsrModel));
  }
  QV_TRY_ASSIGN(json::Value source, source_identity(s.source_path));

  json::Value in = json::Value::object();
  // Only a hash of the key is stored: another key changes the fingerprint, but the key text is not
  // written to the document.
  in["asr_api_key_fingerprint"] = cloud ? sha256_hex(asr.api_key) : std::string();
  in["asr_base_url"] = cloud ? asr.base_url : std::string("local");
  in["asr_model"] = cloud ? asr.model : c.whisperModel;
  in["candidate_max_per_hour"] = custom  ? std::uint64_t{30}
                                 : cloud ? limit_candidates_per_hour(c.tarnelCloudCandidateMaxPerHour)
                                         : limit_candidates_per_hour(c.localCandidateMaxPerHour);
  in["candidate_strategy"] = s.candidate_strategy;
  in["duration_ms"] = seconds_to_ms(s.duration_hint_sec);
  in["frame_source"] = std::string(kFrameSource);
  in["llm_api_key_fingerprint"] = cloud ? sha256_hex(llm.api_key) : custom ? sha256_hex(c.providerApiKey) : std::string();
  in["llm_base_url"] = cloud ? llm.base_url : custom ? c.providerBaseUrl : std::string("local");
  // The context size is recorded for the two remote modes only; in local mode the member is
  // absent.
  if (custom) in["llm_context_tokens"] = clamp_context_tokens(c.providerContextTokens);
  if (cloud) in["llm_context_tokens"] = clamp_context_tokens(c.tarnelCloudLlmContextTokens);
  in["llm_mode"] = c.recognitionMode;
  in["pipeline_version"] = std::string(kPipelineVersion);
  in["session_model"] = std::string(kSessionModel);
  in["source"] = std::move(source);
  in["vad"] = std::string(kVadVersion);
  if (cloud) {
    in["vision_model"] = llm.model;
  } else if (custom && !trim_unicode_white_space(c.providerModel).empty()) {
    in["vision_model"] = c.providerModel;
  } else {
    in["vision_model"] = std::string(kDefaultVisionModel);
  }
  in["whisper_model"] = c.whisperModel;

  std::error_code ec;
  if (fs::is_directory(s.game_config_dir, ec)) {
    json::Value files = json::Value::array();
    QV_TRY(collect_game_config_files(s.game_config_dir, s.game_config_dir, files));
    auto key = [](const json::Value& e) -> std::string {
      const auto it = e.find("path");
      return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Directory order is unspecified, so without this sort the same files could give a different
    // fingerprint on another run.
    std::stable_sort(files.begin(), files.end(), [&](const json::Value& a, const json::Value& b) { return key(a) < key(b); });
    in["game_config"] = std::move(files);
  } else {
    // A missing folder gives null and a folder without matching files gives an empty array, so the
    // two have different fingerprints.
    in["game_config"] = nullptr;
  }

  json::Value doc = json::Value::object();
  // Must be computed before the next line moves the input away.
  doc["fingerprint"] = fingerprint_hex(in);
  doc["input"] = std::move(in);
  doc["schema_version"] = "1.0";
  return doc;
}

json::Value sampling_contract() {
  json::Value c = json::Value::object();
  c["sampling_version"] = 2;
  c["schema_version"] = "1.0";
  return c;
}

Result<std::string> store_pipeline_input(const fs::path& work_dir, const json::Value& document) {
  const fs::path input_path = work_dir / "local-pipeline-input.json";
  const auto stored = read_json_file(input_path);
  if (!stored || !json_equal_exact(*stored, document)) {
    // Reset first, write second: if the run stops in between, the new document is not yet stored,
    // so the next run finds a difference and resets again.
    QV_TRY(reset_analysis_artifacts(work_dir));
    QV_TRY(write_pretty_json_file(input_path, document));
  }
  const fs::path contract_path = work_dir / "local-sampling-contract.json";
  const json::Value contract = sampling_contract();
  // Read after the possible reset above, so the comparison sees the contract file as that reset
  // left it.
  const auto stored_contract = read_json_file(contract_path);
  if (!stored_contract || !json_equal_exact(*stored_contract, contract)) {
    QV_TRY(invalidate_sampling_outputs(work_dir));
    QV_TRY(write_pretty_json_file(contract_path, contract));
  }
  // Hashes the whole document, so the result differs from its "fingerprint" member, which covers
  // only "input".
  return fingerprint_hex(document);
}

}  // namespace qv::app
