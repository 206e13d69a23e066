// Handlers of the export commands; the bodies are in clip_export.
#include "clip_export/export_commands.h"

#include "clip_export/batch_export.h"
#include "clip_export/highlight_export.h"
#include "commands/command_rows.h"

namespace qv::app {
namespace {

// Every export reads its request record, runs on the blocking pool and
// answers the path it wrote.
template <typename Request, Result<std::string> (*Body)(const Request&)>
Answer handle_export(CallContext& c, Under<"request", Request> request) {
  Result<std::string> path = c.run_blocking([&] { return Body(request); });
  if (!path) return fail(path.error());
  return JsonText{json::to_compact(*path)};
}

}  // namespace

std::span<const CommandRow> export_commands() {
  using namespace clip_export;
  static const CommandRow rows[] = {
      async_command<handle_export<BatchExportHighlightsRequest, &batch_export_highlights>>(
          "batch_export_highlights", "Batch highlight export task failed: ", answers_value<std::string>()),
      async_command<handle_export<ExportRenderedClipRequest, &export_rendered_clip>>(
          "export_rendered_clip", "Rendered clip export task failed: ", answers_value<std::string>()),
      async_command<handle_export<ExportHighlightClipRequest, &export_highlight_clip>>(
          "export_highlight_clip", "Highlight export task failed: ", answers_value<std::string>()),
      async_command<handle_export<ExportTaskManifestRequest, &export_task_manifest>>(
          "export_task_manifest", "Manifest export task failed: ", answers_value<std::string>()),
  };
  return rows;
}

}  // namespace qv::app
