/*
 * Runs the queued renders one after another on blocking threads. start_next_clip_render takes a
 * job, render_clip_master produces its file or reuses one newer than its inputs, and finish_job
 * records the outcome and calls start_next_clip_render again, so the chain feeds itself until
 * nothing is pending. A start during an active render does nothing, as the queue then gives out no
 * job. Two further functions put old states right: one requeues certain failed clips, the other
 * turns back tasks left in "rendering".
 */
#include "clip_render/render_worker.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "caption_style.h"
#include "clip_render/renderer_runtime.h"
#include "logger.h"
#include "project_files/clip_video_spec.h"
#include "shell_helpers.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;

// A time that cannot be read becomes an empty value instead of an exception; callers treat it as
// unknown.
std::optional<fs::file_time_type> modified(const fs::path& path) {
  std::error_code ec;
  auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

Runtime& runtime_of(const RenderContext& context) {
  return context.runtime != nullptr ? *context.runtime : Runtime::global();
}

// Records the outcome, tells the web UI, takes the next job.
void finish_job(const RenderContext& context, const ClipRenderJob& job, const Result<std::string>& outcome) {
  // The outcome must be recorded before the next job is taken: this call frees the active slot,
  // and with the slot still held start_next_clip_render would get nothing and the chain would
  // stop.
  const ClipRenderState state =
      outcome ? context.queue->set_clip_render_state(job.local_id, job.clip_id, "ready", 1.0, *outcome, std::nullopt)
              : context.queue->set_clip_render_state(job.local_id, job.clip_id, "failed", 0.0, std::nullopt,
                                                     outcome.error());
  emit_render_state(context.events, state);
  start_next_clip_render(context);
}

}  // namespace

// Maps the renderer's fraction onto 0.08 to 0.99 in whole hundredths, leaving 1.0 to the finished
// state. A fraction of 0.5 gives 0.535 and is cut to 0.53, and 0.505 gives 0.53 too, so the queue
// ignores the second report. The 1e-9 keeps a product such as 28.999999999999996 from dropping to
// 28.
double rendering_progress(double fraction) {
  constexpr double kFirst = 0.08;
  constexpr double kLast = 0.99;
  const double value = kFirst + (kLast - kFirst) * std::clamp(fraction, 0.0, 1.0);
  return std::clamp(std::floor(value * 100.0 + 1e-9) / 100.0, kFirst, kLast);
}

std::string StyleChooser::choose_caption_style_preset(const std::vector<nlohmann::json>& clips) {
  return std::string(captions::choose_caption_style_preset(clips));
}

// Exceptions end here because finish_job emits before it starts the next job; one passing through
// would break the chain.
void emit_render_state(app::EventSink* events, const ClipRenderState& state) {
  if (events == nullptr) return;
  try {
    events->emit(kRenderStateEvent, app::JsonText{render_state_json(state)});
  } catch (...) {
    // The web UI misses one update; the next listing carries the state.
  }
}

void start_next_clip_render(const RenderContext& context) {
  auto taken = context.queue->take_next_clip_render();
  if (!taken) return;
  emit_render_state(context.events, taken->state);
  // Counted before the job is handed over, so idle() cannot report true while the job waits for a
  // thread.
  context.queue->running_jobs().fetch_add(1);
  // Detached: nobody waits for the handle; the job records its own outcome.
  (void)runtime_of(context).spawn_blocking([context, job = taken->job]() {
    Result<std::string> outcome = fail(std::string());
    try {
      outcome = render_clip_master(context, job);
    } catch (...) {
      outcome = fail("Clip render worker failed: " + describe_exception(std::current_exception()));
    }
    try {
      // Nothing is recorded for a stopped renderer: the clip keeps its "rendering" state in the
      // file, which ClipRenderQueue::load turns back into a queued job, and no further job is
      // started.
      if (!outcome && outcome.error() == kRenderersStopped) {
        write_log(log_level::info, log_target::clip_render,
                  "render left for the next start local_id=" + job.local_id + " clip_id=" + job.clip_id);
      } else {
        finish_job(context, job, outcome);
      }
    } catch (...) {
      context.queue->running_jobs().fetch_sub(1);
      throw;
    }
    context.queue->running_jobs().fetch_sub(1);
  });
}

// Equal times count as fresh, since a master may be written within the same clock tick as its
// spec. If any of the three times is unreadable, the answer is false and the clip is rendered
// again.
bool is_rendered_master_fresh(const fs::path& spec, const fs::path& source, const fs::path& master) {
  std::error_code ec;
  if (!fs::is_regular_file(master, ec)) return false;
  const auto master_time = modified(master);
  const auto spec_time = modified(spec);
  const auto source_time = modified(source);
  if (!master_time || !spec_time || !source_time) return false;
  return *master_time >= *spec_time && *master_time >= *source_time;
}

