/*
 * Installs a ready-made project from a resource folder into the app data folder and records it as
 * a completed task. A matching stored task whose video and manifest are on disk is reused;
 * otherwise files are copied under a new id. Both paths put the rendered clip in place first and
 * write the task record last, so a failed step leaves no new record behind. The video copy is
 * shared by tasks of one sample version, while artifacts and renders live in folders named after
 * the task id.
 */
#include "sample_project.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logger.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/record_json.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = log_target::sample_project;
// With kSampleVersion at 1 this is "v1". It names both the fixture folder and the media folder, so
// a new version number gets its own video copy.
const std::string kVersionFolder = "v" + std::to_string(kSampleVersion);

// The error_code overload keeps a missing or unreadable path from throwing; such a path simply
// counts as no file.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string text_of(const fs::path& path) { return path_to_record_text(path); }

// True when both files hold the same bytes.
bool same_content(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // A failed file_size returns the largest uintmax_t, so one failure makes the sizes differ. If
  // both calls fail the sizes match, and the error test is what returns false.
  if (fs::file_size(a, error) != fs::file_size(b, error) || error) return false;
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  // The four-iterator form also checks that both streams end together, and it stops at the first
  // differing byte without loading either file whole.
  return std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>());
}

// The manifestPath test must come before the dereference, since a record may have no manifest
// path.
bool reusable(const ClipTask& task) {
  return is_file(fs::path(task.sourceVideoPath)) && task.manifestPath && is_file(fs::path(*task.manifestPath));
}

// Takes the first match, so the result is the newest task only as far as list_tasks returns newest
// first. Tasks of another sample version are passed over.
std::optional<ClipTask> newest_sample_task(TaskStore& store) {
  for (ClipTask& task : store.list_tasks()) {
    if (task.projectOrigin == "sample" && task.sampleVersion == kSampleVersion) return std::move(task);
  }
  return std::nullopt;
}

Result<ClipTask> reuse_sample_task(ClipTask task, const fs::path& fixture_dir, TaskStore& store,
                                   project_files::ClipRenderQueue& render_queue) {
  task.productionPreferences.autoRender = false;
  // Must run before the next line, which moves the task away together with its localId. A failure
  // here also returns before the record is written.
  QV_TRY(install_sample_render(fixture_dir, task.localId, render_queue));
  QV_TRY_ASSIGN(ClipTask stored, store.insert_task(std::move(task)));
  write_log(log_level::info, kTarget, "existing sample project is ready");
  return stored;
}

// Only builds the record and checks no paths, so the caller must have copied the files first.
// Source and preview both point to the installed video, not to the fixture. Automatic rendering is
// turned off after the defaults are loaded, because the defaults would otherwise overwrite that
// choice.
ClipTask new_sample_record(std::string local_id, const fs::path& media_video, const fs::path& task_dir) {
  ClipTask task;
  task.localId = std::move(local_id);
  task.projectOrigin = "sample";
  task.sampleVersion = kSampleVersion;
  task.userId = "anonymous";
  task.serverUrl = "";
  task.candidateStrategy = "auto";
  task.llmMode = "local";
  task.productionPreferences = default_production_preferences();
  task.productionPreferences.autoRender = false;
  task.sourceVideoPath = text_of(media_video);
  task.previewVideoPath = text_of(media_video);
  task.status = "completed";
  task.progress = 1.0;
  task.message = "2 clips ready";
  task.manifestPath = text_of(task_dir / "manifest.json");
  task.highlightScriptPath = text_of(task_dir / "highlight-script.json");
  task.videoSpecPath = text_of(task_dir / "video-spec.json");
  task.createdAt = unix_time_seconds_string();
  task.updatedAt = task.createdAt;
  return task;
}

// Describes a JSON value for an error message: 1.5 gives "floating point `1.5`" and 3 gives
// "integer `3`". Arrays must be ruled out by the caller, because anything not matched above falls
// through to the integer text.
std::string json_kind(const nlohmann::json& value) {
  if (value.is_object()) return "map";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  if (value.is_null()) return "null";
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  return "integer `" + value.dump() + "`";
}

}  // namespace

// Builds the path without checking that the folder exists; install_sample_task does that check.
Result<fs::path> sample_fixture_dir() {
  auto resources = platform::resource_dir();
  if (!resources) return fail("Unable to locate application resources: " + resources.error());
  return *resources / "sample-project" / kVersionFolder;
}

Result<ClipTask> install_sample_project(const fs::path& fixture_dir, TaskStore& store,
                                        project_files::ClipRenderQueue& render_queue) {
  // If the stored task's files are gone, that record is not repaired here; installation continues
  // with a fresh id.
  if (auto existing = newest_sample_task(store); existing && reusable(*existing)) {
    return reuse_sample_task(std::move(*existing), fixture_dir, store, render_queue);
  }
  auto installed = install_sample_task(fixture_dir, store, render_queue);
  if (!installed) {
    write_log(log_level::error, kTarget, "installation failed", installed.error());
    return installed;
  }
  write_log(log_level::info, kTarget, "installation completed local_id=" + installed->localId);
  return installed;
}

