/*
 * Uploads videos to YouTube, changes or cancels scheduled ones, and keeps the stored tasks and the
 * publishing service in step with what YouTube holds. A publish run takes its tasks in order: get
 * a token, mark the task as uploading, send the file through a resumable session, store the video
 * id, then report the post to the service. Each stage is saved before the next begins, so a later
 * failure doesn't lose a video id already received. Rescheduling reads the video first and writes
 * it back whole. Reconciling asks YouTube which videos have become public and reports the results
 * again.
 */
#include "youtube_publish/youtube_upload.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "logger.h"
#include "publishing_store/publishing_commands.h"
#include "quorvane/os_error.h"
#include "quorvane/text.h"
#include "task_store/record_text.h"
#include "youtube_publish/youtube_http.h"
#include "youtube_publish/youtube_oauth.h"

namespace qv::app::youtube_publish {
namespace {

using namespace publishing_store;
using ordered = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Longer lists are split: 120 tasks of one channel take three requests of 50, 50 and 20 ids.
constexpr std::size_t kVideoIdsPerRequest = 50;
// Three answers in a row without new bytes are tolerated; the fourth ends the upload.
constexpr int kMaxStalledChunks = 3;

// Writes an explicit null, so the record has the same fields whether or not a value is known.
ordered or_null(const std::optional<std::string>& value) { return value ? ordered(*value) : ordered(nullptr); }

// The snippet and status an upload sends.
ordered video_body(const PublishingTask& task, std::string_view privacy, const std::optional<std::string>& publish_at) {
  ordered body;
  body["snippet"] = {{"title", task.title}, {"description", task.description}, {"categoryId", "20"}};
  body["status"] = {{"privacyStatus", privacy}, {"selfDeclaredMadeForKids", false}, {"containsSyntheticMedia", false}};
  // YouTube accepts publishAt only on a private video, so a caller that passes a time must pass
  // "private" as well.
  if (publish_at) body["status"]["publishAt"] = *publish_at;
  return body;
}

// The video's snippet and status as YouTube holds them: an update replaces
// whole parts, so whatever else was set on the video (tags, languages,
// licence, category ...) has to go back as it was.
Result<ordered> video_as_held(http::Client& client, const YoutubeEndpoints& endpoints, const std::string& token,
                              const std::string& video_id) {
  constexpr std::string_view kContext = "YouTube scheduled update failed";
  auto answer = client.send({.url = endpoints.api_base + "/videos?part=snippet%2Cstatus&id=" + percent_encode(video_id),
                             .headers = {{"Authorization", "Bearer " + token}}});
  if (!answer) return fail(youtube_error_text(answer.error()));
  QV_TRY_ASSIGN(http::Response ok, ensure_youtube_success(std::move(*answer), kContext));
  // Parses without exceptions: a body that isn't JSON becomes a discarded value, fails the object
  // test and ends as "no such video" below.
  ordered parsed = ordered::parse(ok.body, nullptr, false);
  const ordered* item = nullptr;
  if (parsed.is_object() && parsed.contains("items") && parsed["items"].is_array()) {
    for (const ordered& candidate : parsed["items"]) {
      // A missing id reads as null, which equals no string. The pointer leads into the parsed
      // answer, which has to stay alive until the parts are copied.
      if (candidate.is_object() && candidate.value("id", ordered()) == video_id) item = &candidate;
    }
  }
  if (item == nullptr) return fail(std::string(kContext) + ": the video " + video_id + " is not on YouTube any more.");
  ordered body = {{"id", video_id}};
  for (const char* part : {"snippet", "status"}) {
    // A part that is absent or not an object becomes an empty one, so callers can set members
    // without checking.
    const auto found = item->find(part);
    body[part] = found != item->end() && found->is_object() ? *found : ordered::object();
  }
  // YouTube refuses a snippet without a category.
  if (!body["snippet"].contains("categoryId")) body["snippet"]["categoryId"] = "20";
  return body;
}

// Lets unique_ptr own a C file. A failed open leaves a null pointer, for which unique_ptr doesn't
// call this.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads exactly `length` bytes at `offset`.
Result<void> read_chunk(std::FILE* file, std::uint64_t offset, std::string& buffer) {
  // Seeks each time, because YouTube may have kept less than was sent and the next chunk then
  // starts inside the previous one. The length to read is the buffer's size, set by the caller.
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return fail(last_os_error_text());
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const std::size_t got = std::fread(buffer.data() + filled, 1, buffer.size() - filled, file);
    filled += got;
    // A short read isn't an error yet; the loop asks for the rest and looks at the stream's state
    // only when nothing came.
    if (got > 0) continue;
    if (std::ferror(file) != 0) {
      // An interrupted read is tried again. The error flag has to be cleared first, or it would
      // still be set on a later pass.
      if (errno == EINTR) {
        std::clearerr(file);
        continue;
      }
      return fail(last_os_error_text());
    }
    // Neither data nor an error means the file ended early, for example because it was shortened
    // after its size was taken.
    return fail(std::string("failed to fill whole buffer"));
  }
  return {};
}

// Accepts tabs and the characters 0x20 to 0x7E. The value becomes the address of the chunk
// requests, so line breaks, other control characters and bytes outside ASCII are refused.
bool valid_location(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F); }) &&
         std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7E; });
}

