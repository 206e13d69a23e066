#include "youtube_publish/youtube_handlers.h"

#include <atomic>

#include "clip_render/renderer_runtime.h"
#include "commands/call_context.h"
#include "publishing_store/publishing_store.h"
#include "quorvane/platform/desktop_open.h"
#include "task_store/task_store.h"
#include "youtube_publish/publishing_media.h"
#include "youtube_publish/youtube_oauth.h"
#include "youtube_publish/youtube_upload.h"

namespace qv::app {
namespace {

using namespace youtube_publish;
using publishing_store::PublishingStore;

inline constexpr std::string_view kPublishingRunning =
    "Publishing is already running. Wait for it to finish before starting another batch.";

// True while a publish_youtube_tasks batch runs; the batch's job clears it.
std::atomic<bool> publishing_in_progress{false};

template <typename T>
Answer compact(const Result<T>& value) {
  if (!value) return fail(value.error());
  return JsonText{json::to_compact(*value)};
}

Answer handle_start_oauth(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto client_id, c.text("clientId"));
  QV_TRY_ASSIGN(auto client_secret, c.text("clientSecret"));
  QV_TRY_ASSIGN(const std::string url,
                start_youtube_oauth(store, client_id, client_secret,
                                    [](std::string_view target) { return platform::open_with_desktop(target); }));
  return json_answer(nlohmann::json{{"authUrl", url}});
}

Answer handle_complete_oauth(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto callback, c.text("callbackUrl"));
  return compact(c.run_blocking([store, callback] { return complete_youtube_oauth(*store, callback); }));
}

Answer handle_disconnect(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto channel, c.optional_text("channelId"));
  return compact(disconnect_youtube(*store, channel));
}

Answer handle_publish(CallContext& c) {
  QV_TRY_ASSIGN(AppHandle * app, c.app());
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto ids, c.text_list("localPublishIds"));
  QV_TRY_ASSIGN(auto server, c.text("serverUrl"));
  QV_TRY_ASSIGN(auto token, c.text("accessToken"));
  if (publishing_in_progress.exchange(true)) return fail(std::string(kPublishingRunning));
  return compact(c.run_blocking([app, store, ids = std::move(ids), server, token] {
    struct Clear {
      ~Clear() { publishing_in_progress.store(false); }
    } clear;
    return publish_youtube_tasks(app->events(), *store, ids, server, token);
  }));
}

Answer change_scheduled(CallContext& c, bool cancel) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto id, c.text("localPublishId"));
  QV_TRY_ASSIGN(auto server, c.text("serverUrl"));
  QV_TRY_ASSIGN(auto token, c.text("accessToken"));
  return compact(c.run_blocking(
      [=] { return change_scheduled_youtube_task(*store, id, server, token, cancel); }));
}

Answer handle_reconcile(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<PublishingStore>());
  QV_TRY_ASSIGN(auto server, c.text("serverUrl"));
  QV_TRY_ASSIGN(auto token, c.text("accessToken"));
  return compact(c.run_blocking([=] { return reconcile_youtube_publishing_tasks(*store, server, token); }));
}

Answer handle_prepare_clip(CallContext& c) {
  QV_TRY(c.app());
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(auto request, c.record<PrepareProjectPublishingClipRequest>("request"));
  return compact(c.run_blocking([store, request = std::move(request)] {
    return prepare_project_publishing_clip(*store, request, render::run_local_renderer);
  }));
}

Answer handle_sha256(CallContext& c) {
  QV_TRY_ASSIGN(auto path, c.text("path"));
  return compact(c.run_blocking([path] { return compute_file_sha256(path); }));
}

Answer handle_signed_upload(CallContext& c) {
  QV_TRY_ASSIGN(auto store, c.state<TaskStore>());
  QV_TRY_ASSIGN(auto path, c.text("path"));
  QV_TRY_ASSIGN(auto url, c.text("url"));
  QV_TRY_ASSIGN(auto method, c.text("method"));
  QV_TRY_ASSIGN(auto headers, c.text_map("headers"));
  const auto config = store->config_snapshot();
  std::string proxy = config ? config->proxyMode : "none";
  if (proxy.empty()) proxy = "none";
  return compact(c.run_blocking([=] { return upload_file_to_signed_url(proxy, path, url, method, headers); }));
}

}  // namespace

void register_youtube_publish_commands(HandlerTable& table) {
  table.add("start_youtube_oauth", handle_start_oauth);
  table.add("complete_youtube_oauth", handle_complete_oauth);
  table.add("disconnect_youtube", handle_disconnect);
  table.add("publish_youtube_tasks", handle_publish);
  table.add("update_scheduled_youtube_task", [](CallContext& c) { return change_scheduled(c, false); });
  table.add("cancel_scheduled_youtube_task", [](CallContext& c) { return change_scheduled(c, true); });
  table.add("reconcile_youtube_publishing_tasks", handle_reconcile);
  table.add("prepare_project_publishing_clip", handle_prepare_clip);
  table.add("compute_file_sha256", handle_sha256);
  table.add("upload_file_to_signed_url", handle_signed_upload);
}

}  // namespace qv::app
