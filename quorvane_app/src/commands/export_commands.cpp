// Handlers of the export commands; the bodies are in clip_export.
#include "commands/export_commands.h"

#include "clip_export/batch_export.h"
#include "clip_export/highlight_export.h"
#include "commands/call_context.h"

namespace qv::app {
namespace {

// Each handler reads one record from the "request" argument, passes it to an export body through
// run_blocking and answers the path it gets back. An argument that can't be read ends the handler
// before the body starts. run_blocking hands back the finished Result, which is why the lambdas
// may borrow the request from the handler's frame. A body's error text goes out unchanged.
Answer handle_export_highlight_clip(CallContext& c) {
  QV_TRY_ASSIGN(auto request, c.record<clip_export::ExportHighlightClipRequest>("request"));
  Result<std::string> path = c.run_blocking([&] { return clip_export::export_highlight_clip(request); });
  if (!path) return fail(path.error());
  // The path is written as a JSON string, so quotes and backslashes in it reach the page escaped.
  return JsonText{json::to_compact(*path)};
}

Answer handle_export_task_manifest(CallContext& c) {
  QV_TRY_ASSIGN(auto request, c.record<clip_export::ExportTaskManifestRequest>("request"));
  Result<std::string> path = c.run_blocking([&] { return clip_export::export_task_manifest(request); });
  if (!path) return fail(path.error());
  return JsonText{json::to_compact(*path)};
}

Answer handle_batch_export_highlights(CallContext& c) {
  QV_TRY_ASSIGN(auto request, c.record<clip_export::BatchExportHighlightsRequest>("request"));
  Result<std::string> path = c.run_blocking([&] { return clip_export::batch_export_highlights(request); });
  if (!path) return fail(path.error());
  return JsonText{json::to_compact(*path)};
}

Answer handle_export_rendered_clip(CallContext& c) {
  QV_TRY_ASSIGN(auto request, c.record<clip_export::ExportRenderedClipRequest>("request"));
  Result<std::string> path = c.run_blocking([&] { return clip_export::export_rendered_clip(request); });
  if (!path) return fail(path.error());
  return JsonText{json::to_compact(*path)};
}

}  // namespace

// Dispatch looks names up by exact match, so these strings must stay equal to the ones callers
// send.
void register_export_commands(HandlerTable& table) {
  table.add("batch_export_highlights", handle_batch_export_highlights);
  table.add("export_rendered_clip", handle_export_rendered_clip);
  table.add("export_highlight_clip", handle_export_highlight_clip);
  table.add("export_task_manifest", handle_export_task_manifest);
}

}  // namespace qv::app
