/*
 * Turns ten named commands into calls on the YouTube and publishing-media functions. An argument
 * record and its field table describe the JSON a command accepts, a handler takes the filled
 * record with the store it needs, and compact turns the Result into JSON text or a failure.
 * Handlers registered with async_command work inside run_blocking, and their lambdas own what they
 * use. The one piece of mutable state kept here is publishing_in_progress, which admits a single
 * publish batch at a time. youtube_publish_commands ties names, handlers and answer types
 * together.
 */
#include "youtube_publish/youtube_handlers.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clip_render/renderer_runtime.h"
#include "commands/command_rows.h"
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

// Answered at once to a publish call that finds a batch running; the refused ids are not queued,
// so the caller has to send them again.
inline constexpr std::string_view kPublishingRunning =
    "Publishing is already running. Wait for it to finish before starting another batch.";

// True while a publish_youtube_tasks batch runs; the batch's job clears it.
std::atomic<bool> publishing_in_progress{false};

// The common exit of the handlers whose body already yields a Result: an error passes on with its
// own text, a value is written through the record spec of T or the JSON support for plain values
// such as a string or a number.
template <typename T>
Answer compact(const Result<T>& value) {
  if (!value) return fail(value.error());
  return JsonText{json::to_compact(*value)};
}

// ---- arguments records ----

constexpr auto kRequired = json::Presence::required;
// Used for channelId alone; the other fields in this file must be present in the arguments.
constexpr auto kOptional = json::Presence::optional_may_be_left_out;

struct StartOauthArgs {
  std::string clientId;
  std::string clientSecret;
};
// The quoted names are the JSON keys callers send and the member pointers say where each value
// lands. Changing a quoted name changes the command's interface, while renaming a member does not.
constexpr json::FieldSpec kStartOauthArgsFields[] = {
    json::field<&StartOauthArgs::clientId>("clientId", kRequired),
    json::field<&StartOauthArgs::clientSecret>("clientSecret", kRequired)};
// The type_identity tag selects the overload for a record type without needing an instance of it.
// The spec is static because a reference to it leaves the function; the other record_spec
// functions here follow the same pattern.
const json::RecordSpec& record_spec(std::type_identity<StartOauthArgs>) {
  static constexpr json::RecordSpec spec{"StartYoutubeOauthArgs", kStartOauthArgsFields};
  return spec;
}

