/*
 * Chooses the frames that stand for a project, has them extracted, and remembers them in an index
 * file beside the thumbnails; it also gathers the library's figures per task. A cover is either
 * one poster frame, used without a readable manifest, or three frames picked from the highlights.
 * A stored cover is checked first and reused, except that a poster gives way once a manifest can
 * be read. The entry for the app resolves the task's files, runs the build on a blocking worker
 * and then admits the resulting images to the asset scope.
 */
#include "project_files/project_cover.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>

#include "logger.h"
#include "project_files/artifacts.h"
#include "project_files/library_stats.h"
#include "project_files/task_thumbnails.h"
#include "quorvane/runtime.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::project_files {

namespace fs = std::filesystem;

namespace {

constexpr double kPosterTimeSec = 0.35;
constexpr std::int32_t kCoverFrameSize = 640;

ThumbnailRequestItem cover_item(std::size_t index, double time_sec) {
  return ThumbnailRequestItem{"project-cover-" + std::to_string(index), time_sec, kCoverFrameSize, std::nullopt,
                              std::nullopt};
}

double number_or_zero(const Json& value, std::string_view key) {
  return json_number_field(value, key).value_or(0.0);
}

// Orders reals totally: negative zero below zero, as IEEE totalOrder does.
std::int64_t total_order_key(double value) {
  // As integers, the bits of non-negative doubles already sort by value, but negative ones sort
  // backwards. Flipping all bits below the sign corrects that: -0.0 becomes -1, just under the 0
  // of +0.0. NaN gets a fixed place too, so the sort's comparison stays consistent.
  auto bits = std::bit_cast<std::int64_t>(value);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  // Resolving both sides removes links and ".." before the comparison. The file must lie directly
  // in the folder, not in a subfolder, and a path that does not exist counts as outside.
  const fs::path canonical_path = fs::canonical(path, error);
  if (error) return false;
  const fs::path canonical_folder = fs::canonical(folder, error);
  if (error) return false;
  return canonical_path.parent_path() == canonical_folder;
}

// The stored cover when it is whole and every frame is a usable file inside
// the thumbnail folder; paths from the index are never trusted beyond that.
std::optional<std::vector<ThumbnailResult>> stored_cover(const fs::path& index_path, const fs::path& folder) {
  auto text = app::read_text_file(index_path);
  if (!text) return std::nullopt;
  auto entries = json::from_text<std::vector<ThumbnailResult>>(*text);
  // The two sizes are the ones build_project_cover writes: one poster or three highlight frames.
  if (!entries || (entries->size() != 1 && entries->size() != 3)) return std::nullopt;
  for (const auto& entry : *entries) {
    if (!entry.path || !is_usable_thumbnail(fs::path(*entry.path)) || !inside_folder(fs::path(*entry.path), folder)) {
      return std::nullopt;
    }
  }
  return std::move(*entries);
}

// A script that is absent, empty or unreadable is treated as not there, so it cannot stop the
// cover from being made out of the manifest.
std::optional<Json> read_if_present(const fs::path& path) {
  if (!app::file_has_content(path)) return std::nullopt;
  auto value = app::read_json_value(path);
  return value ? std::optional<Json>(std::move(*value)) : std::nullopt;
}

std::vector<ThumbnailRequestItem> cover_items(const std::optional<fs::path>& manifest_path,
                                              const fs::path& highlight_script_path,
                                              const fs::path& editing_script_path) {
  // The result's size carries meaning: one item is the poster, while choose_cover_times gives
  // three. build_project_cover relies on this to tell the cases apart, so a change to either count
  // has to be made there and in stored_cover too.
  const std::vector<ThumbnailRequestItem> poster{cover_item(0, kPosterTimeSec)};
  if (!manifest_path) return poster;
  auto manifest = app::read_json_value(*manifest_path);
  if (!manifest) {
    write_log(log_level::error, log_target::thumbnail, "project manifest unavailable; using source poster",
              "artifact=manifest error=" + manifest.error());
    return poster;
  }
  auto times = choose_cover_times(*manifest, read_if_present(highlight_script_path),
                                  read_if_present(editing_script_path));
  std::vector<ThumbnailRequestItem> items;
  for (std::size_t i = 0; i < times.size(); ++i) items.push_back(cover_item(i, times[i]));
  return items;
}

bool all_have_paths(const std::vector<ThumbnailResult>& results) {
  return std::all_of(results.begin(), results.end(), [](const ThumbnailResult& r) { return r.path.has_value(); });
}

constexpr json::FieldSpec kStatsFields[] = {
    json::field<&ProjectLibraryStatsItem::localId>("localId", json::Presence::required),
    json::field<&ProjectLibraryStatsItem::clipCount>("clipCount", json::Presence::optional),
    json::field<&ProjectLibraryStatsItem::sourceDurationSec>("sourceDurationSec", json::Presence::optional),
    json::field<&ProjectLibraryStatsItem::sourceSizeBytes>("sourceSizeBytes", json::Presence::optional),
};

// The figures of one task. The manifest and scripts are scanned rather than
// loaded as documents: the library reads every task's files at once, and the
// scan answers what the artifact bundle would (see library_stats.h).
ProjectLibraryStatsItem stats_of(const ClipTask& task) {
  ProjectLibraryStatsItem item{task.localId, std::nullopt, std::nullopt, std::nullopt};
  if (auto figures = task_artifact_figures(task)) {
    item.clipCount = figures->clip_count;
    // A zero or non-finite duration is dropped here, which lets the transcode state below supply
    // one instead.
    if (figures->duration_sec && std::isfinite(*figures->duration_sec) && *figures->duration_sec > 0) {
      item.sourceDurationSec = figures->duration_sec;
    }
  }
  if (!item.sourceDurationSec) {
    if (auto temp = app::task_temp_dir(task.localId)) item.sourceDurationSec = transcode_state_duration(*temp / "transcode-state");
  }
  std::error_code error;
  const auto size = fs::file_size(fs::path(task.sourceVideoPath), error);
  // An unreadable source only leaves the size out; the other figures are still returned.
  if (!error) item.sourceSizeBytes = size;
  return item;
}

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<ProjectLibraryStatsItem>) {
  static constexpr json::RecordSpec spec{"ProjectLibraryStatsItem", kStatsFields};
  return spec;
}

