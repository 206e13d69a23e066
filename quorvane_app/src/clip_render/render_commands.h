// The render commands: enqueue_clip_renders (clips of a project into the
// render queue, or "ready" at once for a fresh master), render_video_spec
// (a whole project or one clip straight into a user folder, outside the
// queue), and the handlers of the render, edit-project-save, task-thumbnail
// and sample-project rows.
//
// Does not belong here: the queue's transitions, the worker chain, the
// renderer process, the names of rendered files (see the headers next to
// this one).
//
// Thread rules: enqueue_clip_renders runs on the event-loop thread and keeps
// it only for file tests and queue operations; render_video_spec blocks its
// thread for the whole render (the blocking pool).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clip_render/render_worker.h"
#include "commands/command_table.h"
#include "quorvane/record_json.h"

namespace qv::render {

struct EnqueueClipRendersRequest {
  std::string localId;
  std::vector<std::string> clipIds;
  bool force = false;
};

struct RenderVideoSpecRequest {
  std::string localId;
  std::optional<std::string> clipId;
  std::string outputDir;
};

const json::RecordSpec& record_spec(std::type_identity<EnqueueClipRendersRequest>);
const json::RecordSpec& record_spec(std::type_identity<RenderVideoSpecRequest>);

// Every clip id is checked before anything changes, so a refused id leaves
// the queue untouched ("Invalid clip ID").
[[nodiscard]] Result<std::vector<ClipRenderState>> enqueue_clip_renders(const RenderContext& context,
                                                                        const EnqueueClipRendersRequest& request);

// The rendered file's path. The task shows "rendering" meanwhile and gets its
// earlier status back afterwards, with the outcome in message, error and
// finalVideoPath.
[[nodiscard]] Result<std::string> render_video_spec(app::TaskStore& store, const RenderVideoSpecRequest& request);

// The rows of the render family with their handlers, for register_all_commands.
[[nodiscard]] std::span<const app::CommandRow> render_commands();

}  // namespace qv::render
