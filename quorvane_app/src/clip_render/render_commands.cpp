/*
 * Carries out the commands that render clips and load or save their edit projects, and binds each
 * command name to its handler. Queued clip renders have their ids checked first; a master that is
 * still fresh is marked ready, the others join the shared queue, and then the next render is
 * started. A render into a chosen folder instead blocks its thread: it reserves the output name,
 * records the task as rendering, runs the renderer and records the outcome. Saving a clip's
 * project also marks its queued state stale, which ties the editor to the queue. The task store
 * and the queue are the state these commands share.
 */
#include "clip_render/render_commands.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "clip_render/output_names.h"
#include "clip_render/renderer_runtime.h"
#include "commands/command_rows.h"
#include "logger.h"
#include "project_files/clip_video_spec.h"
#include "project_files/core_thumbnails.h"
#include "project_files/edit_project.h"
#include "project_files/task_thumbnails.h"
#include "quorvane/platform/files.h"
#include "quorvane/text.h"
#include "sample_project.h"
#include "shell_helpers.h"
#include "task_store/app_folders.h"
#include "task_store/record_text.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;
using app::CallContext;
using app::JsonText;

constexpr json::FieldSpec kEnqueueFields[] = {
    json::field<&EnqueueClipRendersRequest::localId>("localId", json::Presence::required),
    json::field<&EnqueueClipRendersRequest::clipIds>("clipIds", json::Presence::required),
    json::field<&EnqueueClipRendersRequest::force>("force", json::Presence::defaulted)};
constexpr json::FieldSpec kRenderFields[] = {
    json::field<&RenderVideoSpecRequest::localId>("localId", json::Presence::required),
    json::field<&RenderVideoSpecRequest::clipId>("clipId", json::Presence::optional),
    json::field<&RenderVideoSpecRequest::outputDir>("outputDir", json::Presence::required)};

// The save request of the clip editor: the project is kept as the JSON value it is.
struct SaveEditProjectRequest {
  std::string localId;
  std::optional<std::string> clipId;
  json::Value project;
};
constexpr json::FieldSpec kSaveFields[] = {
    json::field<&SaveEditProjectRequest::localId>("localId", json::Presence::required),
    json::field<&SaveEditProjectRequest::clipId>("clipId", json::Presence::optional),
    json::field<&SaveEditProjectRequest::project>("project", json::Presence::required)};
// The std::type_identity argument carries only a type, by which overload resolution picks the
// right spec. The object is static because a reference to it is returned.
const json::RecordSpec& record_spec(std::type_identity<SaveEditProjectRequest>) {
  static constexpr json::RecordSpec spec{"SaveEditProjectRequest", kSaveFields};
  return spec;
}

// The arguments of load_edit_project; the sign-in is read for its checks
// only, as loading needs none.
struct LoadEditProjectArgs {
  std::string localId;
  std::optional<std::string> clipId;
  std::optional<AuthContext> authContext;
};
constexpr json::FieldSpec kLoadEditProjectArgsFields[] = {
    json::field<&LoadEditProjectArgs::localId>("localId", json::Presence::required),
    json::field<&LoadEditProjectArgs::clipId>("clipId", json::Presence::optional_may_be_left_out),
    json::field<&LoadEditProjectArgs::authContext>("authContext", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<LoadEditProjectArgs>) {
  static constexpr json::RecordSpec spec{"LoadEditProjectArgs", kLoadEditProjectArgsFields};
  return spec;
}

// The error_code overload makes a failed lookup answer false instead of throwing.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Creates `path` only when nothing has that name, so two renders into one
// folder never pick the same file.
bool claim_file(const fs::path& path) {
  // Two things must hold: the call succeeded, and it reports that the file was created. A taken
  // name and a file-system error both come out as not claimed.
  const auto created = platform::create_file_exclusive(path);
  return created && *created;
}

// The pointer leads into data.tasks, so use it only inside the update that handed over the data.
// Each update below searches again instead of keeping a pointer from the one before.
ClipTask* find_in(StoreData& data, std::string_view local_id) {
  for (ClipTask& task : data.tasks) {
    if (task.localId == local_id) return &task;
  }
  return nullptr;
}

// What the task showed before a render began; a successful render puts these values back, since
// rendering a file does not change how far the task itself has come.
struct Earlier {
  std::string status;
  double progress = 0.0;
  std::optional<std::string> error;
};

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<EnqueueClipRendersRequest>) {
  static constexpr json::RecordSpec spec{"EnqueueClipRendersRequest", kEnqueueFields};
  return spec;
}
const json::RecordSpec& record_spec(std::type_identity<RenderVideoSpecRequest>) {
  static constexpr json::RecordSpec spec{"RenderVideoSpecRequest", kRenderFields};
  return spec;
}

