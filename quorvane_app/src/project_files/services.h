// What the project-file commands need of services owned by other modules:
// the playback server's file registry, the clip render queue, the caption
// style choice and the media core's thumbnail export. Each is a small
// interface so the bodies here stay testable; the owning modules provide the
// real implementations (the media core adapter is in core_thumbnails.h).
//
// Thread rules: implementations must be callable from any thread; the bodies
// call them from the blocking pool.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/result.h"

namespace qv::project_files {

// The loopback playback server's registry.
class PlaybackRegistry {
 public:
  virtual ~PlaybackRegistry() = default;
  // The playback URL of `path` ("http://127.0.0.1:<port>/media/<token>"), the
  // same one for the same file for the life of the process, or the server's
  // error text.
  [[nodiscard]] virtual Result<std::string> register_playback_file(const std::filesystem::path& path) = 0;
};

// One clip's render state as the render queue reports it.
struct ClipRenderState {
  std::string local_id;
  std::string clip_id;
  std::string status;  // "queued", "rendering", "ready", "failed" or "stale"
  double progress = 0.0;
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  std::string updated_at;  // RFC 3339
};

// The persisted per-clip render queue.
class ClipRenderQueue {
 public:
  virtual ~ClipRenderQueue() = default;
  virtual ClipRenderState set_clip_render_state(std::string_view local_id, std::string_view clip_id,
                                                std::string_view status, double progress,
                                                std::optional<std::string> output_path,
                                                std::optional<std::string> error) = 0;
  // The clip's new state, or none when the queue has no entry for it.
  virtual std::optional<ClipRenderState> mark_clip_render_stale(std::string_view local_id,
                                                                std::string_view clip_id) = 0;
  // Copies of the task's states sorted by clipId, after missing masters were
  // turned stale.
  virtual std::vector<ClipRenderState> get_clip_render_states(std::string_view local_id) = 0;
};

// Chooses the caption style preset of a clip from its understanding records;
// answers one of the "popular-0N-…" preset ids and never fails.
class CaptionStyleChooser {
 public:
  virtual ~CaptionStyleChooser() = default;
  [[nodiscard]] virtual std::string choose_caption_style_preset(const std::vector<nlohmann::json>& clips) = 0;
};

// Writes the frame of `input` at `time_sec` as a JPEG at `output`, scaled by
// `size`. Failure texts are the media core's ("thumbnail extraction failed: N").
class ThumbnailExtractor {
 public:
  virtual ~ThumbnailExtractor() = default;
  [[nodiscard]] virtual Result<void> extract_thumbnail(const std::filesystem::path& input,
                                                       const std::filesystem::path& output, double time_sec,
                                                       int size) = 0;
};

}  // namespace qv::project_files