// The bytes YouTube holds after a 308: the end of its "bytes=0-<end>" Range
// plus one, 0 without a Range (it kept nothing). None when the header can't
// be read or names more than was sent.
std::optional<std::uint64_t> kept_bytes(const http::Response& answer, std::uint64_t sent) {
  const std::optional<std::string> range = answer.header("Range");
  if (!range) return 0;
  constexpr std::string_view kPrefix = "bytes=0-";
  const std::string_view text = trim_unicode_white_space(*range);
  // Needs at least one character after the prefix and ignores the prefix's case. A range that
  // starts anywhere but 0 fails here, since it would leave a gap at the beginning.
  if (text.size() <= kPrefix.size() || ascii_lower(text.substr(0, kPrefix.size())) != kPrefix) return std::nullopt;
  std::uint64_t end = 0;
  const std::string_view digits = text.substr(kPrefix.size());
  const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), end);
  // The rest has to be digits to the very end and fit 64 bits. With 100 bytes sent, "bytes=0-99"
  // gives 100, while "bytes=0-100" and "bytes=0-99x" give none.
  if (error != std::errc() || stop != digits.data() + digits.size() || end >= sent) return std::nullopt;
  return end + 1;
}

// A request of the upload that got no answer: the stored text says what
// failed in words; the client's own text goes to the log.
// The client's text names the request's address; a resumable session's
// address (its upload_id) lets anyone holding it go on uploading, and session
// logs leave the machine, so addresses are logged without their queries.
std::string without_url_queries(std::string text) {
  // Each address runs from its "://" to the next blank or closing parenthesis, or to the end of
  // the text, and is cut from its first '?'. The search resumes behind the "://", so several
  // addresses in one text are all handled. A '?' after the address is left alone.
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t end = text.find_first_of(" )\t\n", at);
    const std::size_t query = text.find('?', at);
    if (query != std::string::npos && query < end) text.erase(query, (end == std::string::npos ? text.size() : end) - query);
  }
  return text;
}

// The step names the failed request, "start" or "chunk", in the log. The returned text has no
// address in it, so it can be kept with the task and shown.
std::string upload_request_failure(const http::Error& error, std::string_view step) {
  write_log(log_level::warn, log_target::publishing,
            "youtube upload " + std::string(step) + " failed: " + without_url_queries(youtube_error_text(error)));
  switch (error.kind) {
    case http::ErrorKind::connect: return std::string(kUploadUnreachable);
    case http::ErrorKind::timeout: return std::string(kUploadTimedOut);
    default: return std::string(kUploadConnectionLost);
  }
}

// The upload's place in its batch, counted from zero, used to turn one file's progress into the
// batch's.
struct UploadTarget {
  std::size_t index;
  std::size_t count;
};