// Queues the requested clips and answers with the render states of the task. The task and its
// source video are checked before any id, and the queue is touched only after every id has passed.
Result<std::vector<ClipRenderState>> enqueue_clip_renders(const RenderContext& context,
                                                          const EnqueueClipRendersRequest& request) {
  const std::string local_id(trim_unicode_white_space(request.localId));
  const std::optional<ClipTask> task = context.store->find_task(local_id);
  if (!task) return fail("Task not found");
  const fs::path source(task->sourceVideoPath);
  if (task->sourceVideoPath.empty() || !is_regular(source)) {
    return fail("Original video not found; cannot render clips");
  }
  // All ids first: a refused id changes nothing, and valid ids are never
  // left queued without a worker.
  std::vector<std::string> clip_ids;
  for (const std::string& raw : request.clipIds) {
    QV_TRY_ASSIGN(std::optional<std::string> id, app::validate_clip_id(raw));
    // An id that validates to no value is skipped without an error; an invalid one ends the whole
    // request.
    if (id) clip_ids.push_back(std::move(*id));
  }
  for (const std::string& clip_id : clip_ids) {
    QV_TRY_ASSIGN(const fs::path master, app::rendered_master_path(local_id, clip_id));
    const std::string master_text = app::path_to_record_text(master);
    // Force leaves out the freshness check, so even an up-to-date master is queued again. Without
    // force, a clip whose spec file cannot be chosen is not skipped either: it goes to the queue
    // like a stale one.
    if (!request.force) {
      if (auto spec = project_files::choose_video_spec_file(local_id, clip_id);
          spec && is_rendered_master_fresh(*spec, source, master)) {
        auto marked = context.queue->mark_clip_render_ready(local_id, clip_id, master_text);
        // An event goes out only if the mark changed something, so repeated requests for a fresh
        // clip do not repeat it.
        if (marked.changed) emit_render_state(context.events, marked.state);
        continue;
      }
    }
    emit_render_state(context.events, context.queue->enqueue_clip_render(local_id, clip_id, master_text));
  }
  // Called once after the loop, even when every clip was fresh. The answer is then read from the
  // queue by task, not by the ids in the request.
  start_next_clip_render(context);
  return context.queue->get_clip_render_states(local_id);
}

