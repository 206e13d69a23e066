// The built-in sample project: a completed task over a gameplay video that
// ships in the resource folder ("sample-project/v1") with its analysis files,
// cover and one rendered clip master, installed without running any model.
// An earlier sample task is reused while its video and manifest are on disk.
// Owns the install steps only; the fixture's content is made at build time
// by tools/sample_project, the task record rules by the task store.
//
// Thread rules: runs on the blocking pool; holds no lock of its own, the
// store and the render queue lock themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "project_files/services.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "task_store/task_store.h"

namespace qv::app {

inline constexpr std::uint32_t kSampleVersion = 1;
inline constexpr std::string_view kSampleClipId = "clip-002";

// <resource folder>/sample-project/v1; fails with "Unable to locate
// application resources: <reason>".
[[nodiscard]] Result<std::filesystem::path> sample_fixture_dir();

// Reuses the newest sample task of this version when its video and manifest
// still exist, else installs a new one.
[[nodiscard]] Result<ClipTask> install_sample_project(const std::filesystem::path& fixture_dir, TaskStore& store,
                                                      project_files::ClipRenderQueue& render_queue);

// Copies the media, the artifacts and the rendered master and stores a new
// completed sample task.
[[nodiscard]] Result<ClipTask> install_sample_task(const std::filesystem::path& fixture_dir, TaskStore& store,
                                                   project_files::ClipRenderQueue& render_queue);

// Copies `source` into `target` recursively, replacing files that exist.
[[nodiscard]] Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                              const std::filesystem::path& target);

// Points every cover index entry at the new task's thumbnail folder.
[[nodiscard]] Result<void> relink_sample_cover_index(const std::filesystem::path& task_dir);

// Installs the fixture's clip master as the clip's rendered master and marks
// it ready. A master already there that differs from the fixture's (the user
// rendered the clip again) is kept, and its render state left alone.
[[nodiscard]] Result<void> install_sample_render(const std::filesystem::path& fixture_dir, std::string_view local_id,
                                                 project_files::ClipRenderQueue& render_queue);

}  // namespace qv::app
