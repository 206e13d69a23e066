// The request records of the export commands, read by the record layer from
// the page's arguments (object or array form, the system's exact texts).
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "project_files/artifacts.h"
#include "quorvane/record_json.h"

namespace qv::clip_export {

struct ExportHighlightClipRequest {
  std::string sourceVideoPath;
  std::string outputDir;
  double startSec = 0.0;
  double endSec = 0.0;
  std::optional<std::string> highlightId;
  std::optional<json::Value> highlight;
  std::optional<json::Value> editingSegment;
};

// The analysis artifacts as the page sends them back; a null manifest is a
// null value.
struct ArtifactBundleRecord {
  std::optional<json::Value> manifest;
  std::optional<json::Value> highlightScript;
  std::optional<json::Value> editingScript;
};

struct ExportTaskManifestRequest {
  std::string outputDir;
  ArtifactBundleRecord artifacts;
  std::optional<std::string> sourceFilename;
};

struct BatchExportHighlightsRequest {
  std::string sourceVideoPath;
  std::string outputDir;
  ArtifactBundleRecord artifacts;
  std::optional<std::string> sourceFilename;
};

struct ExportRenderedClipRequest {
  std::string localId;
  std::string clipId;
  std::string outputDir;
  std::string fileName;
};

const json::RecordSpec& record_spec(std::type_identity<ExportHighlightClipRequest>);
const json::RecordSpec& record_spec(std::type_identity<ArtifactBundleRecord>);
const json::RecordSpec& record_spec(std::type_identity<ExportTaskManifestRequest>);
const json::RecordSpec& record_spec(std::type_identity<BatchExportHighlightsRequest>);
const json::RecordSpec& record_spec(std::type_identity<ExportRenderedClipRequest>);

}  // namespace qv::clip_export
