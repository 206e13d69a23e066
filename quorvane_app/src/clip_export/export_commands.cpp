// Handlers of the export commands; the bodies are in clip_export.
#include "clip_export/export_commands.h"

#include "clip_export/batch_export.h"
#include "clip_export/highlight_export.h"
#include "commands/call_context.h"

namespace qv::app {
namespace {

// Every export reads its request record, runs on the blocking pool and
// answers the path it wrote.
template <typename Request, Result<std::string> (*Body)(const Request&)>
Answer handle_export(CallContext& c) {
  QV_TRY_ASSIGN(auto request, c.arguments<Request>());
  Result<std::string> path = c.run_blocking([&] { return Body(request); });
  if (!path) return fail(path.error());
  return JsonText{json::to_compact(*path)};
}

}  // namespace

void register_export_commands(HandlerTable& table) {
  using namespace clip_export;
  table.add("batch_export_highlights",
            handle_export<BatchExportHighlightsRequest, &batch_export_highlights>);
  table.add("export_rendered_clip", handle_export<ExportRenderedClipRequest, &export_rendered_clip>);
  table.add("export_highlight_clip", handle_export<ExportHighlightClipRequest, &export_highlight_clip>);
  table.add("export_task_manifest", handle_export<ExportTaskManifestRequest, &export_task_manifest>);
}

}  // namespace qv::app
