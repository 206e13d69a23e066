/*
 * Ties the members of each export request to their JSON keys and marks which keys are required.
 * The record_spec overloads are told apart by their type_identity tag, and each returns a
 * reference to a static table. A new member in a request struct needs a row here as well.
 */
#include "clip_export/export_records.h"

namespace qv::clip_export {
namespace {
// Fields marked O are std::optional members in the structs, while those marked R are plain ones.
constexpr auto R = json::Presence::required;
constexpr auto O = json::Presence::optional;
}  // namespace

const json::RecordSpec& record_spec(std::type_identity<ExportHighlightClipRequest>) {
  using T = ExportHighlightClipRequest;
  // The clip itself needs the required fields; highlight and editingSegment feed just the text
  // file beside it. The table and spec are static because the returned reference is used after the
  // call.
  static constexpr json::FieldSpec fields[] = {
      json::field<&T::sourceVideoPath>("sourceVideoPath", R), json::field<&T::outputDir>("outputDir", R),
      json::field<&T::startSec>("startSec", R),               json::field<&T::endSec>("endSec", R),
      json::field<&T::highlightId>("highlightId", O),         json::field<&T::highlight>("highlight", O),
      json::field<&T::editingSegment>("editingSegment", O)};
  static constexpr json::RecordSpec spec{"ExportHighlightClipRequest", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ArtifactBundleRecord>) {
  using T = ArtifactBundleRecord;
  // The manifest is passed on in whatever form it has; the scripts are objects.
  static constexpr json::FieldSpec fields[] = {json::field<&T::manifest, json::OptionalAnyValueKind>("manifest", O),
                                               json::field<&T::highlightScript>("highlightScript", O),
                                               json::field<&T::editingScript>("editingScript", O)};
  // The record's name here lacks the "Record" ending of the struct.
  static constexpr json::RecordSpec spec{"ArtifactBundle", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ExportTaskManifestRequest>) {
  using T = ExportTaskManifestRequest;
  // Without sourceFilename the output name uses the stem "manifest".
  static constexpr json::FieldSpec fields[] = {json::field<&T::outputDir>("outputDir", R),
                                               json::field<&T::artifacts>("artifacts", R),
                                               json::field<&T::sourceFilename>("sourceFilename", O)};
  static constexpr json::RecordSpec spec{"ExportTaskManifestRequest", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<BatchExportHighlightsRequest>) {
  using T = BatchExportHighlightsRequest;
  // No times appear here: the ranges come from the highlights inside artifacts.
  static constexpr json::FieldSpec fields[] = {
      json::field<&T::sourceVideoPath>("sourceVideoPath", R), json::field<&T::outputDir>("outputDir", R),
      json::field<&T::artifacts>("artifacts", R), json::field<&T::sourceFilename>("sourceFilename", O)};
  static constexpr json::RecordSpec spec{"BatchExportHighlightsRequest", fields};
  return spec;
}

const json::RecordSpec& record_spec(std::type_identity<ExportRenderedClipRequest>) {
  using T = ExportRenderedClipRequest;
  // fileName must be present but may be blank, in which case export_rendered_clip names the copy
  // after the clip id.
  static constexpr json::FieldSpec fields[] = {
      json::field<&T::localId>("localId", R), json::field<&T::clipId>("clipId", R),
      json::field<&T::outputDir>("outputDir", R), json::field<&T::fileName>("fileName", R)};
  static constexpr json::RecordSpec spec{"ExportRenderedClipRequest", fields};
  return spec;
}

}  // namespace qv::clip_export
