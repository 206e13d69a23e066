// Rendered masters for publishing through the service: preparing a clip's
// master (rendered again unless fresh), its SHA-256, and its upload to a
// signed URL with the method and headers the web UI obtained.
//
// Only files inside <app data>/rendered-clips (by canonical path) are hashed
// or uploaded. The signed upload goes over https, or http to this machine;
// the web UI's headers may not name Host, Content-Length or Transfer-Encoding
// and their values may not hold CR, LF or NUL.
//
// Thread rules: blocking; any number at once on the blocking pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/task_store.h"

namespace qv::app::youtube_publish {

struct PrepareProjectPublishingClipRequest {
  std::string localId;
  std::string clipId;
  std::optional<AuthContext> authContext;
};
struct PreparedPublishingClip {
  std::string sourceVideoPath;
  std::uint64_t sizeBytes = 0;
};
const json::RecordSpec& record_spec(std::type_identity<PrepareProjectPublishingClipRequest>);
const json::RecordSpec& record_spec(std::type_identity<PreparedPublishingClip>);

// Renders spec over source into master (run_local_renderer in the product).
using MasterRenderer = std::function<Result<void>(const std::filesystem::path& spec,
                                                  const std::filesystem::path& source,
                                                  const std::filesystem::path& master)>;

[[nodiscard]] Result<PreparedPublishingClip> prepare_project_publishing_clip(
    const TaskStore& store, const PrepareProjectPublishingClipRequest& request, const MasterRenderer& render);

[[nodiscard]] Result<std::string> compute_file_sha256(std::string_view path);

// Answers the bytes sent (the file's size).
[[nodiscard]] Result<std::uint64_t> upload_file_to_signed_url(std::string_view proxy_mode, std::string_view path,
                                                              std::string_view url, std::string_view method,
                                                              const std::map<std::string, std::string>& headers);

}  // namespace qv::app::youtube_publish