// The fixture check comes before any folder is made, so incomplete resources leave the data folder
// untouched. A later failure can leave copied files on disk but no task record, because
// insert_task is the last step.
Result<ClipTask> install_sample_task(const fs::path& fixture_dir, TaskStore& store,
                                     project_files::ClipRenderQueue& render_queue) {
  const fs::path fixture_video = fixture_dir / "quorvane-sample-fortnite.mp4";
  if (!is_file(fixture_video) || !is_file(fixture_dir / "artifacts" / "manifest.json")) {
    return fail("Sample Project resources are incomplete at " + text_of(fixture_dir));
  }
  const std::string local_id = platform::uuid_v4();
  QV_TRY_ASSIGN(fs::path data_dir, app_data_dir());
  const fs::path media_dir = data_dir / "sample-project" / kVersionFolder;
  const fs::path media_video = media_dir / "Quorvane Sample - Fortnite.mp4";
  const fs::path task_dir = data_dir / "tasks" / local_id;
  // The media folder's name is fixed: a link planted in its place must not
  // make the copy below write outside the data folder.
  if (auto made = create_app_folder(media_dir); !made) {
    return fail("Unable to create Sample Project media directory: " + made.error());
  }
  std::error_code error;
  // The media path does not contain the task id, so a second sample task of the same version finds
  // this file and skips the copy.
  if (!is_file(media_video)) {
    fs::copy_file(fixture_video, media_video, fs::copy_options::overwrite_existing, error);
    if (error) return fail("Unable to install Sample Project video: " + io_error_text(error));
  }
  QV_TRY(copy_dir_recursive(fixture_dir / "artifacts", task_dir));
  // Needs the artifacts copied first, because it rewrites the copied index in the task folder and
  // leaves the fixture's own index as it was.
  QV_TRY(relink_sample_cover_index(task_dir));
  QV_TRY(install_sample_render(fixture_dir, local_id, render_queue));
  return store.insert_task(new_sample_record(local_id, media_video, task_dir));
}

// Merges into the target: files with the same name are replaced, and files found only in the
// target stay. The first error stops the copy, and what was copied before it remains.
Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error) return fail("Unable to create " + text_of(target) + ": " + io_error_text(error));
  fs::directory_iterator listing(source, error);
  if (error) return fail("Unable to read " + text_of(source) + ": " + io_error_text(error));
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) return fail(io_error_text(error));
    const fs::path entry = listing->path();
    const fs::path counterpart = target / entry.filename();
    const bool is_dir = listing->is_directory(error);
    if (error) return fail(io_error_text(error));
    if (is_dir) {
      QV_TRY(copy_dir_recursive(entry, counterpart));
      continue;
    }
    fs::copy_file(entry, counterpart, fs::copy_options::overwrite_existing, error);
    if (error) {
      return fail("Unable to copy " + text_of(entry) + " to " + text_of(counterpart) + ": " + io_error_text(error));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete. Without this check a partly read folder would be reported as a full
  // copy.
  if (error) return fail(io_error_text(error));
  return {};
}

Result<void> relink_sample_cover_index(const fs::path& task_dir) {
  const fs::path thumbnails = task_dir / "thumbnails";
  const fs::path index = thumbnails / "project-cover.json";
  auto text = read_text_file(index);
  // An index that cannot be read counts as having no covers to relink, so installation goes on. An
  // index that is read but is not a JSON array is an error.
  if (!text) return {};
  auto parsed = parse_json_value(*text);
  if (!parsed) return fail("Unable to read Sample Project cover index: " + parsed.error());
  if (!parsed->is_array()) {
    return fail("Unable to read Sample Project cover index: invalid type: " + json_kind(*parsed) +
                ", expected a sequence");
  }
  for (auto& entry : *parsed) {
    if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string()) continue;
    // Keeps only the file name and drops the old folder: "/old/thumbnails/a.jpg" becomes "a.jpg"
    // inside this task's thumbnails folder. Running it again gives the same paths. A path ending
    // in a slash has no file name, so that entry is left unchanged.
    const fs::path name = fs::path(entry["path"].get<std::string>()).filename();
    if (name.empty()) continue;
    entry["path"] = text_of(thumbnails / name);
  }
  std::ofstream out(index, std::ios::binary | std::ios::trunc);
  out << json::to_compact(*parsed);
  // Flushing before the test brings out write errors that would otherwise appear only in the
  // destructor, where they are lost.
  out.flush();
  if (!out) return fail("Unable to update Sample Project cover index: " + io_error_text(errno));
  return {};
}

// A fixture without a rendered master counts as success and leaves the clip's state unset. When
// there is one, the clip is marked ready only after the copy succeeds, so the state does not get
// ahead of the file.
Result<void> install_sample_render(const fs::path& fixture_dir, std::string_view local_id,
                                   project_files::ClipRenderQueue& render_queue) {
  const fs::path source = fixture_dir / "rendered" / kSampleClipId / "master.mp4";
  if (!is_file(source)) return {};
  QV_TRY_ASSIGN(fs::path data_dir, app_data_dir());
  const fs::path render_dir = data_dir / "rendered-clips" / std::string(local_id) / kSampleClipId;
  const fs::path master = render_dir / "master.mp4";
  // A master the user rendered again after editing is theirs to keep.
  if (file_has_content(master) && !same_content(master, source)) return {};
  // Past this point the master is either without content or identical to the fixture's, so
  // overwriting it loses no user work.
  std::error_code error;
  fs::create_directories(render_dir, error);
  if (error) return fail("Unable to create Sample Project render directory: " + io_error_text(error));
  fs::copy_file(source, master, fs::copy_options::overwrite_existing, error);
  if (error) return fail("Unable to install Sample Project render: " + io_error_text(error));
  (void)render_queue.set_clip_render_state(local_id, kSampleClipId, "ready", 1.0, text_of(master), std::nullopt);
  return {};
}

}  // namespace qv::app
