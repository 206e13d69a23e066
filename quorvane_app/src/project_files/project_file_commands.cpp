// Handlers of the project-file commands; the bodies are in project_files.
#include "project_files/project_file_commands.h"

#include <optional>
#include <string>

#include "commands/command_rows.h"
#include "project_files/artifacts.h"
#include "project_files/core_thumbnails.h"
#include "project_files/playback_path.h"
#include "project_files/project_cover.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

// Looks up the bundle in a blocking job and turns it into compact JSON. The job borrows the store
// and the arguments by reference, so it must be over before this frame ends; the wait for its
// result ensures that. The shared pointer taken by value keeps the store alive meanwhile.
Answer handle_load_task_artifacts(CallContext& c, std::shared_ptr<TaskStore> store, const LocalIdArgs& args) {
  Result<project_files::ArtifactBundle> bundle =
      c.run_blocking([&] { return project_files::load_task_artifacts(*store, args.localId); });
  if (!bundle) return fail(bundle.error());
  return JsonText{json::to_compact(*bundle)};
}

Answer handle_get_project_library_stats(CallContext& c, std::shared_ptr<TaskStore> store) {
  auto items = c.run_blocking([&] { return project_files::get_project_library_stats(*store); });
  // The statistics body returns a plain list with no error of its own, so a failure here comes
  // from running the job.
  if (!items) return fail(items.error());
  return JsonText{json::to_compact(*items)};
}

// The body runs its own blocking job; this worker only waits for it.
Answer handle_ensure_project_cover_thumbnails(CallContext&, AppHandle* app, std::shared_ptr<TaskStore> store,
                                              const LocalIdArgs& args) {
  // CoverServices holds the extractor by reference, so this local must outlive the call below.
  project_files::CoreThumbnailExtractor extractor;
  auto cover = project_files::ensure_project_cover_thumbnails(
      *store, project_files::CoverServices{app->asset_scope(), extractor}, args.localId);
  // An error here fails the whole command. A frame's own failure travels inside its
  // ThumbnailResult, so a successful answer can still hold frames with an error text instead of a
  // path.
  if (!cover) return fail(cover.error());
  return JsonText{json::to_compact(*cover)};
}

// Registers the task's source video with the playback server; the URL is the
// answer and is never logged.
Answer handle_resolve_playback_video_path(CallContext&, AppHandle* app, std::shared_ptr<TaskStore> store,
                                          std::shared_ptr<project_files::PlaybackRegistry> playback,
                                          const LocalIdArgs& args) {
  auto url = project_files::resolve_playback_video_path(app->asset_scope(), *store, *playback, args.localId);
  if (!url) return fail(url.error());
  return JsonText{json::to_compact(*url)};
}

}  // namespace

// The table is a function-local static: it is built once, on the first call, even when threads
// race for it, and the returned span stays valid afterwards. The answer type given in a row has to
// match what its handler serializes, because the handlers return finished JSON text.
std::span<const CommandRow> project_file_commands() {
  static const CommandRow rows[] = {
      sync_command<handle_resolve_playback_video_path>("resolve_playback_video_path", answers_value<std::string>()),
      async_command<handle_load_task_artifacts>("load_task_artifacts", "Load task artifacts failed: ",
                                                answers<project_files::ArtifactBundle>()),
      async_command<handle_get_project_library_stats>("get_project_library_stats",
                                                      "Load project library stats failed: ",
                                                      answers_list_of<project_files::ProjectLibraryStatsItem>()),
      async_command<handle_ensure_project_cover_thumbnails>("ensure_project_cover_thumbnails",
                                                            "Thumbnail worker failed: ",
                                                            answers_list_of<project_files::ThumbnailResult>()),
      // The server's artifacts: admitted, answered "not found" in this build.
      declared_command("load_server_artifacts"),
      declared_command("refresh_server_artifacts"),
  };
  return rows;
}

}  // namespace qv::app