struct CompleteOauthArgs {
  std::string callbackUrl;
};
constexpr json::FieldSpec kCompleteOauthArgsFields[] = {
    json::field<&CompleteOauthArgs::callbackUrl>("callbackUrl", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<CompleteOauthArgs>) {
  static constexpr json::RecordSpec spec{"CompleteYoutubeOauthArgs", kCompleteOauthArgsFields};
  return spec;
}

struct DisconnectArgs {
  // Stays nullopt when the key is left out, and handle_disconnect forwards that unchanged, so
  // disconnect_youtube can tell a missing id from an empty one.
  std::optional<std::string> channelId;
};
constexpr json::FieldSpec kDisconnectArgsFields[] = {
    json::field<&DisconnectArgs::channelId>("channelId", kOptional)};
const json::RecordSpec& record_spec(std::type_identity<DisconnectArgs>) {
  static constexpr json::RecordSpec spec{"DisconnectYoutubeArgs", kDisconnectArgsFields};
  return spec;
}

// One server address and one token serve the whole list of ids, so tasks that belong to different
// servers cannot share a call.
struct PublishArgs {
  std::vector<std::string> localPublishIds;
  std::string serverUrl;
  std::string accessToken;
};
constexpr json::FieldSpec kPublishArgsFields[] = {
    json::field<&PublishArgs::localPublishIds>("localPublishIds", kRequired),
    json::field<&PublishArgs::serverUrl>("serverUrl", kRequired),
    json::field<&PublishArgs::accessToken>("accessToken", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<PublishArgs>) {
  static constexpr json::RecordSpec spec{"PublishYoutubeTasksArgs", kPublishArgsFields};
  return spec;
}

// Shared by the update and the cancel command, which differ only in the template flag of
// change_scheduled.
struct ScheduledTaskArgs {
  std::string localPublishId;
  std::string serverUrl;
  std::string accessToken;
};
constexpr json::FieldSpec kScheduledTaskArgsFields[] = {
    json::field<&ScheduledTaskArgs::localPublishId>("localPublishId", kRequired),
    json::field<&ScheduledTaskArgs::serverUrl>("serverUrl", kRequired),
    json::field<&ScheduledTaskArgs::accessToken>("accessToken", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<ScheduledTaskArgs>) {
  static constexpr json::RecordSpec spec{"ScheduledYoutubeTaskArgs", kScheduledTaskArgsFields};
  return spec;
}

struct ServiceArgs {
  std::string serverUrl;
  std::string accessToken;
};
constexpr json::FieldSpec kServiceArgsFields[] = {
    json::field<&ServiceArgs::serverUrl>("serverUrl", kRequired),
    json::field<&ServiceArgs::accessToken>("accessToken", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<ServiceArgs>) {
  static constexpr json::RecordSpec spec{"YoutubeServiceArgs", kServiceArgsFields};
  return spec;
}

struct PathArgs {
  std::string path;
};
constexpr json::FieldSpec kPathArgsFields[] = {json::field<&PathArgs::path>("path", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<PathArgs>) {
  static constexpr json::RecordSpec spec{"PathArgs", kPathArgsFields};
  return spec;
}

// The method and headers come from the caller and go to the upload as given. The map holds one
// value per header name, in name order, so a repeated header cannot be expressed.
struct SignedUploadArgs {
  std::string path;
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
};
// headers is the one field whose kind is named explicitly, because it is a map from text to text
// and not a plain value.
constexpr json::FieldSpec kSignedUploadArgsFields[] = {
    json::field<&SignedUploadArgs::path>("path", kRequired),
    json::field<&SignedUploadArgs::url>("url", kRequired),
    json::field<&SignedUploadArgs::method>("method", kRequired),
    json::field<&SignedUploadArgs::headers, TextMapKind>("headers", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<SignedUploadArgs>) {
  static constexpr json::RecordSpec spec{"SignedUploadArgs", kSignedUploadArgsFields};
  return spec;
}

// ---- answer records ----

struct StartOauthAnswer {
  // Wrapped in a record so that the answer is an object with an authUrl key and not a bare string.
  std::string authUrl;
};
constexpr json::FieldSpec kStartOauthAnswerFields[] = {
    json::field<&StartOauthAnswer::authUrl>("authUrl", kRequired)};
const json::RecordSpec& record_spec(std::type_identity<StartOauthAnswer>) {
  static constexpr json::RecordSpec spec{"StartYoutubeOauthAnswer", kStartOauthAnswerFields};
  return spec;
}

// ---- handlers ----

Answer handle_start_oauth(CallContext&, std::shared_ptr<PublishingStore> store, const StartOauthArgs& args) {
  // The shared pointer itself is passed on, not *store as in the other handlers: the callback
  // listener's thread is never joined and needs its own share of the store after this call has
  // returned. The lambda supplies the way to open the address on the desktop, and an error leaves
  // the handler here.
  QV_TRY_ASSIGN(const std::string url,
                start_youtube_oauth(store, args.clientId, args.clientSecret,
                                    [](std::string_view target) { return platform::open_with_desktop(target); }));
  return JsonText{json::to_compact(StartOauthAnswer{url})};
}

// The lambda holds a share of the store and the moved callback text, so *store and the string stay
// valid for as long as the job exists.
Answer handle_complete_oauth(CallContext& c, std::shared_ptr<PublishingStore> store, CompleteOauthArgs args) {
  return compact(c.run_blocking(
      [store, callback = std::move(args.callbackUrl)] { return complete_youtube_oauth(*store, callback); }));
}

// Runs directly on the calling thread, without run_blocking, which is why its row is a
// sync_command.
Answer handle_disconnect(CallContext&, std::shared_ptr<PublishingStore> store, const DisconnectArgs& args) {
  return compact(disconnect_youtube(*store, args.channelId));
}

Answer handle_publish(CallContext& c, AppHandle* app, std::shared_ptr<PublishingStore> store, PublishArgs args) {
  // The exchange tests and sets in one step: of two calls arriving together, one reads false and
  // goes on, the other reads true and is refused. A separate load and store would let both
  // through. The refused call returns before any Clear exists, so it cannot release the running
  // batch's flag.
  if (publishing_in_progress.exchange(true)) return fail(std::string(kPublishingRunning));
  return compact(c.run_blocking([app, store, args = std::move(args)] {
    // Clears the flag from a destructor, so it is released on success, on an error result and on
    // an exception alike. The destructor runs after the return value has been built, so a new
    // batch cannot start before publish_youtube_tasks has finished.
    struct Clear {
      ~Clear() { publishing_in_progress.store(false); }
    } clear;
    return publish_youtube_tasks(app->events(), *store, args.localPublishIds, args.serverUrl, args.accessToken);
  }));
}

// update_scheduled_youtube_task and cancel_scheduled_youtube_task.
template <bool cancel>
Answer change_scheduled(CallContext& c, std::shared_ptr<PublishingStore> store, const ScheduledTaskArgs& args) {
  // Capturing with [=] copies the record behind the args reference, not the reference, so the job
  // does not depend on the caller's arguments. cancel is a template parameter and therefore a
  // constant that needs no capture.
  return compact(c.run_blocking([=] {
    return change_scheduled_youtube_task(*store, args.localPublishId, args.serverUrl, args.accessToken, cancel);
  }));
}

// Takes no task ids: the store and the service's address and token are the whole input of a
// reconciliation.
Answer handle_reconcile(CallContext& c, std::shared_ptr<PublishingStore> store, const ServiceArgs& args) {
  return compact(
      c.run_blocking([=] { return reconcile_youtube_publishing_tasks(*store, args.serverUrl, args.accessToken); }));
}

Answer handle_prepare_clip(CallContext& c, AppHandle*, std::shared_ptr<TaskStore> store,
                           Under<"request", PrepareProjectPublishingClipRequest> request) {
  // The renderer is handed over as a callable, so this line decides which renderer prepares the
  // clip.
  return compact(c.run_blocking([store, request = std::move(request)] {
    return prepare_project_publishing_clip(*store, request, render::run_local_renderer);
  }));
}

// Needs no store; the path is moved into the job, and the answer is a plain string, as its row
// declares with answers_value.
Answer handle_sha256(CallContext& c, PathArgs args) {
  return compact(c.run_blocking([path = std::move(args.path)] { return compute_file_sha256(path); }));
}

Answer handle_signed_upload(CallContext& c, std::shared_ptr<TaskStore> store, const SignedUploadArgs& args) {
  // The proxy setting is read once, before the job starts, so a configuration change during the
  // upload does not affect it.
  const auto config = store->config_snapshot();
  // A missing configuration and an empty proxyMode both end up as "none", so the upload function
  // does not receive an empty mode from here.
  std::string proxy = config ? config->proxyMode : "none";
  if (proxy.empty()) proxy = "none";
  // The job gets its own copies of the proxy text and the arguments, including the header map.
  return compact(c.run_blocking(
      [=] { return upload_file_to_signed_url(proxy, args.path, args.url, args.method, args.headers); }));
}

}  // namespace

// To add a command, write its handler and add a row here. Use async_command when the handler calls
// run_blocking and sync_command otherwise, and keep the declared answer type equal to what the
// handler writes.
std::span<const CommandRow> youtube_publish_commands() {
  // Static storage keeps the rows alive behind the returned span; they are built once, on the
  // first call. The two instances of change_scheduled give update and cancel separate rows over
  // one body.
  static const CommandRow rows[] = {
      sync_command<handle_start_oauth>("start_youtube_oauth", answers<StartOauthAnswer>()),
      async_command<handle_complete_oauth>("complete_youtube_oauth", "YouTube OAuth task failed: ",
                                           answers<publishing_store::YoutubeAccount>()),
      sync_command<handle_disconnect>("disconnect_youtube", answers<publishing_store::PublishingState>()),
      async_command<handle_publish>("publish_youtube_tasks", "YouTube publish task failed: ",
                                    answers_list_of<publishing_store::PublishingTask>()),
      async_command<change_scheduled<false>>("update_scheduled_youtube_task", "YouTube scheduled update task failed: ",
                                             answers<publishing_store::PublishingTask>()),
      async_command<change_scheduled<true>>("cancel_scheduled_youtube_task", "YouTube scheduled cancel task failed: ",
                                            answers<publishing_store::PublishingTask>()),
      async_command<handle_reconcile>("reconcile_youtube_publishing_tasks",
                                      "YouTube publishing reconciliation failed: ",
                                      answers_list_of<publishing_store::PublishingTask>()),
      async_command<handle_prepare_clip>("prepare_project_publishing_clip", "Prepare publishing clip task failed: ",
                                         answers<PreparedPublishingClip>()),
      async_command<handle_sha256>("compute_file_sha256", "Publication hash task failed: ",
                                   answers_value<std::string>()),
      async_command<handle_signed_upload>("upload_file_to_signed_url", "Publication upload task failed: ",
                                          answers_value<std::uint64_t>()),
  };
  return rows;
}

}  // namespace qv::app