double highlight_cover_time(const Json& highlight) {
  const double start = std::max(json_number_field(highlight, "start_sec").value_or(0.0), 0.0);
  double span = 0.0;
  if (auto end = json_number_field(highlight, "end_sec")) span = std::max(*end, start) - start;
  // Written as a negation so that NaN also falls back to the start, as a missing end or one before
  // the start does.
  if (!(span > 0.0)) return start;
  return start + std::min(std::clamp(0.05 * span, 0.15, 0.35), 0.5 * span);
}

std::vector<double> choose_cover_times(const Json& manifest_in, const std::optional<Json>& highlight_script,
                                       const std::optional<Json>& editing_script) {
  // The merged manifest is used, so the cover draws on the same highlights as the artifact bundle.
  const Json manifest = build_artifact_bundle(manifest_in, highlight_script, editing_script).manifest;
  const Json empty = Json::array();
  const Json& highlights = manifest.is_object() && manifest.contains("highlights") && manifest["highlights"].is_array()
                               ? manifest["highlights"]
                               : empty;
  double duration = number_or_zero(manifest, "duration_sec");
  struct Candidate {
    double score;
    double time;
  };
  std::vector<Candidate> candidates;
  for (const Json& highlight : highlights) {
    // A manifest without a duration, or with one too short, is extended to the latest highlight
    // end; the spacing and the fill-in times below depend on it.
    duration = std::max(duration, number_or_zero(highlight, "end_sec"));
    auto score = json_number_field(highlight, "score");
    if (!score) score = json_number_field(highlight, "highlight_score");
    const double time = highlight_cover_time(highlight);
    if (std::isfinite(time) && time >= 0.0) candidates.push_back({score.value_or(0.0), time});
  }
  // Best score first. The stable sort keeps highlights with equal scores, including those without
  // any, in their listed order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  // 8% of the duration, within 8 to 180 seconds: 60 seconds gives 8, 600 gives 48, 3600 gives 180.
  const double spacing = std::clamp(0.08 * duration, 8.0, 180.0);
  std::vector<double> times;
  auto far_from_taken = [&](double t, double distance) {
    return std::all_of(times.begin(), times.end(), [&](double taken) { return std::abs(taken - t) >= distance; });
  };
  // The first pass takes the best candidates that keep the spacing. With a spacing of 8 and 10.2,
  // 12.2, 50.2 in score order, it takes 10.2 and 50.2.
  for (const auto& c : candidates) {
    if (times.size() < 3 && far_from_taken(c.time, spacing)) times.push_back(c.time);
  }
  // The second pass fills free places from the crowded ones, here 12.2. The tiny distance excludes
  // only times that are already taken or practically equal.
  for (const auto& c : candidates) {
    if (times.size() < 3 && far_from_taken(c.time, 0.001)) times.push_back(c.time);
  }
  // Three highlight times are put in playing order. A shorter list stays in score order, with the
  // fill-ins added behind it.
  if (times.size() == 3) std::sort(times.begin(), times.end());
  // Fractions are used from the front until there are three times: with 30 taken and a duration of
  // 100, the result is 30, 12, 50. The list therefore always has three entries, though they are
  // all 0 when nothing is known about the length.
  for (double fraction : {0.12, 0.5, 0.82}) {
    if (times.size() < 3) times.push_back(std::max(fraction * duration, 0.0));
  }
  return times;
}

