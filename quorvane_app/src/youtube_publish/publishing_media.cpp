/*
 * Takes a rendered clip from the local project to a signed upload address in three separate calls.
 * The first renders the clip's master when the existing one is out of date and answers its path
 * and size; the other two take a path, hash the file or stream it over HTTP. Both of these pass
 * the path through the same folder check and then work on the canonical path it returns. No state
 * is kept between the calls, so each one looks at the file on disk again.
 */
#include "youtube_publish/publishing_media.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "clip_render/render_worker.h"
#include "http_clients.h"
#include "project_files/clip_video_spec.h"
#include "quorvane/http_client.h"
#include "quorvane/os_error.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/text.h"
#include "shell_helpers.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::app::youtube_publish {
namespace {

namespace fs = std::filesystem;

// Twenty minutes, given to the HTTP client that sends the video.
constexpr std::uint64_t kSignedUploadTimeoutSec = 1200;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The canonical path of a file inside <app data>/rendered-clips, or `refused`.
Result<fs::path> rendered_master_only(std::string_view path, std::string_view refused) {
  // Resolving links and ".." needs the file to exist, so a missing file fails here and not with
  // the refusal text.
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(path), ec);
  if (ec) return fail("Failed to resolve publication video: " + io_error_text(ec));
  QV_TRY_ASSIGN(const fs::path data, app_data_dir());
  const fs::path root = fs::canonical(data / "rendered-clips", ec);
  if (ec) return fail("Failed to resolve rendered clips directory: " + io_error_text(ec));
  // Compares whole path components, not characters: with a root of /data/rendered-clips,
  // /data/rendered-clips/a.mp4 passes and /data/rendered-clips-old/a.mp4 is refused. A path
  // shorter than the root runs out first and is refused too.
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (f == file.end() || *f != *r) return fail(std::string(refused));
  }
  return file;
}

// Header names ignore case, so "HOST" and "Host" must both match. These three name the target and
// frame the body, which the request's own url and upload_size already settle.
bool service_named_header(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower == "host" || lower == "content-length" || lower == "transfer-encoding";
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<PrepareProjectPublishingClipRequest>) {
  using T = PrepareProjectPublishingClipRequest;
  using json::Presence;
  // The field table and the spec are static because the caller gets a reference that must outlive
  // this call.
  static constexpr json::FieldSpec fields[] = {
      json::field<&T::localId>("localId", Presence::required),
      json::field<&T::clipId>("clipId", Presence::required),
      json::field<&T::authContext>("authContext", Presence::optional)};
  static constexpr json::RecordSpec spec{"PrepareProjectPublishingClipRequest", fields, false};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<PreparedPublishingClip>) {
  using T = PreparedPublishingClip;
  using json::Presence;
  static constexpr json::FieldSpec fields[] = {json::field<&T::sourceVideoPath>("sourceVideoPath", Presence::required),
                                               json::field<&T::sizeBytes>("sizeBytes", Presence::required)};
  static constexpr json::RecordSpec spec{"PreparedPublishingClip", fields};
  return spec;
}

// Works from whichever files exist: with the source video the master is checked and rendered again
// if stale; with only a master, that file is used as it is; with neither, the call fails.
Result<PreparedPublishingClip> prepare_project_publishing_clip(const TaskStore& store,
                                                               const PrepareProjectPublishingClipRequest& request,
                                                               const MasterRenderer& render) {
  const std::string local_id(trim_unicode_white_space(request.localId));
  QV_TRY_ASSIGN(const std::optional<std::string> clip_id, validate_clip_id(request.clipId));
  if (!clip_id) return fail(std::string("Clip ID is required"));
  const std::optional<ClipTask> task = store.find_task(local_id);
  if (!task) return fail(std::string("Task not found"));
  QV_TRY_ASSIGN(const fs::path master, rendered_master_path(local_id, *clip_id));
  std::error_code ec;
  const fs::path source(task->sourceVideoPath);
  // With the error_code overload a path that cannot be examined counts as absent instead of
  // throwing.
  const bool have_master = fs::is_regular_file(master, ec);
  const bool have_source = !task->sourceVideoPath.empty() && fs::is_regular_file(source, ec);
  if (!have_source && !have_master) return fail(std::string("Original video not found; cannot prepare publishing clip"));
  if (have_source) {
    fs::path spec;
    // A spec file chosen for this very clip wins; only without one is the spec loaded through the
    // task and a style chooser.
    if (auto own = project_files::choose_video_spec_file(local_id, *clip_id)) {
      spec = *own;
    } else {
      render::StyleChooser chooser;
      QV_TRY_ASSIGN(spec, project_files::load_clip_video_spec(*task, local_id, *clip_id, chooser));
    }
    // The folder has to exist before the renderer is asked to write the master into it.
    QV_TRY(create_app_folder(master.parent_path()));
    if (!render::is_rendered_master_fresh(spec, source, master)) {
      QV_TRY(render::replace_rendered_master(master, [&] { return render(spec, source, master); }));
    }
  }
  // Measured after any rendering, so the size belongs to the file being handed out. It also
  // catches a master that is not there after all.
  const auto size = fs::file_size(master, ec);
  if (ec) return fail("Failed to read rendered clip: " + io_error_text(ec));
  return PreparedPublishingClip{.sourceVideoPath = path_to_record_text(master), .sizeBytes = size};
}