// Sends the file and answers the new video's id.
Result<std::string> upload_video(EventSink& events, PublishingStore& store, const PublishingTask& task,
                                 const std::string& token, UploadTarget at) {
  QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
  QV_TRY_ASSIGN(auto client, youtube_http_client(YoutubeClientSlot::Upload));
  std::error_code ec;
  // Taken before the session opens, because the size is announced there and repeated in each
  // chunk's Content-Range.
  const std::uint64_t size = fs::file_size(fs::path(task.sourceVideoPath), ec);
  if (ec) return fail("Video file not found: " + os_error_text(ec.value()));
  // An empty file would never enter the chunk loop, so it is refused before a session is opened
  // for it.
  if (size == 0) return fail(std::string(kVideoEmpty));

  QV_TRY(check_bearer_target(endpoints.upload_url));
  // A scheduled video goes up as private with its time attached, and YouTube makes it public then;
  // without a time it is public at once.
  const bool scheduled = task.scheduledAt.has_value();
  http::Request init{.method = "POST",
                     .url = endpoints.upload_url,
                     .headers = {{"Authorization", "Bearer " + token},
                                 {"X-Upload-Content-Length", std::to_string(size)},
                                 {"X-Upload-Content-Type", "video/*"},
                                 {"Content-Type", "application/json"}},
                     .body = video_body(task, scheduled ? "private" : "public", task.scheduledAt).dump()};
  auto opened = client->send(init);
  if (!opened) return fail(upload_request_failure(opened.error(), "start"));
  if (!opened->ok()) return fail("YouTube upload init failed: " + status_and_body(*opened));
  // YouTube answers the start request with the session's own address, and the chunks go there
  // without the bearer token.
  const auto location = opened->header("Location");
  if (!location || !valid_location(*location)) return fail(std::string(kNoResumableUrl));

  // The "e" in the mode closes the file in child processes started during the upload.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(task.sourceVideoPath.c_str(), "rbe"));
  if (!file) return fail(last_os_error_text());
  nlohmann::json retained;
  bool finished = false;
  std::string buffer;
  int stalled = 0;
  // The offset moves by what YouTube confirms, not by what was sent, so it can stand still or go
  // back. The loop has no step of its own for that reason.
  for (std::uint64_t offset = 0; offset < size;) {
    const std::uint64_t length = std::min<std::uint64_t>(size - offset, kUploadChunkBytes);
    buffer.assign(static_cast<std::size_t>(length), '\0');
    QV_TRY(read_chunk(file.get(), offset, buffer));
    // Content-Range counts inclusively: the final 400 bytes of a 1000-byte file are "bytes
    // 600-999/1000".
    const std::uint64_t last = offset + length - 1;
    std::size_t sent = 0;
    http::Request chunk{.method = "PUT",
                        .url = *location,
                        .headers = {{"Content-Type", "video/*"},
                                    {"Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(last) +
                                                          "/" + std::to_string(size)}}};
    // Hands out the buffer piece by piece and returns 0 once it is used up. It refers to this
    // pass's buffer and counter, so the request mustn't outlive the pass.
    chunk.upload_reader = [&](std::span<char> out) {
      const std::size_t n = std::min(out.size(), buffer.size() - sent);
      std::memcpy(out.data(), buffer.data() + sent, n);
      sent += n;
      return n;
    };
    chunk.upload_size = length;
    auto answer = client->send(chunk);
    if (!answer) return fail(upload_request_failure(answer.error(), "chunk"));
    // In this protocol 308 means "go on", while 200 and 201 mean the video is complete.
    if (answer->status != 308 && answer->status != 200 && answer->status != 201) {
      return fail("YouTube upload failed: " + status_and_body(*answer));
    }
    if (answer->status == 308) {
      const std::optional<std::uint64_t> kept = kept_bytes(*answer, last + 1);
      // Without a readable count there is no telling where to resume, so the upload ends and no
      // position is guessed.
      if (!kept) return fail("YouTube upload failed: unreadable Range " + answer->header("Range").value_or(""));
      // An answer that keeps nothing new more than a few times in a row would never end.
      stalled = *kept > offset ? 0 : stalled + 1;
      if (stalled > kMaxStalledChunks) return fail(std::string(kUploadStalled));
      offset = *kept;
    } else {
      offset = last + 1;
    }
    const double fraction = static_cast<double>(offset) / static_cast<double>(size);
    // An error while recording progress ends the upload; an empty result just leaves out the
    // event, and the sending goes on.
    QV_TRY_ASSIGN(auto progressed,
                  record_task_upload_progress(store, task.localPublishId, fraction, unix_time_seconds_string()));
    if (progressed) {
      // Finished tasks count as whole and the current one as a part: half of the second of four
      // files gives (1 + 0.5) / 4 = 0.375.
      const double p = std::min(fraction, 1.0);
      emit_publishing_progress(events, *progressed, (static_cast<double>(at.index) + p) / static_cast<double>(at.count),
                               p, "Uploading to YouTube");
    }
    if (answer->status != 308) {
      auto parsed = json::parse_text(answer->body);
      // An unreadable final answer becomes null and fails the object test after the loop, so it is
      // reported as a missing video id.
      retained = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
      finished = true;
      break;
    }
  }
  // Also reached when the last chunk was answered with 308: all bytes are held, but no answer
  // named a video.
  if (!finished || !retained.is_object()) return fail(std::string(kNoVideoId));
  const auto id = retained.find("id");
  if (id == retained.end() || !id->is_string()) return fail(std::string(kNoVideoId));
  return id->get<std::string>();
}