// Renders one video into the user's folder and returns its path. Every check, including the choice
// of the spec, comes before the first change, so a refused request leaves neither a file nor an
// altered task. Once the output name is claimed, a failure before or during the render has to call
// release.
Result<std::string> render_video_spec(app::TaskStore& store, const RenderVideoSpecRequest& request) {
  const std::string local_id(trim_unicode_white_space(request.localId));
  const std::optional<ClipTask> task = store.find_task(local_id);
  if (!task) return fail("Task not found");
  const fs::path source(task->sourceVideoPath);
  if (task->sourceVideoPath.empty() || !is_regular(source)) {
    return fail("Original video not found; cannot render locally");
  }
  std::error_code ec;
  const fs::path output_dir(request.outputDir);
  if (request.outputDir.empty() || !fs::is_directory(output_dir, ec)) return fail("Invalid export directory");
  QV_TRY_ASSIGN(const std::optional<std::string> clip_id,
                app::validate_clip_id(request.clipId ? std::optional<std::string_view>(*request.clipId)
                                                     : std::nullopt));
  // With a clip id the clip's own spec is rendered; without one, the spec of the task as a whole.
  QV_TRY_ASSIGN(const fs::path spec, clip_id ? project_files::choose_video_spec_file(local_id, *clip_id)
                                             : project_files::read_task_video_spec(*task, local_id));

  fs::path output = unique_final_video_path(output_dir, source);
  // Finding a free name and creating the file are separate steps, so another render can take the
  // name in between. A failed claim therefore searches again: if "a_quorvane_final.mp4" has just
  // been taken, the next proposal is "a_quorvane_final_002.mp4".
  for (int attempt = 0; attempt < 50 && !claim_file(output); ++attempt) {
    output = unique_final_video_path(output_dir, source);
  }
  // Gives the reserved name back by deleting the placeholder, but only while it is an empty
  // regular file. A file with content stays, and so does a link, because the link itself is
  // examined. If the size cannot be read, file_size yields its largest value, not 0, and nothing
  // is removed.
  const auto release = [&] {
    std::error_code rm;
    if (fs::is_regular_file(fs::symlink_status(output, rm)) && fs::file_size(output, rm) == 0) fs::remove(output, rm);
  };

  // Stays empty if the task has left the store since the first lookup; the state is then not saved
  // here, but the render still runs.
  std::optional<Earlier> earlier;
  auto marked = store.update_data([&](StoreData& data) {
    ClipTask* t = find_in(data, local_id);
    if (t == nullptr) return;
    // A second render of the same task finds "rendering": the task was done.
    earlier = t->status == "rendering" ? Earlier{"completed", 1.0, t->error}
                                       : Earlier{t->status, t->progress, t->error};
    t->status = "rendering";
    t->progress = 0.92;
    t->message = "Local render in progress";
    t->error.reset();
    t->updatedAt = app::unix_time_seconds_string();
  });
  if (!marked) {
    release();
    return fail(marked.error());
  }
  if (earlier) {
    // Saved before the renderer starts, because a quit in the middle of the render relies on
    // "rendering" already being in state.json.
    if (auto saved = store.save_state_file(); !saved) {
      release();
      return fail(saved.error());
    }
  }

  Result<void> rendered = run_local_renderer(spec, source, output);
  // Comes before the test for a stop, so a render ended by the quit gives its placeholder back as
  // well.
  if (!rendered) release();
  // Ended by the quit: state.json keeps "rendering", which the next start
  // turns back with its interruption message.
  if (!rendered && rendered.error() == kRenderersStopped) return fail(rendered.error());
  auto recorded = store.update_data([&](StoreData& data) {
    ClipTask* t = find_in(data, local_id);
    if (t == nullptr) return;
    // The default applies when the task was absent at the first update but is present now.
    const Earlier before = earlier.value_or(Earlier{"completed", 1.0, std::nullopt});
    if (rendered) {
      // Success restores the earlier status, progress and error, and changes only the message, the
      // paths and the time.
      t->status = before.status;
      t->progress = before.progress;
      t->message = "Local render complete";
      t->finalVideoPath = app::path_to_record_text(output);
      // Only a render of the whole task records its spec; a clip's spec must not take the place of
      // the task's.
      if (!clip_id) t->videoSpecPath = app::path_to_record_text(spec);
      t->error = before.error;
    } else {
      // The analysis stays done; the progress stays where the render left it.
      t->status = "completed";
      t->message = "Local render failed";
      t->error = rendered.error();
    }
    t->updatedAt = app::unix_time_seconds_string();
  });
  // The file is written only if the update in memory succeeded. A failure of either step is
  // returned ahead of the render's own error, and also after a good render, in which case the
  // finished video stays in the folder.
  if (recorded) recorded = store.save_state_file();
  if (!recorded) return fail(recorded.error());
  if (!rendered) return fail(rendered.error());
  return app::path_to_record_text(output);
}

// ---- handlers ----------------------------------------------------------------