Result<std::string> compute_file_sha256(std::string_view path) {
  QV_TRY_ASSIGN(const fs::path file,
                rendered_master_only(path, "Only Quorvane rendered masters can be hashed for publishing"));
  auto digest = platform::sha256_file_hex(file);
  // The digest error tells whether opening or reading failed, and the message keeps that
  // difference.
  if (!digest) {
    return fail(std::string(digest.error().opening ? "Failed to open publication video: "
                                                   : "Failed to read publication video: ") +
                digest.error().text);
  }
  return std::move(*digest);
}

// Checks the address, the file, the method and the headers in that order before a client is
// obtained, so a refused argument never leads to a request. The file is streamed from disk, not
// loaded whole.
Result<std::uint64_t> upload_file_to_signed_url(std::string_view proxy_mode, std::string_view path,
                                                std::string_view url, std::string_view method,
                                                const std::map<std::string, std::string>& headers) {
  const std::string target(trim_unicode_white_space(url));
  const auto parts = http::parse_url(target);
  // For http and https an empty host is refused here, before the scheme rules below look at the
  // host.
  if (!parts || (parts->host.empty() && (parts->scheme == "http" || parts->scheme == "https"))) {
    return fail("Invalid signed upload URL: " + (parts ? std::string("empty host") : std::string("relative URL without a base")));
  }
  // Plain http is accepted for a loopback host only; any scheme other than http and https is
  // refused.
  if (parts->scheme == "http") {
    if (!http::is_loopback_host(parts->host)) return fail(std::string("Release builds require HTTPS for publication uploads"));
  } else if (parts->scheme != "https") {
    return fail(std::string("Signed uploads require an http(s) URL"));
  }
  QV_TRY_ASSIGN(const fs::path file,
                rendered_master_only(path, "Only Quorvane rendered masters can be uploaded for publishing"));
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return fail("Failed to read publication video: " + io_error_text(ec));
  if (size == 0) return fail(std::string("Publication video is empty; cannot upload"));
  // The "e" in the mode keeps child processes from inheriting the open file.
  std::unique_ptr<std::FILE, FileCloser> opened(std::fopen(file.c_str(), "rbe"));
  if (!opened) return fail("Failed to open publication video: " + last_os_error_text());
  const std::string verb(trim_unicode_white_space(method));
  // An HTTP method and a header name share the same token grammar, so the header name check serves
  // for both.
  if (!http::valid_header_name(verb)) return fail(std::string("Invalid signed upload method: invalid HTTP method"));
  // All headers are checked in a pass of their own, before any is copied into the request.
  for (const auto& [name, value] : headers) {
    if (service_named_header(name)) {
      return fail("Failed to upload publication video: the header " + name + " is set by Quorvane");
    }
    if (!http::valid_header_name(name)) return fail(std::string("Failed to upload publication video: invalid HTTP header name"));
    if (!http::valid_header_value(value)) {
      return fail("Failed to upload publication video: invalid HTTP header value for " + name);
    }
  }
  QV_TRY_ASSIGN(auto client, http_client_for_proxy_mode(proxy_mode, kSignedUploadTimeoutSec));

  // Exactly the headers the caller named, as the signed address expects.
  http::Request request{.method = verb, .url = target, .only_given_headers = true};
  for (const auto& [name, value] : headers) request.headers.push_back({name, value});
  std::optional<std::string> read_error;
  // A return of 0 means either the end of the file or a read error, so ferror tells them apart and
  // the error text is kept for the cancel hook and the check after sending.
  request.upload_reader = [&](std::span<char> out) -> std::size_t {
    const std::size_t got = std::fread(out.data(), 1, out.size(), opened.get());
    if (got == 0 && std::ferror(opened.get()) != 0) read_error = last_os_error_text();
    return got;
  };
  request.upload_size = size;
  // Stops the transfer once a disk read has failed, as the remaining bytes promised by upload_size
  // cannot follow.
  request.cancel = [&] { return read_error.has_value(); };
  auto answer = client->send(request);
  // Must come before the look at the answer: a failed read cancels the request, and the
  // cancellation would otherwise be reported as an upload failure.
  if (read_error) return fail("Failed to read publication video: " + *read_error);
  if (!answer) return fail("Failed to upload publication video: " + answer.error().with_detail());
  if (!answer->ok()) {
    return fail("Failed to upload publication video (HTTP " + std::to_string(answer->status) + "): " + answer->body);
  }
  return size;
}

}  // namespace qv::app::youtube_publish
