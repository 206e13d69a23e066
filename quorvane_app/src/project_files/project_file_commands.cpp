// Handlers of the project-file commands; the bodies are in project_files.
#include "project_files/project_file_commands.h"

#include <string>

#include "commands/call_context.h"
#include "project_files/artifacts.h"
#include "project_files/core_thumbnails.h"
#include "project_files/playback_path.h"
#include "project_files/project_cover.h"
#include "task_store/task_store.h"

namespace qv::app {
namespace {

Answer handle_load_task_artifacts(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(const LocalIdArgs args, c.arguments<LocalIdArgs>());
  Result<std::string> text = c.run_blocking([&]() -> Result<std::string> {
    QV_TRY_ASSIGN(auto bundle, project_files::load_task_artifacts(*store, args.localId));
    return project_files::artifact_bundle_to_json(bundle);
  });
  if (!text) return fail(text.error());
  return JsonText{std::move(*text)};
}

Answer handle_get_project_library_stats(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  auto items = c.run_blocking([&] { return project_files::get_project_library_stats(*store); });
  if (!items) return fail(items.error());
  return JsonText{json::to_compact(*items)};
}

// The body runs its own blocking job; this worker only waits for it.
Answer handle_ensure_project_cover_thumbnails(CallContext& c) {
  QV_TRY_ASSIGN(AppHandle * app, c.app());
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(const LocalIdArgs args, c.arguments<LocalIdArgs>());
  project_files::CoreThumbnailExtractor extractor;
  auto cover = project_files::ensure_project_cover_thumbnails(
      *store, project_files::CoverServices{app->asset_scope(), extractor}, args.localId);
  if (!cover) return fail(cover.error());
  return JsonText{json::to_compact(*cover)};
}

// Registers the task's source video with the playback server; the URL is the
// answer and is never logged.
Answer handle_resolve_playback_video_path(CallContext& c) {
  QV_TRY_ASSIGN(AppHandle * app, c.app());
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(auto playback, c.state<project_files::PlaybackRegistry>());
  QV_TRY_ASSIGN(const LocalIdArgs args, c.arguments<LocalIdArgs>());
  auto url = project_files::resolve_playback_video_path(app->asset_scope(), *store, *playback, args.localId);
  if (!url) return fail(url.error());
  return JsonText{json::to_compact(*url)};
}

}  // namespace

void register_project_file_commands(HandlerTable& table) {
  table.add("resolve_playback_video_path", handle_resolve_playback_video_path);
  table.add("load_task_artifacts", handle_load_task_artifacts);
  table.add("get_project_library_stats", handle_get_project_library_stats);
  table.add("ensure_project_cover_thumbnails", handle_ensure_project_cover_thumbnails);
}

}  // namespace qv::app