namespace {

app::Answer handle_enqueue_clip_renders(CallContext&, app::AppHandle* handle, std::shared_ptr<app::TaskStore> store,
                                        std::shared_ptr<ClipRenderQueue> queue,
                                        app::Under<"request", EnqueueClipRendersRequest> request) {
  // The event sender is borrowed from the handle, so the context must not outlive it; the store
  // and queue pointers are moved in and shared.
  const RenderContext context{.events = &handle->events(), .store = std::move(store), .queue = std::move(queue)};
  QV_TRY_ASSIGN(auto states, enqueue_clip_renders(context, request));
  return JsonText{render_states_json(states)};
}

app::Answer handle_get_clip_render_states(CallContext&, std::shared_ptr<ClipRenderQueue> queue,
                                          const app::LocalIdArgs& args) {
  return JsonText{render_states_json(queue->get_clip_render_states(args.localId))};
}

app::Answer handle_get_all_clip_render_states(CallContext&, std::shared_ptr<ClipRenderQueue> queue) {
  return JsonText{render_states_json(queue->get_all_clip_render_states())};
}

app::Answer handle_render_video_spec(CallContext& c, app::AppHandle*, std::shared_ptr<app::TaskStore> store,
                                     app::Under<"request", RenderVideoSpecRequest> request) {
  // The store pointer and the request are captured by value, so the work on the blocking thread
  // holds its own copies.
  QV_TRY_ASSIGN(std::string path, c.run_blocking([store, request] { return render_video_spec(*store, request); }));
  return app::json_answer(nlohmann::json(path));
}

app::Answer handle_save_edit_project(CallContext& c, app::AppHandle* handle, std::shared_ptr<app::TaskStore> store,
                                     std::shared_ptr<ClipRenderQueue> queue,
                                     app::Under<"request", SaveEditProjectRequest> request) {
  // The queue gets the trimmed id, the same form under which enqueue_clip_renders files its clips.
  // With the raw id, a request with stray spaces would miss the clip's state.
  const std::string local_id(trim_unicode_white_space(request.localId));
  QV_TRY_ASSIGN(project_files::SavedEditProject saved, c.run_blocking([&] {
    return project_files::save_edit_project(
        *store, request.localId,
        request.clipId ? std::optional<std::string_view>(*request.clipId) : std::nullopt, request.project);
  }));
  // Reached only after a successful save, so a failed one leaves the render state alone. A project
  // saved without a clip id has no clip render to mark, and the event is sent only when the queue
  // hands back a state.
  if (saved.clip_id) {
    if (auto stale = queue->mark_clip_render_stale(local_id, *saved.clip_id)) {
      emit_render_state(&handle->events(), *stale);
    }
  }
  return app::json_answer(nlohmann::json(saved.edit_project_path));
}

app::Answer handle_load_edit_project(CallContext& c, app::AppHandle* handle, std::shared_ptr<app::TaskStore> store,
                                     std::shared_ptr<project_files::PlaybackRegistry> playback,
                                     const LoadEditProjectArgs& args) {
  QV_TRY_ASSIGN(project_files::EditProjectBundle bundle, c.run_blocking([&] {
    // The chooser lives on the blocking thread for this one load, and the services passed along
    // last no longer than the call.
    StyleChooser chooser;
    return project_files::load_edit_project(
        *store, project_files::EditProjectServices{handle->asset_scope(), *playback, chooser}, args.localId,
        args.clipId ? std::optional<std::string_view>(*args.clipId) : std::nullopt);
  }));
  return JsonText{json::to_compact(bundle)};
}

app::Answer handle_ensure_task_thumbnails(CallContext&, app::AppHandle* handle, std::shared_ptr<app::TaskStore> store,
                                          std::shared_ptr<ClipRenderQueue> queue,
                                          app::Under<"request", project_files::EnsureTaskThumbnailsRequest> request) {
  // A local extractor and temporary services are enough, because both are needed only while
  // ensure_task_thumbnails runs.
  project_files::CoreThumbnailExtractor extractor;
  QV_TRY_ASSIGN(auto results, project_files::ensure_task_thumbnails(
                                  *store, project_files::ThumbnailServices{handle->asset_scope(), *queue, extractor},
                                  request));
  return JsonText{json::to_compact(results)};
}

app::Answer handle_install_sample_project(CallContext& c, app::AppHandle*, std::shared_ptr<app::TaskStore> store,
                                          std::shared_ptr<ClipRenderQueue> queue) {
  // Looked up first, so a missing fixture ends the command before anything is logged or installed.
  QV_TRY_ASSIGN(const fs::path fixture, app::sample_fixture_dir());
  write_log(log_level::info, log_target::sample_project, "installation requested fixture=" + fixture.string());
  QV_TRY_ASSIGN(ClipTask task,
                c.run_blocking([&] { return app::install_sample_project(fixture, *store, *queue); }));
  return JsonText{json::to_compact(task)};
}

}  // namespace

// The returned span points into the table, which is static for that reason.
std::span<const app::CommandRow> render_commands() {
  using app::async_command;
  using app::sync_command;
  // Each row states the answer's type apart from the handler that builds the JSON, so a change to
  // what a handler returns needs the same change here. For example, render_video_spec answers a
  // path and is listed with std::string.
  static const app::CommandRow rows[] = {
      sync_command<handle_enqueue_clip_renders>("enqueue_clip_renders", app::answers_list_of<ClipRenderState>()),
      sync_command<handle_get_clip_render_states>("get_clip_render_states",
                                                  app::answers_list_of<ClipRenderState>()),
      sync_command<handle_get_all_clip_render_states>("get_all_clip_render_states",
                                                      app::answers_list_of<ClipRenderState>()),
      async_command<handle_render_video_spec>("render_video_spec", "Local render task error: ",
                                              app::answers_value<std::string>()),
      async_command<handle_load_edit_project>("load_edit_project", "Load edit project failed: ",
                                              app::answers<project_files::EditProjectBundle>()),
      async_command<handle_save_edit_project>("save_edit_project", "Save edit project failed: ",
                                              app::answers_value<std::string>()),
      async_command<handle_ensure_task_thumbnails>("ensure_task_thumbnails", "Thumbnail worker failed: ",
                                                   app::answers_list_of<project_files::ThumbnailResult>()),
      async_command<handle_install_sample_project>("install_sample_project",
                                                   "Sample Project installation task failed: ",
                                                   app::answers<ClipTask>()),
  };
  return rows;
}

}  // namespace qv::render
