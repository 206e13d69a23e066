/*
 * Makes JPEG frames of a task's source video or rendered clips and keeps them as a file cache in
 * the task's "thumbnails" folder. A request is first split into jobs and immediate errors, then a
 * blocking job takes each item through a cache lookup and, on a miss, an extraction under the
 * worker lock. The file name is the cache key: it joins the item's key, the time and a hash of the
 * input's state, so a changed input leads to a new name. A failed item yields an error result of
 * its own and does not stop the others.
 */
#include "project_files/task_thumbnails.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <variant>

#include "project_files/thumbnail_lock.h"
#include "quorvane/platform/file_digest.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"
#include "quorvane/runtime.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"

namespace qv::project_files {

namespace fs = std::filesystem;

namespace {

// The item is a copy because job_for replaces its cache version for rendered clips.
struct ThumbnailJob {
  fs::path input;
  ThumbnailRequestItem item;
};

ThumbnailResult item_error(const ThumbnailRequestItem& item, std::string error) {
  return ThumbnailResult{item.key, std::nullopt, std::move(error)};
}

ThumbnailResult item_path(const ThumbnailRequestItem& item, const fs::path& path) {
  return ThumbnailResult{item.key, app::path_to_record_text(path), std::nullopt};
}

// Writes eight bytes, lowest first, so the hash input does not depend on the machine's byte order:
// 258 becomes 02 01 and six zero bytes.
void append_le(std::string& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

int thumbnail_size(const ThumbnailRequestItem& item) {
  if (!item.maxDimension) return kDefaultThumbnailSize;
  // A request for 100 gives 160 and one for 4000 gives 1920.
  return std::clamp(*item.maxDimension, 160, 1920);
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Steps after the cache missed: under the worker lock, look again, extract
// to a temporary sibling and move it into place.
ThumbnailResult extract_locked(const fs::path& input, const fs::path& folder, const fs::path& target,
                               const ThumbnailRequestItem& item, ThumbnailExtractor& extractor) {
  auto guard = thumbnail_worker_lock().lock(app::kPoisonedLock);
  if (!guard) return item_error(item, "Thumbnail worker unavailable: " + guard.error());
  // Another worker may have made this frame while this one waited for the lock.
  if (is_usable_thumbnail(target)) return item_path(item, target);
  // The temporary file sits in the target's own folder so that the rename stays within one file
  // system, and its random name keeps attempts apart.
  const fs::path temp = folder / (".thumbnail-" + platform::uuid_v4() + ".tmp");
  if (auto extracted = extractor.extract_thumbnail(input, temp, item.timeSec, thumbnail_size(item)); !extracted) {
    remove_quietly(temp);
    return item_error(item, extracted.error());
  }
  // An extractor that reports success may still have left a missing or tiny file, which must not
  // enter the cache.
  if (!is_usable_thumbnail(temp)) {
    remove_quietly(temp);
    return item_error(item, "Generated thumbnail is empty");
  }
  // The lock is still held, so a target that appeared during extraction came from a writer outside
  // it; that file is kept and ours dropped.
  if (is_usable_thumbnail(target)) {
    remove_quietly(temp);
    return item_path(item, target);
  }
  std::error_code error;
  fs::rename(temp, target, error);
  if (error) {
    remove_quietly(temp);
    return item_error(item, "Cannot cache thumbnail: " + app::io_error_text(error));
  }
  return item_path(item, target);
}

ThumbnailResult make_thumbnail(const fs::path& input, const fs::path& folder, const std::string& default_hash,
                               const ThumbnailRequestItem& item, ThumbnailExtractor& extractor) {
  // Must come before the name is built: thumbnail_time_ms would turn NaN or a negative time into 0
  // and answer the first frame.
  if (!std::isfinite(item.timeSec) || item.timeSec < 0.0) return item_error(item, "Invalid thumbnail time");
  const std::string hash = item.cacheVersion ? thumbnail_cache_hash(input, *item.cacheVersion) : default_hash;
  // Key "clip 1" at 2.5 seconds gives "clip-1-2500-", then the hash and ".jpg". Times that round
  // to the same millisecond share a file.
  const fs::path target = folder / (thumbnail_key_slug(item.key) + "-" +
                                    std::to_string(thumbnail_time_ms(item.timeSec)) + "-" + hash + ".jpg");
  // This lookup takes no lock; extract_locked moves finished files into place, so a half-written
  // frame does not appear under the target name.
  if (is_usable_thumbnail(target)) return item_path(item, target);
  return extract_locked(input, folder, target, item, extractor);
}

// The job of one item, or its immediate error result when its clip has no
// usable rendered master.
std::variant<ThumbnailJob, ThumbnailResult> job_for(const ThumbnailRequestItem& item, const fs::path& source,
                                                    const std::map<std::string, ClipRenderState>& states) {
  if (!item.clipId) return ThumbnailJob{source, item};
  auto state = states.find(*item.clipId);
  if (state == states.end() || state->second.status != "ready" || !state->second.output_path ||
      !app::file_has_content(fs::path(*state->second.output_path))) {
    return item_error(item, "Rendered clip is not available for thumbnail generation");
  }
  ThumbnailJob job{fs::path(*state->second.output_path), item};
  // The render's update time replaces any version the request carried, so a clip rendered again to
  // the same path gets new thumbnails.
  job.item.cacheVersion = state->second.updated_at;
  return job;
}

}  // namespace

bool is_usable_thumbnail(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return false;
  auto size = fs::file_size(path, error);
  return !error && size >= kSmallestUsableThumbnailBytes;
}

std::uint64_t thumbnail_time_ms(double time_sec) {
  const double ms = std::round(time_sec * 1000.0);
  // Written as a negated test so that NaN also gives 0.
  if (!(ms > 0.0)) return 0;
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Reduces a key to ASCII letters, digits, "_" and "-", so the later cut to 80 bytes cannot split a
// character. "Café 1" becomes "Caf--1"; a key with nothing left after trimming dashes becomes
// "frame".
std::string thumbnail_key_slug(std::string_view key) {
  std::string slug;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: its character already gave one "-"
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    slug.push_back(kept ? static_cast<char>(c) : '-');
  }
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) return "frame";
  slug = slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.size() > 80) slug.resize(80);
  return slug;
}

// Hashes path, size, modification time and version, in that order. A size or time that cannot be
// read is left out instead of failing the call. Changing the order or widths renames the cache
// entries, so existing frames would be made again.
std::string thumbnail_cache_hash(const fs::path& input, std::optional<std::string_view> version) {
  std::string bytes = app::path_to_record_text(input);
  std::error_code error;
  const auto size = fs::file_size(input, error);
  if (!error) {
    append_le(bytes, size);
    const auto modified = fs::last_write_time(input, error);
    if (!error) {
      const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
      if (ns >= 0) {
        // Nanoseconds as a 16-byte number; the high half is zero for any
        // time a 64-bit clock can hold.
        append_le(bytes, static_cast<std::uint64_t>(ns));
        append_le(bytes, 0);
      }
    }
  }
  if (version) bytes.append(*version);
  return platform::sha256_hex(bytes).substr(0, 12);
}

std::vector<ThumbnailResult> generate_thumbnails(const fs::path& input, const fs::path& folder,
                                                 std::span<const ThumbnailRequestItem> items,
                                                 ThumbnailExtractor& extractor) {
  std::vector<ThumbnailResult> results;
  // Without the folder no frame can be stored, so each item gets the same error and the list still
  // matches the request one for one.
  if (auto created = app::create_app_folder(folder); !created) {
    for (const auto& item : items) results.push_back(item_error(item, "Cannot create thumbnail cache: " + created.error()));
    return results;
  }
  const std::string default_hash = thumbnail_cache_hash(input);
  for (const auto& item : items) results.push_back(make_thumbnail(input, folder, default_hash, item, extractor));
  return results;
}

// Results with immediate errors come first and generated ones after, so the answer may differ from
// the request's order; callers should match by key.
Result<std::vector<ThumbnailResult>> ensure_task_thumbnails(app::TaskStore& store, const ThumbnailServices& services,
                                                            const EnsureTaskThumbnailsRequest& request) {
  const std::string local_id(trim_unicode_white_space(request.localId));
  auto task = store.find_task(local_id);
  if (!task) return fail("Task not found");
  if (!app::file_has_content(fs::path(task->sourceVideoPath))) return fail("Source video file not found");
  if (request.items.size() > kMaxThumbnailItems) return fail("Too many thumbnail requests");
  QV_TRY_ASSIGN(fs::path task_dir, app::task_work_dir(local_id));
  const fs::path folder = task_dir / "thumbnails";

  std::map<std::string, ClipRenderState> states;
  for (auto& state : services.render_queue.get_clip_render_states(local_id)) {
    states.insert_or_assign(state.clip_id, std::move(state));
  }
  std::vector<ThumbnailResult> results;
  std::vector<ThumbnailJob> jobs;
  for (const auto& item : request.items) {
    auto job = job_for(item, fs::path(task->sourceVideoPath), states);
    if (auto* ready = std::get_if<ThumbnailJob>(&job)) {
      jobs.push_back(std::move(*ready));
    } else {
      results.push_back(std::get<ThumbnailResult>(std::move(job)));
    }
  }
  auto generated = Runtime::global()
                       .spawn_blocking([&jobs, &folder, &extractor = services.extractor] {
                         std::vector<ThumbnailResult> out;
                         for (const auto& job : jobs) {
                           // Jobs can have different inputs while generate_thumbnails takes a
                           // single one, hence one call per item.
                           auto one = generate_thumbnails(job.input, folder, std::span(&job.item, 1), extractor);
                           out.insert(out.end(), one.begin(), one.end());
                         }
                         return out;
                       })
                       .wait("Thumbnail worker failed: ");
  if (!generated) return fail(generated.error());
  results.insert(results.end(), generated->begin(), generated->end());
  for (const auto& result : results) {
    // Error results have no path and so nothing to admit.
    if (result.path) QV_TRY(app::allow_app_data_asset(services.asset_scope, fs::path(*result.path)));
  }
  return results;
}

}  // namespace qv::project_files
