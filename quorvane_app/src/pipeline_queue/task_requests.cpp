/*
 * Tells the record JSON layer how to read the three request records. Each table ties a JSON name
 * to a struct member and says whether it may be missing, and the record_spec overloads, chosen by
 * a std::type_identity tag, hand out the table under the record's name. A new request member needs
 * an entry in its table as well as in the struct.
 */
#include "pipeline_queue/task_requests.h"

namespace qv::app {
namespace {

using json::field;
using json::FieldSpec;
using json::Presence;
using json::RecordSpec;

constexpr FieldSpec kStartTaskRequest[] = {
    field<&StartTaskRequest::sourceVideoPath>("sourceVideoPath", Presence::required),
    field<&StartTaskRequest::productionPreferences>("productionPreferences", Presence::defaulted),
    field<&StartTaskRequest::tarnelCloudCredentials>("tarnelCloudCredentials", Presence::optional_may_be_left_out),
};

constexpr FieldSpec kCopyTaskRequest[] = {
    field<&CopyTaskRequest::sourceLocalId>("sourceLocalId", Presence::required),
    field<&CopyTaskRequest::candidateStrategy>("candidateStrategy", Presence::required),
    field<&CopyTaskRequest::tarnelCloudCredentials>("tarnelCloudCredentials", Presence::optional_may_be_left_out),
};

constexpr FieldSpec kAbortLocalPipelineRequest[] = {
    field<&AbortLocalPipelineRequest::jobId>("jobId", Presence::optional),
    field<&AbortLocalPipelineRequest::localId>("localId", Presence::optional),
    field<&AbortLocalPipelineRequest::error>("error", Presence::optional),
    field<&AbortLocalPipelineRequest::message>("message", Presence::optional),
};

}  // namespace

// The two records that may carry credentials are never written.
const RecordSpec& record_spec(std::type_identity<StartTaskRequest>) {
  // The trailing false is what rules out writing; AbortLocalPipelineRequest omits it and takes the
  // default.
  static constexpr RecordSpec spec{"StartTaskRequest", kStartTaskRequest, false};
  // Returning a reference is sound because the spec is static and outlives the call.
  return spec;
}
const RecordSpec& record_spec(std::type_identity<CopyTaskRequest>) {
  static constexpr RecordSpec spec{"CopyTaskRequest", kCopyTaskRequest, false};
  return spec;
}
const RecordSpec& record_spec(std::type_identity<AbortLocalPipelineRequest>) {
  static constexpr RecordSpec spec{"AbortLocalPipelineRequest", kAbortLocalPipelineRequest};
  return spec;
}

}  // namespace qv::app
