// The request records of the task commands, read in object or array form by
// the record JSON layer ("struct StartTaskRequest with 3 elements", ...).
//
// Owns: the three field tables. Does not belong here: the bodies
// (task_commands.h), argument reading (call_context.h).
//
// Thread rules: plain values.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "quorvane/records.h"

namespace qv::app {

struct StartTaskRequest {
  std::string sourceVideoPath;
  ProductionPreferences productionPreferences;  // the defaults when absent; null refused
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};

struct CopyTaskRequest {
  std::string sourceLocalId;
  std::string candidateStrategy;
  std::optional<TarnelCloudCredentials> tarnelCloudCredentials;
};

// Every member may be null; the array form needs all four elements.
struct AbortLocalPipelineRequest {
  std::optional<std::string> jobId;
  std::optional<std::string> localId;
  std::optional<std::string> error;
  std::optional<std::string> message;
};

const json::RecordSpec& record_spec(std::type_identity<StartTaskRequest>);
const json::RecordSpec& record_spec(std::type_identity<CopyTaskRequest>);
const json::RecordSpec& record_spec(std::type_identity<AbortLocalPipelineRequest>);

}  // namespace qv::app
