/*
 * Stores and reads back the state of one transcode as a JSON file whose name is a hash of the
 * transcode's identity. A caller builds the path, reads the file and checks the record against its
 * own parameters before it relies on the contents; progress updates then rewrite the whole file.
 * Read failures and JSON errors are reported as false, not thrown, so a damaged file is handled
 * like a missing one.
 */
#include "transcode_checkpoint.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core_base.h"

namespace qvcore {

namespace {

// Missing keys keep the record's value; a wrong type throws (read fails).
template <typename T>
void take(const nlohmann::json& j, const char* key, T& into) {
  auto it = j.find(key);
  if (it != j.end()) into = it->get<T>();
}

}  // namespace

std::string checkpoint_identity_text(const std::string& input, const std::string& output, double fps,
                                     int short_side, int64_t size) {
  // %f writes six decimals, so 1.0 appears as 1.000000. Any change to this text changes the hash
  // and hides existing checkpoints.
  char fps_text[64];
  std::snprintf(fps_text, sizeof fps_text, "%f", fps);
  return input + "|" + output + "|" + fps_text + "|" + std::to_string(short_side) + "|" + std::to_string(size);
}

std::string checkpoint_path(const std::string& temp_dir, const std::string& input, const std::string& output,
                            double fps, int short_side, int64_t size) {
  return temp_dir + "/" + sha256_hex(checkpoint_identity_text(input, output, fps, short_side, size)) +
         ".transcode.json";
}

bool read_checkpoint(const std::string& path, TranscodeCheckpoint& out) {
  std::optional<std::string> text = read_whole_file(path);
  if (!text) return false;
  try {
    nlohmann::json j = nlohmann::json::parse(*text);
    if (!j.is_object()) return false;
    // Filled separately and moved out at the end, so the caller's record is untouched when a key
    // of the wrong type stops the read halfway.
    TranscodeCheckpoint cp;
    take(j, "input_path", cp.input_path);
    take(j, "output_path", cp.output_path);
    take(j, "source_size", cp.source_size);
    take(j, "fps", cp.fps);
    take(j, "short_side", cp.short_side);
    take(j, "duration_sec", cp.duration_sec);
    take(j, "next_time_sec", cp.next_time_sec);
    take(j, "output_index", cp.output_index);
    take(j, "audio_copied", cp.audio_copied);
    take(j, "completed", cp.completed);
    out = std::move(cp);
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool write_checkpoint(const std::string& path, const TranscodeCheckpoint& cp) {
  nlohmann::json j = {{"input_path", cp.input_path},     {"output_path", cp.output_path},
                      {"source_size", cp.source_size},   {"fps", cp.fps},
                      {"short_side", cp.short_side},     {"duration_sec", cp.duration_sec},
                      {"next_time_sec", cp.next_time_sec}, {"output_index", cp.output_index},
                      {"audio_copied", cp.audio_copied}, {"completed", cp.completed}};
  return replace_file_with(path, j.dump(2));  // the dump throws on text that is not UTF-8
}

void remove_checkpoint(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Checks the stored fields as well, so the file name alone is not relied on. The rate may differ
// by just under 0.001: 1.0005 matches 1.0. A record marked completed is refused.
bool checkpoint_matches(const TranscodeCheckpoint& cp, const std::string& input, const std::string& output,
                        double fps, int short_side, int64_t size) {
  return cp.input_path == input && cp.output_path == output && std::fabs(cp.fps - fps) < 0.001 - 1e-9 &&  // 1.001 against 1.0 must not match
        
         cp.short_side == short_side && cp.source_size == size && !cp.completed;
}

void record_checkpoint_progress(const std::string* path, TranscodeCheckpoint* cp, double next_time_sec,
                                int64_t output_index) {
  if (path == nullptr || cp == nullptr) return;
  cp->next_time_sec = next_time_sec;
  cp->output_index = output_index;
  // The result is not used: a failed write leaves the record in memory up to date and does not
  // stop the transcode.
  write_checkpoint(*path, *cp);
}

}  // namespace qvcore