// YouTube's refusal as the task keeps it: the status and YouTube's own
// message with what to do, not the answer's JSON body (that goes to the log).
std::string stored_failure_text(const std::string& text) {
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("YouTube upload init failed: "), std::string_view("YouTube upload failed: ")}) {
    // The rest is a view into the text passed in. Without either prefix it stays empty and the
    // text is returned unchanged below.
    if (text.starts_with(prefix)) rest = std::string_view(text).substr(prefix.size());
  }
  int status = 0;
  // The rewording needs a three-digit status right after the prefix. "YouTube upload failed:
  // unreadable Range" has none and is kept as it stands.
  if (rest.size() < 3 || std::from_chars(rest.data(), rest.data() + 3, status).ptr != rest.data() + 3) return text;
  const auto brace = rest.find('{');
  std::string message;
  std::string reason;
  if (brace != std::string_view::npos) {
    // The body is taken from the first brace on and parsed without exceptions; if it can't be
    // read, message and reason stay empty and the advice rests on the status.
    const auto body = nlohmann::json::parse(rest.substr(brace), nullptr, false);
    const auto error = body.is_object() ? body.find("error") : body.end();
    if (body.is_object() && error != body.end() && error->is_object()) {
      if (auto m = error->find("message"); m != error->end() && m->is_string()) message = m->get<std::string>();
      if (auto list = error->find("errors"); list != error->end() && list->is_array() && !list->empty() &&
                                             (*list)[0].is_object() && (*list)[0].contains("reason") &&
                                             (*list)[0]["reason"].is_string()) {
        reason = (*list)[0]["reason"].get<std::string>();
      }
    }
  }
  std::string out = "YouTube refused the upload (" + http::status_text(status) + ")";
  if (!message.empty()) out += ": " + message;
  // YouTube's message may end with its own full stop, so one is added only when missing, before
  // the advice follows.
  if (out.back() != '.') out += '.';
  // The order decides the advice: 401 comes first, then the limits, so a 403 with the reason
  // "quotaExceeded" says to wait and not to check the video.
  if (status == 401) return out + " Reconnect the YouTube account, then publish again.";
  if (reason.find("quota") != std::string::npos || reason.find("LimitExceeded") != std::string::npos) {
    return out + " The account's upload limit is reached; publish again tomorrow.";
  }
  if (status >= 500) return out + " Publish again in a few minutes.";
  return out + " Check the video and the channel's settings, then publish again.";
}

