#include "publishing_store/publishing_store_handlers.h"

#include "clip_render/renderer_runtime.h"
#include "commands/call_context.h"
#include "publishing_store/publishing_commands.h"
#include "publishing_store/publishing_drafts.h"
#include "quorvane/platform/desktop_open.h"
#include "task_store/app_data.h"

namespace qv::app {
namespace {

using namespace publishing_store;

template <typename T>
Answer compact(const T& value) {
  return JsonText{json::to_compact(value)};
}

template <typename T>
Answer compact(const Result<T>& value) {
  if (!value) return fail(value.error());
  return compact(*value);
}

struct AddPublishingTasksArgs {
  std::vector<std::string> paths;
  std::string platform;
};
constexpr json::FieldSpec kAddPublishingTasksArgsFields[] = {
    json::field<&AddPublishingTasksArgs::paths>("paths", json::Presence::required),
    json::field<&AddPublishingTasksArgs::platform>("platform", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<AddPublishingTasksArgs>) {
  static constexpr json::RecordSpec spec{"AddPublishingTasksArgs", kAddPublishingTasksArgsFields};
  return spec;
}

struct LocalPublishIdArgs {
  std::string localPublishId;
};
constexpr json::FieldSpec kLocalPublishIdArgsFields[] = {
    json::field<&LocalPublishIdArgs::localPublishId>("localPublishId", json::Presence::required)};
const json::RecordSpec& record_spec(std::type_identity<LocalPublishIdArgs>) {
  static constexpr json::RecordSpec spec{"LocalPublishIdArgs", kLocalPublishIdArgsFields};
  return spec;
}

Answer handle_load_state(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  return compact(load_publishing_state(*store));
}

Answer handle_save_settings(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto settings, c.arguments<PublishingSettings>());
  return compact(save_publishing_settings(*store, std::move(settings)));
}

Answer handle_add_tasks(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(const AddPublishingTasksArgs args, c.arguments<AddPublishingTasksArgs>());
  if (args.platform != "youtube") return fail(std::string(kOnlyYoutube));
  return compact(c.run_blocking([&] {
    const std::filesystem::path& ffmpeg = render::locate_ffmpeg();
    DraftOptions options{.platform = args.platform,
                         .ffmpeg = ffmpeg.empty() ? std::nullopt : std::optional(ffmpeg)};
    return add_publishing_tasks(*store, args.paths, options);
  }));
}

Answer handle_update_task(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto task, c.arguments<PublishingTask>());
  return compact(update_publishing_task(*store, std::move(task)));
}

Answer handle_delete_task(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(const LocalPublishIdArgs args, c.arguments<LocalPublishIdArgs>());
  return compact(delete_unpublished_publishing_task(*store, args.localPublishId));
}

Answer handle_mark_interrupted(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  return compact(mark_interrupted_publishing_tasks(*store, unix_time_seconds_string()));
}

Answer handle_open_video(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(const LocalPublishIdArgs args, c.arguments<LocalPublishIdArgs>());
  return null_answer_of(open_publishing_video(*store, args.localPublishId, &platform::open_file_with_desktop));
}

Answer handle_list_channels(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  return compact(list_youtube_channels(*store));
}

}  // namespace

void register_publishing_store_commands(HandlerTable& table) {
  table.add("load_publishing_state", handle_load_state);
  table.add("save_publishing_settings", handle_save_settings);
  table.add("add_publishing_tasks", handle_add_tasks);
  table.add("update_publishing_task", handle_update_task);
  table.add("delete_unpublished_publishing_task", handle_delete_task);
  table.add("mark_interrupted_publishing_tasks", handle_mark_interrupted);
  table.add("open_publishing_video", handle_open_video);
  table.add("list_youtube_channels", handle_list_channels);
}

}  // namespace qv::app
