// Diagnostics upload: the pending session logs, local model server logs and
// crash logs of earlier days and the crash dumps and reports of any day, each
// redacted (text logs), packed as a one-entry ZIP, announced to the service
// and sent to the upload target it names, recorded in the kind's ledger; the
// crash event after a crash file; the session event before every call.
//
// Upload targets named by the service are held to http/https (no redirects
// are followed), https except loopback, and may not set Host, Content-Length
// or Transfer-Encoding.
//
// Thread rules: upload_pending_client_logs blocks its thread (a blocking-pool
// worker); redact_diagnostic_text and build_single_entry_zip are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/http_client.h"
#include "quorvane/record_json.h"
#include "quorvane/records.h"
#include "quorvane/result.h"
#include "telemetry/install_key.h"

namespace qv::app {

struct DiagnosticLogKind {
  std::string_view kind;
  std::string_view folder;
  std::string_view namePrefix;
  std::string_view extension;
  std::string_view ledgerFileName;
  std::string_view archiveEntryName;
  std::optional<std::uint64_t> maxBytes;
  bool includeToday = false;
  bool sendsCrashEvent = false;
};

// The five kinds, in scan and ledger order.
[[nodiscard]] const std::vector<DiagnosticLogKind>& diagnostic_log_kinds();

struct PendingDiagnosticFile {
  const DiagnosticLogKind* kind = nullptr;
  std::filesystem::path path;
  std::string fileName;
  std::string logDate;
};

struct UploadPendingClientLogsRequest {
  std::optional<std::string> accessToken;
};
const json::RecordSpec& record_spec(std::type_identity<UploadPendingClientLogsRequest>);

struct ClientLogUploadSummary {
  std::uint64_t attempted = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t skipped = 0;
};
const json::RecordSpec& record_spec(std::type_identity<ClientLogUploadSummary>);

// Every key's value (up to white space, ",", "}" or "]") becomes "<redacted>";
// one linear pass per key, in the fixed key order.
[[nodiscard]] std::string redact_diagnostic_text(std::string_view text);

// A ZIP archive in memory with one deflated entry dated 1980-01-01 00:00.
[[nodiscard]] Result<std::string> build_single_entry_zip(std::string_view entry_name, std::string_view content);

// The date a file name carries for its kind, or none (the file is passed over).
[[nodiscard]] std::optional<std::string> diagnostic_file_date(const DiagnosticLogKind& kind, std::string_view name);

// The files to upload now, all kinds together in upload order (not cut to 5).
[[nodiscard]] Result<std::vector<PendingDiagnosticFile>> scan_pending_diagnostics(
    const std::filesystem::path& app_data_dir, std::string_view today);

// One file: redaction or size check, archive, service request, upload,
// crash event. Errors begin "upload failed: " or "crash event failed: ".
[[nodiscard]] Result<void> upload_client_log_file(const http::Client& client, const AppConfig& config,
                                                  const UploadPendingClientLogsRequest& request,
                                                  const PendingDiagnosticFile& file, const InstallKeyPlace& place);

// The command's body.
[[nodiscard]] Result<ClientLogUploadSummary> upload_pending_client_logs(const AppConfig& config,
                                                                        const UploadPendingClientLogsRequest& request,
                                                                        const InstallKeyPlace& place);

}  // namespace qv::app