// The failure path: the marked task becomes "failed" with the text.
std::string record_failure(PublishingStore& store, const std::string& id, std::string text) {
  // The task keeps the reworded text while the caller gets the full one back. The full text is
  // logged only when the two differ, as otherwise the task already holds it.
  const std::string kept = stored_failure_text(text);
  if (kept != text) write_log(log_level::warn, log_target::publishing, "youtube upload failed local_publish_id=" + id, text);
  auto stored = update_stored_task(store, id, [&](PublishingTask& t) {
    t.status = "failed";
    t.uploadProgress = 0.0;
    t.currentErrorCode = std::string(kUploadFailedCode);
    t.currentErrorMessage = kept;
    t.updatedAt = unix_time_seconds_string();
  });
  // A failure to store or save takes the place of the upload's own error in what is returned.
  if (!stored) return std::move(stored).error();
  if (auto written = persist_publishing_store(store); !written) return written.error();
  return text;
}

}  // namespace

Result<void> sync_published_post(std::string_view server_url, std::string_view access_token, const PublishingTask& task,
                                 std::string_view status) {
  // The video id is what the service receives as the post's external id, so a task without one is
  // refused before any request.
  if (!task.youtubeVideoId) return fail(std::string(kMissingVideoId));
  std::string endpoint(server_url);
  while (endpoint.ends_with('/')) endpoint.pop_back();
  endpoint += "/v1/quorvane/publishing/posts";
  // A scheduled post reports its planned time. Otherwise the recorded publishing time is used,
  // then the planned one, and null when neither is known.
  const std::optional<std::string> published_at =
      status == "scheduled" ? task.scheduledAt : (task.publishedAt ? task.publishedAt : task.scheduledAt);
  ordered record = {{"platform", "youtube"},
                    {"externalPostId", *task.youtubeVideoId},
                    {"platformChannelId", or_null(task.selectedChannelId)},
                    {"sourceProjectId", or_null(task.sourceProjectId)},
                    {"sourceClipId", or_null(task.sourceClipId)},
                    {"title", task.title},
                    {"status", status},
                    {"publishedAt", or_null(published_at)}};
  QV_TRY(check_bearer_target(endpoint));
  // A service address on this machine gets the direct client, any other the proxied one.
  QV_TRY_ASSIGN(auto client, youtube_http_client(is_local_service_url(server_url) ? YoutubeClientSlot::ServiceDirect
                                                                                  : YoutubeClientSlot::ServiceProxied));
  auto answer = client->send({.method = "POST",
                              .url = endpoint,
                              .headers = {{"Authorization", "Bearer " + std::string(access_token)},
                                          {"Content-Type", "application/json"}},
                              .body = record.dump()});
  if (!answer) return fail(youtube_error_text(answer.error()));
  if (!answer->ok()) return fail("Quorvane publishing sync failed: " + status_and_body(*answer));
  return {};
}

// Takes the total before the current progress, while progress_payload takes them the other way
// round. Both are doubles, so a mix-up would compile.
void emit_publishing_progress(EventSink& events, const PublishingTask& task, double total_progress,
                              double current_progress, std::string_view message) {
  const PublishingProgressPayload payload =
      progress_payload(&task, current_progress, total_progress, std::string(message));
  try {
    events.emit(kProgressEvent, JsonText{json::to_compact(payload)});
  } catch (...) {  // a failed emit is ignored
  }
}

