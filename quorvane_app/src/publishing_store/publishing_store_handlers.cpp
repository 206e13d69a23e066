/*
 * Connects publishing requests to the store functions that carry them out. The table at the end
 * pairs a command name with a handler, which receives the shared store and its parsed arguments,
 * calls one store function and hands the outcome to compact, where a value becomes JSON text and
 * an error becomes a failed answer. Opening a video differs in that it answers null. Adding tasks
 * is the one handler that does its work inside run_blocking.
 */
#include "publishing_store/publishing_store_handlers.h"

#include "clip_render/renderer_runtime.h"
#include "commands/command_rows.h"
#include "publishing_store/publishing_commands.h"
#include "publishing_store/publishing_drafts.h"
#include "quorvane/platform/desktop_open.h"
#include "task_store/record_text.h"

namespace qv::app {
namespace {

using namespace publishing_store;

template <typename T>
Answer compact(const T& value) {
  return JsonText{json::to_compact(value)};
}

// For a Result argument this overload is the more specialized one, so it wins over the plain
// template. It unwraps the value and passes it on to that template; an error never reaches the
// JSON writer.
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
// The std::type_identity tag selects the spec by type alone, without an args object. The spec is
// static, so the returned reference stays valid after the call.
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

Answer handle_load_state(CallContext&, std::shared_ptr<PublishingStore> store) {
  return compact(load_publishing_state(*store));
}

Answer handle_save_settings(CallContext&, std::shared_ptr<PublishingStore> store,
                            Under<"settings", PublishingSettings> settings) {
  return compact(save_publishing_settings(*store, std::move(settings)));
}

// The platform test is an exact, case-sensitive match made before any blocking work starts:
// "youtube" passes, while "YouTube" or an empty string fails at once.
Answer handle_add_tasks(CallContext& c, std::shared_ptr<PublishingStore> store, const AddPublishingTasksArgs& args) {
  if (args.platform != "youtube") return fail(std::string(kOnlyYoutube));
  // The lambda captures store, args and options by reference, which works because its result is
  // needed here, before the handler returns and those objects go away.
  return compact(c.run_blocking([&] {
    const std::filesystem::path& ffmpeg = render::locate_ffmpeg();
    // An empty ffmpeg path is turned into std::nullopt, so the draft code sees a missing tool as
    // an absent value and not as an empty path.
    DraftOptions options{.platform = args.platform,
                         .ffmpeg = ffmpeg.empty() ? std::nullopt : std::optional(ffmpeg)};
    return add_publishing_tasks(*store, args.paths, options);
  }));
}

Answer handle_update_task(CallContext&, std::shared_ptr<PublishingStore> store, Under<"task", PublishingTask> task) {
  return compact(update_publishing_task(*store, std::move(task)));
}

Answer handle_delete_task(CallContext&, std::shared_ptr<PublishingStore> store, const LocalPublishIdArgs& args) {
  return compact(delete_unpublished_publishing_task(*store, args.localPublishId));
}

Answer handle_mark_interrupted(CallContext&, std::shared_ptr<PublishingStore> store) {
  // The time is read here and passed in as text, so one call uses a single timestamp.
  return compact(mark_interrupted_publishing_tasks(*store, unix_time_seconds_string()));
}

Answer handle_open_video(CallContext&, std::shared_ptr<PublishingStore> store, const LocalPublishIdArgs& args) {
  // The desktop opener is passed in as a function pointer, so the store function does not name the
  // platform call itself.
  return null_answer_of(open_publishing_video(*store, args.localPublishId, &platform::open_file_with_desktop));
}

Answer handle_list_channels(CallContext&, std::shared_ptr<PublishingStore> store) {
  return compact(list_youtube_channels(*store));
}

}  // namespace

std::span<const CommandRow> publishing_store_commands() {
  // The returned span points into this array, so it must stay static.
  static const CommandRow rows[] = {
      sync_command<handle_load_state>("load_publishing_state", answers<PublishingState>()),
      sync_command<handle_save_settings>("save_publishing_settings", answers<PublishingState>()),
      async_command<handle_add_tasks>("add_publishing_tasks", "Publishing thumbnail task failed: ",
                                      answers_list_of<PublishingTask>()),
      sync_command<handle_update_task>("update_publishing_task", answers<PublishingTask>()),
      sync_command<handle_delete_task>("delete_unpublished_publishing_task", answers<PublishingTask>()),
      sync_command<handle_mark_interrupted>("mark_interrupted_publishing_tasks", answers_list_of<PublishingTask>()),
      sync_command<handle_open_video>("open_publishing_video", answers_value<std::nullptr_t>()),
      async_command<handle_list_channels>("list_youtube_channels", {}, answers_list_of<YoutubeChannelSummary>()),
  };
  return rows;
}

}  // namespace qv::app
