// Steps shared by the task command bodies (private to them).
#pragma once

#include <filesystem>
#include <optional>

#include "pipeline_queue/pipeline_queue.h"
#include "quorvane/records.h"
#include "quorvane/result.h"

namespace qv::app {

class TaskStore;

// Creates the folder with its missing parents; fails with the I/O text.
[[nodiscard]] Result<void> create_task_folder(const std::filesystem::path& folder);

// The configuration of an existing task's new run: task_run_config of the
// stored configuration, then the request's credentials.
[[nodiscard]] Result<AppConfig> existing_task_config(const TaskStore& store, const ClipTask& task,
                                                     const std::optional<TarnelCloudCredentials>& credentials);

[[nodiscard]] PipelineJob pipeline_job(PipelineJobKind kind, ClipTask task, AppConfig config,
                                       std::filesystem::path work_dir);

}  // namespace qv::app