// Stops at the first error. Tasks finished before it stay stored as published or scheduled, though
// the caller gets the error and not their list.
Result<std::vector<PublishingTask>> publish_youtube_tasks(EventSink& events, PublishingStore& store,
                                                          const std::vector<std::string>& ids,
                                                          std::string_view server_url, std::string_view access_token) {
  if (ids.empty()) return fail(std::string(kNothingSelected));
  std::vector<PublishingTask> handled;
  const std::size_t n = ids.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The batch's share once this task is done: the second of four gives 0.5.
    const double done = static_cast<double>(i + 1) / static_cast<double>(n);
    const std::optional<PublishingTask> task = get_publishing_task(store, ids[i]);
    if (!task) return fail(std::string(kTaskNotFound));
    const std::string& status = task->status;
    // The video is already on YouTube, so only the report is sent again. This makes a repeat
    // harmless after an upload that worked and a report that failed: the file isn't uploaded
    // twice.
    if ((status == "scheduled" || status == "published") && task->youtubeVideoId) {
      QV_TRY(sync_published_post(server_url, access_token, *task, status));
      emit_publishing_progress(events, *task, done, 1.0, "Publishing sync complete");
      handled.push_back(*task);
      continue;
    }
    // Tasks in another state, such as one already uploading or cancelled, are passed over without
    // an error and don't appear in the result.
    if (status != "draft" && status != "failed" && status != "interrupted") continue;

    std::optional<std::string> channel = task->selectedChannelId;
    if (!channel) channel = publishing_settings_snapshot(store).youtubeDefaultChannelId;
    if (!channel) return fail(std::string(kSelectChannel));
    // Fetched before the task is marked, so an expired authorization leaves the task's status as
    // it was.
    QV_TRY_ASSIGN(const std::string token, fresh_youtube_access_token(store, channel));
    // The copy returned here is what gets uploaded. Edits made to the stored task during the
    // upload don't change what is sent.
    QV_TRY_ASSIGN(auto marked, update_stored_task(store, ids[i], [&](PublishingTask& t) {
      t.selectedChannelId = channel;
      t.status = "uploading";
      t.uploadProgress = 0.0;
      t.currentErrorCode.reset();
      t.currentErrorMessage.reset();
    }));
    if (!marked) return fail(std::string(kTaskNotFound));
    // Saved before the long upload, so the file already shows the task as uploading if the program
    // ends meanwhile.
    QV_TRY(persist_publishing_store(store));
    emit_publishing_progress(events, *marked, static_cast<double>(i) / static_cast<double>(n), 0.0,
                             "Uploading to YouTube");

    auto video_id = upload_video(events, store, *marked, token, {i, n});
    if (!video_id) return fail(record_failure(store, ids[i], std::move(video_id).error()));

    const std::string watch = youtube_endpoints()->watch_prefix + *video_id;
    // YouTube holds what was sent, whatever the stored task says by now.
    const std::optional<std::string> sent_time = marked->scheduledAt;
    // Works on the task as stored now and sets only the publishing fields, so other edits made
    // during the upload survive.
    QV_TRY_ASSIGN(auto stored, update_stored_task(store, ids[i], [&](PublishingTask& t) {
      t.publishedAt = sent_time ? sent_time : std::optional(utc_now_seconds_z());
      t.youtubeVideoId = *video_id;
      t.youtubeUrl = watch;
      // A video with a planned time isn't public yet; it stays "scheduled" until a reconciliation
      // finds it public.
      t.status = sent_time ? "scheduled" : "published";
      t.uploadProgress = 1.0;
      t.updatedAt = unix_time_seconds_string();
    }));
    if (!stored) return fail(std::string(kTaskNotFound));
    // Saved before the service is told, so a failed report still leaves the video id on record for
    // the next run.
    QV_TRY(persist_publishing_store(store));
    QV_TRY(sync_published_post(server_url, access_token, *stored, stored->status));
    emit_publishing_progress(events, *stored, done, 1.0, "Upload complete");
    handled.push_back(std::move(*stored));
  }
  return handled;
}