Result<std::string> render_clip_master(const RenderContext& context, const ClipRenderJob& job) {
  const std::optional<ClipTask> task = context.store->find_task(job.local_id);
  if (!task) return fail("Task not found");
  const fs::path source(task->sourceVideoPath);
  std::error_code ec;
  if (task->sourceVideoPath.empty() || !fs::is_regular_file(source, ec)) {
    return fail("Original video not found; cannot render clip");
  }
  fs::path spec;
  if (auto own = project_files::choose_video_spec_file(job.local_id, job.clip_id)) {
    spec = *own;
  } else {
    StyleChooser chooser;
    QV_TRY_ASSIGN(spec, project_files::load_clip_video_spec(*task, job.local_id, job.clip_id, chooser));
  }
  QV_TRY_ASSIGN(const fs::path master, app::rendered_master_path(job.local_id, job.clip_id));
  if (is_rendered_master_fresh(spec, source, master)) return app::path_to_record_text(master);
  QV_TRY(app::create_app_folder(master.parent_path()));
  // Captures context and job by reference, so a renderer must not call it after render_clip_master
  // has returned.
  const RenderProgressFn on_progress = [&context, &job](double fraction) {
    try {
      auto state = context.queue->set_active_render_progress(job.local_id, job.clip_id, rendering_progress(fraction));
      if (state) emit_render_state(context.events, *state);
    } catch (...) {
      // A poisoned queue fails the job's own record of the outcome.
    }
  };
  QV_TRY(replace_rendered_master(master, [&]() -> Result<void> {
    if (context.renderer) return context.renderer(spec, source, master, on_progress);
    return run_local_renderer_reporting(spec, source, master, on_progress);
  }));
  return app::path_to_record_text(master);
}

Result<void> replace_rendered_master(const fs::path& master, const std::function<Result<void>()>& render) {
  std::error_code ec;
  const auto old_status = fs::symlink_status(master, ec);
  const bool had_old = fs::exists(old_status);
  // Anything but a regular file is cleared away first. The status was taken without following
  // links, so for a link the link itself is removed and its target stays.
  if (had_old && !fs::is_regular_file(old_status)) {
    if (!fs::remove(master, ec)) {
      return fail("Failed to remove the old rendered master " + master.string() + ": " + app::io_error_text(ec));
    }
  }
  // Time and size together: a new file written within the clock's tick of
  // the old one still differs in size.
  const auto stamp = [&] { return std::pair(modified(master), fs::file_size(master, ec)); };
  const auto before = had_old ? std::optional(stamp()) : std::nullopt;
  QV_TRY(render());
  // A render that reports success but leaves time and size as they were has not written the file;
  // the old master is removed so that it cannot pass for the new one. After a failed render the
  // line above has already returned, and the old file stays.
  if (before && before->first && stamp() == *before) (void)fs::remove(master, ec);
  return {};
}

void retry_legacy_clip_render_failures(const RenderContext& context) {
  for (const ClipRenderState& state : context.queue->get_all_clip_render_states()) {
    if (state.status != "failed" || !state.error) continue;
    if (state.error->find("/video-specs/") == std::string::npos &&
        state.error->find("waiting for access token") == std::string::npos) {
      continue;
    }
    const std::optional<ClipTask> task = context.store->find_task(state.local_id);
    // Requeued only if the task still exists and its spec can be read locally; otherwise the clip
    // keeps its failure.
    if (!task || !project_files::read_task_video_spec(*task, state.local_id)) continue;
    write_log(log_level::info, log_target::clip_render,
              "retrying legacy remote-spec failure from local artifacts local_id=" + state.local_id +
                  " clip_id=" + state.clip_id);
    (void)context.queue->enqueue_clip_render(state.local_id, state.clip_id, state.output_path.value_or(""));
  }
  // Called even when nothing was requeued, so jobs that load put back into the pending list get
  // started too.
  start_next_clip_render(context);
}

// Changes every task in "rendering", so it must not run while a render_video_spec call is under
// way. The file is saved only if a task changed; a failed save is returned although the tasks in
// memory are already turned back.
Result<std::size_t> restore_interrupted_video_renders(app::TaskStore& store) {
  std::size_t turned_back = 0;
  QV_TRY(store.update_data([&](StoreData& data) {
    for (ClipTask& task : data.tasks) {
      if (task.status != "rendering") continue;
      task.status = "completed";
      task.progress = 1.0;
      task.message = std::string(kRenderInterrupted);
      task.updatedAt = app::unix_time_seconds_string();
      ++turned_back;
    }
  }));
  if (turned_back > 0) QV_TRY(store.save_state_file());
  return turned_back;
}

}  // namespace qv::render