Result<std::vector<ThumbnailResult>> build_project_cover(const fs::path& source, const fs::path& task_dir,
                                                         const std::optional<fs::path>& manifest_path,
                                                         const fs::path& highlight_script_path,
                                                         const fs::path& editing_script_path,
                                                         ThumbnailExtractor& extractor) {
  const fs::path folder = task_dir / "thumbnails";
  const fs::path index_path = folder / kCoverIndexFile;
  auto stored = stored_cover(index_path, folder);
  // A stored set of three is final here, even if the manifest has changed since;
  // prewarm_project_cover is the way to renew it.
  if (stored && !(manifest_path && stored->size() == 1)) return std::move(*stored);
  const auto items = cover_items(manifest_path, highlight_script_path, editing_script_path);
  // A poster stored while the analysis was running gives way to the highlight
  // frames once the manifest is there.
  if (stored && items.size() == 1) return std::move(*stored);
  auto results = generate_thumbnails(source, folder, items, extractor);
  // Failure means that no frame at all was made, and the first recorded error is then the reason
  // given. A partial set is still returned.
  if (std::none_of(results.begin(), results.end(), [](const ThumbnailResult& r) { return r.path.has_value(); })) {
    for (const auto& r : results) {
      if (r.error) return fail(*r.error);
    }
    return fail("No project cover thumbnails generated");
  }
  // Only a complete cover is remembered. With two of three frames made, the caller gets them but
  // no index is written, so the next call tries again.
  if ((results.size() == 1 || results.size() == 3) && all_have_paths(results)) {
    QV_TRY(app::write_file_atomically(index_path, json::to_compact(results)));
  }
  return results;
}

void prewarm_project_cover(const fs::path& source, const fs::path& task_dir, const fs::path& manifest_path,
                           const fs::path& highlight_script_path, const fs::path& editing_script_path,
                           ThumbnailExtractor& extractor) {
  std::error_code ignored;
  // Without the index no stored cover is found, so the build chooses its frames anew from the
  // current manifest. A missing index is no error.
  fs::remove(task_dir / "thumbnails" / kCoverIndexFile, ignored);
  auto built = build_project_cover(source, task_dir, manifest_path, highlight_script_path, editing_script_path, extractor);
  // There is no result to return, so a failure shows up only in the log.
  if (!built) write_log(log_level::error, log_target::thumbnail, "project cover prewarm failed", built.error());
}

Result<std::vector<ThumbnailResult>> ensure_project_cover_thumbnails(app::TaskStore& store,
                                                                     const CoverServices& services,
                                                                     std::string_view raw_local_id) {
  const std::string_view local_id = app::trim_white_space(raw_local_id);
  auto task = store.find_task(local_id);
  if (!task) return fail("Task not found");
  if (!app::file_has_content(fs::path(task->sourceVideoPath))) return fail("Source video file not found");
  QV_TRY_ASSIGN(fs::path task_dir, app::task_work_dir(local_id));
  // The recorded manifest comes first, then the one in the work folder. If neither has content,
  // the build falls back to the poster.
  std::optional<fs::path> manifest;
  if (task->manifestPath && app::file_has_content(fs::path(*task->manifestPath))) {
    manifest = fs::path(*task->manifestPath);
  } else if (app::file_has_content(task_dir / "manifest.json")) {
    manifest = task_dir / "manifest.json";
  }
  const fs::path highlight = task->highlightScriptPath ? fs::path(*task->highlightScriptPath)
                                                       : task_dir / "highlight-script.json";
  const fs::path editing = task->editingScriptPath ? fs::path(*task->editingScriptPath)
                                                   : task_dir / "editing-script.json";
  // The task captures local variables by reference, so this function must not return before the
  // work is finished; the wait on the same chain ensures that.
  auto built = Runtime::global()
                   .spawn_blocking([&] {
                     return build_project_cover(fs::path(task->sourceVideoPath), task_dir, manifest, highlight,
                                                editing, services.extractor);
                   })
                   .wait("Thumbnail worker failed: ");
  if (!built) return fail(built.error());
  // Frames without a path are passed over. An image that cannot be admitted fails the whole call,
  // although the cover files are already written.
  for (const auto& result : *built) {
    if (result.path) QV_TRY(app::allow_app_data_asset(services.asset_scope, fs::path(*result.path)));
  }
  return std::move(*built);
}

std::vector<ProjectLibraryStatsItem> get_project_library_stats(app::TaskStore& store) {
  std::vector<ProjectLibraryStatsItem> items;
  for (const ClipTask& task : store.list_tasks()) items.push_back(stats_of(task));
  return items;
}

std::optional<double> transcode_state_duration(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  constexpr std::string_view kSuffix = ".transcode.json";
  // The first file with a usable duration wins. Directory order is unspecified, so with several
  // such files it is not fixed which one that is. Files that cannot be read or parsed are skipped,
  // while a failing listing ends the search.
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) return std::nullopt;
    const std::string name = listing->path().filename().string();
    if (!app::is_valid_utf8(name) || !name.ends_with(kSuffix)) continue;
    auto text = app::read_text_file(listing->path());
    if (!text) continue;
    auto value = app::parse_json_value(*text);
    if (!value) continue;
    auto duration = json_number_field(*value, "duration_sec");
    if (duration && std::isfinite(*duration) && *duration > 0) return duration;
  }
  return std::nullopt;
}

}  // namespace qv::project_files