Result<PublishingTask> change_scheduled_youtube_task(PublishingStore& store, std::string_view local_publish_id,
                                                     std::string_view server_url, std::string_view access_token,
                                                     bool cancel) {
  const std::optional<PublishingTask> task = get_publishing_task(store, local_publish_id);
  if (!task) return fail(std::string(kTaskNotFound));
  if (task->status != "scheduled") return fail(std::string("Only scheduled publishing tasks can be changed."));
  if (!task->youtubeVideoId) return fail(std::string("Scheduled task is missing a YouTube video id."));
  // Without this check the token lookup would fall back to the default channel, which may not own
  // the video.
  if (!task->selectedChannelId) return fail(std::string("Scheduled task is missing a YouTube channel."));
  QV_TRY_ASSIGN(const std::string token, fresh_youtube_access_token(store, task->selectedChannelId));
  QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
  QV_TRY(check_bearer_target(endpoints.api_base));
  QV_TRY_ASSIGN(auto client, youtube_http_client(YoutubeClientSlot::Api));
  // Title, description, privacy and time are laid over what YouTube holds, so everything else in
  // the two parts goes back unchanged.
  QV_TRY_ASSIGN(ordered body, video_as_held(*client, endpoints, token, *task->youtubeVideoId));
  ordered& snippet = body["snippet"];
  snippet["title"] = task->title;
  snippet["description"] = task->description;
  ordered& status = body["status"];
  status["privacyStatus"] = "private";
  // Cancelling drops the time but leaves the video private on YouTube; it isn't deleted.
  if (!cancel && task->scheduledAt) {
    status["publishAt"] = *task->scheduledAt;
  } else {
    status.erase("publishAt");
  }
  const std::string url = endpoints.api_base + "/videos?part=snippet,status";
  auto answer = client->send({.method = "PUT",
                              .url = url,
                              .headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                              .body = body.dump()});
  if (!answer) return fail(youtube_error_text(answer.error()));
  if (!answer->ok()) return fail("YouTube scheduled update failed: " + status_and_body(*answer));

  // What was sent is what YouTube now holds, so the sent time is recorded.
  const std::optional<std::string> sent_time = task->scheduledAt;
  // Runs after YouTube has accepted the change, so a refused update leaves the stored task
  // untouched.
  QV_TRY_ASSIGN(auto changed, update_stored_task(store, local_publish_id, [&](PublishingTask& t) {
    t.status = cancel ? "cancelled" : "scheduled";
    t.privacyStatus = "private";
    t.updatedAt = unix_time_seconds_string();
    if (cancel) {
      t.scheduledAt.reset();
    } else {
      t.publishedAt = sent_time;
    }
  }));
  if (!changed) return fail(std::string(kTaskNotFound));
  QV_TRY(persist_publishing_store(store));
  // An error here reaches the caller although YouTube and the stored task have already changed.
  QV_TRY(sync_published_post(server_url, access_token, *changed, changed->status));
  return std::move(*changed);
}

