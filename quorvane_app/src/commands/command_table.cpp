/*
 * Turns state objects and command names into the texts that rejections carry, and decides by
 * window label who may call. The functions are plain lookups that keep no state.
 */
#include "commands/command_table.h"

namespace qv::app {
namespace {

using S = StateObject;

constexpr std::string_view kWindowMain = "main";
constexpr std::string_view kEditorWindowPrefix = "editor-";

}  // namespace

std::string_view state_key(StateObject object) {
  switch (object) {
    case S::task_store:
    // Both stores share one key, so HandlerTable::add refuses a row that takes the two together:
    // it sees `store` named twice.
    case S::publishing_store: return "store";
    case S::task_runtime: return "runtime";
    case S::pipeline_queue: return "pipeline";
    case S::clip_render_queue: return "renderQueue";
    case S::local_ai_runtime: return "localAiRuntime";
    case S::playback_server: return "playbackServer";
    case S::desktop_behavior_state: return "state";
    case S::page_call: return "page";
  }
  return {};
}

// The name follows the enum value, not the handler's parameter type: a handler that takes
// ProjectRenders is told ClipRenderQueue, since ManagedState maps that type to clip_render_queue.
std::string_view state_type_name(StateObject object) {
  switch (object) {
    case S::task_store: return "TaskStore";
    case S::publishing_store: return "PublishingStore";
    case S::task_runtime: return "TaskRuntime";
    case S::pipeline_queue: return "PipelineQueue";
    case S::clip_render_queue: return "ClipRenderQueue";
    case S::local_ai_runtime: return "LocalAiRuntime";
    case S::playback_server: return "PlaybackServer";
    case S::desktop_behavior_state: return "DesktopBehaviorState";
    case S::page_call: return "PageCall";
  }
  return {};
}

bool window_has_command_capability(std::string_view window_label) {
  // `main` must match whole, `editor-` only in front: `editor-7` passes, `main-2` does not.
  return window_label == kWindowMain || window_label.starts_with(kEditorWindowPrefix);
}

std::string command_not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace qv::app
