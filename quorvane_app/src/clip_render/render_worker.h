// The clip render worker: a chain of jobs on the blocking pool that takes the
// render queue's pending clips one at a time, renders each clip's video spec
// into its rendered master (or reuses a fresh one), records the outcome and
// tells the web UI ("clip-render-state"), then takes the next. Also the
// freshness rule of a master and the one start-up retry of renders that
// failed on the retired remote-spec path.
//
// Does not belong here: the queue's transitions (render_queue.h), the
// renderer process (renderer_runtime.h), the clip spec files (project_files).
//
// Thread rules: start_next_clip_render may be called from any thread; the
// queue's active slot keeps renders to one at a time. The worker holds no
// lock of its own and never a lock while rendering.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "clip_render/render_queue.h"
#include "clip_render/renderer_runtime.h"
#include "commands/app_events.h"
#include "quorvane/result.h"
#include "quorvane/runtime.h"
#include "task_store/task_store.h"

namespace qv::render {

// What a render needs: where events go, the task store and the queue. The
// event sink must outlive every job the chain starts (the application's
// lives for the process; a headless caller waits for queue.idle()).
struct RenderContext {
  app::EventSink* events = nullptr;
  std::shared_ptr<app::TaskStore> store;
  std::shared_ptr<ClipRenderQueue> queue;
  Runtime* runtime = nullptr;  // null: Runtime::global()
  // Renders spec over source into the master, telling how far it is;
  // run_local_renderer unless a test puts another one in.
  std::function<Result<void>(const std::filesystem::path&, const std::filesystem::path&,
                             const std::filesystem::path&, const RenderProgressFn&)>
      renderer;
};

// The renderer's fraction done as the clip's progress: from the 0.08 of the
// take up to 0.99, short of the 1.0 that only "ready" shows, in whole
// hundredths (each step is one queue-file write and one event).
[[nodiscard]] double rendering_progress(double fraction);

// The caption style chooser of the analysis, for clip specs derived here.
class StyleChooser final : public project_files::CaptionStyleChooser {
 public:
  std::string choose_caption_style_preset(const std::vector<nlohmann::json>& clips) override;
};

// Sends one state to the web UI; a failed send is ignored.
void emit_render_state(app::EventSink* events, const ClipRenderState& state);

// Takes the next pending render, sends its "rendering" state and starts its
// job; returns at once. Nothing happens while a render is active. A render
// ended by the quit (stop_local_renderers) records nothing: the queue file
// keeps it "rendering", so the next start queues it again.
void start_next_clip_render(const RenderContext& context);

// The master's path, or an error text (blocking).
[[nodiscard]] Result<std::string> render_clip_master(const RenderContext& context, const ClipRenderJob& job);

// The master is a regular file whose modification time (nanoseconds) is not
// earlier than the spec's and the source's.
[[nodiscard]] bool is_rendered_master_fresh(const std::filesystem::path& spec, const std::filesystem::path& source,
                                            const std::filesystem::path& master);

// Renders over the master in place: the old master stays until the renderer
// has renamed a whole new file over it, so a failed or interrupted render
// leaves the clip its finished video. A render that succeeds without writing
// a new file removes the old one rather than passing it off as the new.
[[nodiscard]] Result<void> replace_rendered_master(const std::filesystem::path& master,
                                                   const std::function<Result<void>()>& render);

// Start-up, once: queues again the "failed" states whose error came from the
// retired remote-spec path when their task now has a local video spec, then
// starts the chain (also for renders loaded pending from the queue file).
void retry_legacy_clip_render_failures(const RenderContext& context);

// Start-up: a task left "rendering" by a whole-video render that a stop
// interrupted is turned back to "completed" with an interruption message.
// Answers how many were turned back.
[[nodiscard]] Result<std::size_t> restore_interrupted_video_renders(app::TaskStore& store);

inline constexpr std::string_view kRenderInterrupted = "Local render was interrupted; render the video again";

}  // namespace qv::render