Result<std::vector<PublishingTask>> reconcile_youtube_publishing_tasks(PublishingStore& store,
                                                                       std::string_view server_url,
                                                                       std::string_view access_token) {
  const PublishingState state = load_publishing_state(store);
  // Groups by channel in order of first appearance; "" holds tasks without one.
  std::vector<std::pair<std::string, std::vector<PublishingTask>>> groups;
  for (const PublishingTask& task : state.tasks) {
    // Other tasks have nothing on YouTube to compare with; the id test is also what lets later
    // code read the id unchecked.
    if ((task.status != "scheduled" && task.status != "published") || !task.youtubeVideoId) continue;
    const std::string channel = task.selectedChannelId.value_or("");
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == channel; });
    // The insertion may move the whole vector, so the iterator it returns replaces the old one.
    if (it == groups.end()) it = groups.insert(groups.end(), {channel, {}});
    it->second.push_back(task);
  }
  std::vector<std::string> warnings;
  std::vector<PublishingTask> handled;
  std::size_t reported = 0;
  for (auto& [channel, tasks] : groups) {
    std::map<std::string, nlohmann::json> states;
    // Fills the map from video id to YouTube's answer for one channel. Being a lambda with its own
    // result, it can give up early without ending the whole run.
    auto read_states = [&]() -> Result<void> {
      // Tasks without a channel use the default one, or else the first connected.
      QV_TRY_ASSIGN(const std::string token,
                    fresh_youtube_access_token(store, channel.empty() ? std::nullopt : std::optional(channel)));
      QV_TRY_ASSIGN(auto client, youtube_http_client(YoutubeClientSlot::Api));
      QV_TRY_ASSIGN(const YoutubeEndpoints endpoints, youtube_endpoints());
      QV_TRY(check_bearer_target(endpoints.api_base));
      for (std::size_t start = 0; start < tasks.size(); start += kVideoIdsPerRequest) {
        std::string ids;
        for (std::size_t k = start; k < std::min(tasks.size(), start + kVideoIdsPerRequest); ++k) {
          if (!ids.empty()) ids += ',';
          ids += *tasks[k].youtubeVideoId;
        }
        const std::string url = endpoints.api_base + "/videos?part=snippet%2Cstatus&id=" + percent_encode(ids);
        auto answer = client->send({.url = url, .headers = {{"Authorization", "Bearer " + token}}});
        if (!answer) return fail(youtube_error_text(answer.error()));
        QV_TRY_ASSIGN(http::Response ok, ensure_youtube_success(std::move(*answer), "YouTube video status refresh failed"));
        auto parsed = json::parse_text(ok.body);
        if (!parsed) return fail(std::string(http::kDecodeErrorText) + ": " + parsed.error());
        const auto items = parsed->is_object() ? parsed->find("items") : parsed->end();
        // An answer without an item list skips this batch only; its videos count as not found.
        if (!parsed->is_object() || items == parsed->end() || !items->is_array()) continue;
        for (const nlohmann::json& item : *items) {
          if (!item.is_object()) continue;
          const auto id = item.find("id");
          if (id != item.end() && id->is_string()) states[id->get<std::string>()] = item;
        }
      }
      return {};
    };
    if (auto read = read_states(); !read) {
      warnings.push_back(read.error());
      // Drops what earlier batches brought, so the group is treated alike. Its tasks are still
      // reported below, with the status they have in the store.
      states.clear();
    }
    for (const PublishingTask& task : tasks) {
      std::optional<std::string> public_since;
      bool now_public = false;
      if (auto found = states.find(*task.youtubeVideoId); found != states.end()) {
        const nlohmann::json& item = found->second;
        const auto status = item.find("status");
        if (status != item.end() && status->is_object()) {
          const auto privacy = status->find("privacyStatus");
          // Anything but a clear "public" leaves the stored status alone, including a video
          // YouTube didn't return.
          now_public = privacy != status->end() && privacy->is_string() && privacy->get<std::string>() == "public";
        }
        const auto snippet = item.find("snippet");
        if (snippet != item.end() && snippet->is_object()) {
          const auto at = snippet->find("publishedAt");
          if (at != snippet->end() && at->is_string()) public_since = at->get<std::string>();
        }
      }
      // The update also runs when nothing changes, because its result is the task as stored now,
      // or none if it is gone.
      QV_TRY_ASSIGN(auto stored, update_stored_task(store, task.localPublishId, [&](PublishingTask& t) {
        if (!now_public) return;
        t.status = "published";
        t.privacyStatus = "public";
        // YouTube's own time wins, then the recorded one, then the planned one; the current time
        // is used when none is known.
        t.publishedAt = public_since ? public_since
                        : t.publishedAt ? t.publishedAt
                        : t.scheduledAt ? t.scheduledAt
                                        : std::optional(utc_now_seconds_z());
        t.updatedAt = unix_time_seconds_string();
      }));
      if (!stored) continue;  // deleted meanwhile: nothing to store or report
      QV_TRY(persist_publishing_store(store));
      // A failed report becomes a warning and the loop goes on, so one task can't keep the others
      // from being reported. A failed save just above does end the run.
      if (auto sent = sync_published_post(server_url, access_token, *stored, stored->status); sent) {
        ++reported;
      } else {
        warnings.push_back(sent.error());
      }
      handled.push_back(std::move(*stored));
    }
  }
  std::string joined;
  for (const std::string& w : warnings) joined += (joined.empty() ? "" : "; ") + w;
  // An error is returned only when tasks were handled, none could be reported and there were
  // warnings. If one of three reports got through, the caller gets all three tasks and the
  // warnings go to stderr.
  if (reported == 0 && !handled.empty() && !warnings.empty()) return fail(joined);
  if (!warnings.empty()) {
    std::fprintf(stderr, "YouTube publishing reconciliation completed with warnings: %s\n", joined.c_str());
    std::fflush(stderr);
  }
  return handled;
}

}  // namespace qv::app::youtube_publish
