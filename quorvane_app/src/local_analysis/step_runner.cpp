/*
 * Wraps the bodies of analysis steps in run_checkpointed_step and writes the file each step is
 * known by. The runners differ mainly in who writes: the game detection body writes its own files,
 * while the others store the JSON that the body returned or changed. In those, the write happens
 * inside the checkpointed callable, after the body succeeded, so a failed write fails the step
 * too. clip_step_slug gives per-clip keys and request ids a common, path-friendly name.
 */
#include "local_analysis/step_runner.h"

#include "local_analysis/pipeline_input.h"

namespace qv::app {
namespace fs = std::filesystem;

std::string clip_step_slug(std::string_view clip_id) {
  std::string slug;
  bool in_run = false;
  for (char ch : clip_id) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (kept) {
      slug += ch;
      in_run = false;
    } else if (c >= 0x80 && c < 0xc0 && in_run) {
      // continuation byte of a character already counted
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  // Removing outer dots also keeps "." and ".." from becoming folder names: ".." is trimmed to
  // nothing and continues as "clip".
  const auto trim = [](char c) { return c == '-' || c == '.'; };
  std::size_t b = 0;
  std::size_t e = slug.size();
  while (b < e && trim(slug[b])) ++b;
  while (e > b && trim(slug[e - 1])) --e;
  slug = slug.substr(b, e - b);
  if (slug.empty()) slug = "clip";
  // Compared with the raw id, so any change at all brings the suffix: "a-b" stays as it is, while
  // "a b" and "a/b" both clean up to "a-b" and are told apart by their hashes.
  if (slug != clip_id) slug += "-" + sha256_hex(clip_id).substr(0, 8);
  return slug;
}

// Slashes nest the request under its clip's step; the request id joins the same slug with an
// underscore instead, so it holds no slash.
std::string clip_precision_step_key(std::string_view clip_id) { return "single_clip_precision/" + clip_step_slug(clip_id); }
std::string clip_precision_request_key(std::string_view clip_id) { return clip_precision_step_key(clip_id) + "/request"; }
std::string clip_precision_request_id(std::string_view clip_id) { return "single_clip_precision_" + clip_step_slug(clip_id); }

Result<std::vector<json::Value>> run_session_game_detection_step(
    const LocalProgressStore& store, std::string_view step, std::string_view fingerprint,
    const std::vector<fs::path>& outputs, const std::function<Result<std::vector<json::Value>>()>& body) {
  return run_checkpointed_step(store, step, fingerprint, outputs, body);
}

Result<json::Value> run_stage_document_step(const LocalProgressStore& store, std::string_view step,
                                            std::string_view fingerprint, const std::vector<fs::path>& outputs,
                                            const std::function<Result<json::Value>()>& body) {
  return run_checkpointed_step(store, step, fingerprint, outputs, [&]() -> Result<json::Value> {
    QV_TRY_ASSIGN(json::Value document, body());
    // Only the first path is written here; further outputs are the body's task, and an empty list
    // writes nothing.
    if (!outputs.empty()) QV_TRY(write_stage_json(outputs.front(), document));
    return document;
  });
}

TranscriptionTransport caption_transcription_transport(std::string_view recognition_mode,
                                                       std::uint64_t cloud_timeout_sec,
                                                       std::uint32_t cloud_retry_count) {
  // The mode must match exactly, and the cloud values pass through unchanged, even a retry count
  // of 0. Any other mode ignores them and takes the struct's defaults.
  if (recognition_mode == "tarnelcloud") return {cloud_timeout_sec, cloud_retry_count};
  return {};
}

namespace {

Result<void> run_understanding_step(const LocalProgressStore& store, std::string_view step,
                                    std::string_view fingerprint, const fs::path& output_path,
                                    json::Value& understanding,
                                    const std::function<Result<void>(json::Value&)>& body) {
  return run_checkpointed_step(store, step, fingerprint, {output_path}, [&]() -> Result<void> {
    // The body works directly on the caller's document, so changes made before a failure here or
    // in the write stay in it.
    QV_TRY(body(understanding));
    return write_pretty_json_file(output_path, understanding);
  });
}

}  // namespace

Result<void> run_single_clip_caption_refine_step(const LocalProgressStore& store, std::string_view fingerprint,
                                                 const fs::path& output_path, json::Value& understanding,
                                                 const std::function<Result<void>(json::Value&)>& body) {
  return run_understanding_step(store, "single_clip_caption_refine", fingerprint, output_path, understanding, body);
}

Result<void> run_single_clip_precision_step(const LocalProgressStore& store, std::string_view fingerprint,
                                            const fs::path& output_path, json::Value& understanding,
                                            const std::function<Result<void>(json::Value&)>& body) {
  return run_understanding_step(store, "single_clip_precision", fingerprint, output_path, understanding, body);
}

Result<json::Value> run_clip_precision_step(
    const LocalProgressStore& store, std::string_view step, std::string_view fingerprint, std::string_view clip_id,
    const fs::path& response_path, const std::function<Result<json::Value>(const std::string& request_id)>& request) {
  return run_checkpointed_step(store, step, fingerprint, {response_path}, [&]() -> Result<json::Value> {
    // Asked for only inside the checkpointed callable, and an error returns before the file is
    // touched, so a failed request writes no answer.
    QV_TRY_ASSIGN(json::Value answer, request(clip_precision_request_id(clip_id)));
    // Through a temporary name, so a crash mid-write never leaves half an
    // answer that a rerun would take for a finished one.
    std::error_code ec;
    // A bare file name has no parent, and then there is no folder to create.
    if (response_path.has_parent_path()) fs::create_directories(response_path.parent_path(), ec);
    QV_TRY(write_pretty_json_file(response_path, answer));
    return answer;
  });
}

}  // namespace qv::app
