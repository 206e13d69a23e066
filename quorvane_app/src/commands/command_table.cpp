// The master table as data. Each row names its arguments in the order the
// handler obtains them: the application handle and managed state objects
// first, then the record that holds the call's JSON arguments.
#include "commands/command_table.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qv::app {
namespace {

using enum ArgKind;
using enum CommandKind;
using S = StateObject;

constexpr std::string_view key_of(S object) {
  switch (object) {
    case S::task_store:
    case S::publishing_store: return "store";
    case S::task_runtime: return "runtime";
    case S::pipeline_queue: return "pipeline";
    case S::clip_render_queue: return "renderQueue";
    case S::local_ai_runtime: return "localAiRuntime";
    case S::playback_server: return "playbackServer";
    case S::desktop_behavior_state: return "state";
  }
  return {};
}

// Short constructors so each row reads like the table it comes from.
constexpr ArgSpec kApp{"app", app, {}, {}};
constexpr ArgSpec st(S object) { return {key_of(object), state, object, {}}; }
constexpr ArgSpec kStore = st(S::task_store);
constexpr ArgSpec kPubStore = st(S::publishing_store);
constexpr ArgSpec kRuntime = st(S::task_runtime);
constexpr ArgSpec kPipeline = st(S::pipeline_queue);
constexpr ArgSpec kRenderQueue = st(S::clip_render_queue);
constexpr ArgSpec kLocalAi = st(S::local_ai_runtime);
constexpr ArgSpec kPlayback = st(S::playback_server);
constexpr ArgSpec kBehavior = st(S::desktop_behavior_state);
// The request record that comes whole under `key`.
constexpr ArgSpec rec(std::string_view key, std::string_view name) { return {key, record, {}, name}; }
// The record whose fields are the call's JSON arguments.
constexpr ArgSpec args(std::string_view name) { return {name, fields, {}, name}; }

// Argument lists, named after their command.
constexpr ArgSpec a_provide_access_token[] = {args("ProvideAccessTokenArgs")};
constexpr ArgSpec a_upload_pending_client_logs[] = {kStore, rec("request", "UploadPendingClientLogsRequest")};
constexpr ArgSpec a_store[] = {kStore};
constexpr ArgSpec a_save_config[] = {kStore, args("SaveConfigArgs")};
constexpr ArgSpec a_url[] = {args("UrlArgs")};
constexpr ArgSpec a_upload_file_to_signed_url[] = {kStore, args("SignedUploadArgs")};
constexpr ArgSpec a_path[] = {args("PathArgs")};
constexpr ArgSpec a_check_client_update[] = {kStore, args("UpdateCheckArgs")};
constexpr ArgSpec a_report_client_update[] = {kStore, args("UpdateReportArgs")};
constexpr ArgSpec a_start_update_helper[] = {kApp, args("UpdateOffer")};
constexpr ArgSpec a_app[] = {kApp};
constexpr ArgSpec a_model[] = {args("WhisperModelArgs")};
constexpr ArgSpec a_download_whisper_model[] = {kApp, args("DownloadWhisperModelArgs")};
constexpr ArgSpec a_download_gemma_model[] = {kApp, args("DownloadGemmaModelArgs")};
constexpr ArgSpec a_app_store_render[] = {kApp, kStore, kRenderQueue};
constexpr ArgSpec a_delete_local_project[] = {kStore, kRuntime, kPipeline, kRenderQueue, kLocalAi, args("LocalIdArgs")};
constexpr ArgSpec a_runtime[] = {kRuntime};
constexpr ArgSpec a_pause_local_tasks_for_exit[] = {kApp, kStore, kRuntime, kLocalAi, kPipeline};
constexpr ArgSpec a_resolve_playback_video_path[] = {kApp, kStore, kPlayback, args("LocalIdArgs")};
constexpr ArgSpec a_ensure_task_thumbnails[] = {kApp, kStore, kRenderQueue,
                                                rec("request", "EnsureTaskThumbnailsRequest")};
constexpr ArgSpec a_app_store_local_id[] = {kApp, kStore, args("LocalIdArgs")};
constexpr ArgSpec a_abort_local_pipeline[] = {kApp, kStore, kRuntime, kLocalAi, kPipeline,
                                              rec("request", "AbortLocalPipelineRequest")};
constexpr ArgSpec a_start_task[] = {kApp, kStore, kRuntime, kPipeline, args("StartTaskArgs")};
constexpr ArgSpec a_resume_task[] = {kApp, kStore, kRuntime, kPipeline, args("ResumeTaskArgs")};
constexpr ArgSpec a_reanalyze_task[] = {kApp, kStore, kRuntime, kPipeline, args("ReanalyzeTaskArgs")};
constexpr ArgSpec a_copy_task_with_strategy[] = {kApp, kStore, kRuntime, kPipeline, args("CopyTaskArgs")};
constexpr ArgSpec a_resume_interrupted_tasks[] = {kApp, kStore, kRuntime, kPipeline, args("ResumeInterruptedTasksArgs")};
constexpr ArgSpec a_store_local_id[] = {kStore, args("LocalIdArgs")};
constexpr ArgSpec a_load_edit_project[] = {kApp, kStore, kPlayback, args("LoadEditProjectArgs")};
constexpr ArgSpec a_save_edit_project[] = {kApp, kStore, kRenderQueue, rec("request", "SaveEditProjectRequest")};
constexpr ArgSpec a_export_highlight_clip[] = {rec("request", "ExportHighlightClipRequest")};
constexpr ArgSpec a_render_video_spec[] = {kApp, kStore, rec("request", "RenderVideoSpecRequest")};
constexpr ArgSpec a_export_rendered_clip[] = {rec("request", "ExportRenderedClipRequest")};
constexpr ArgSpec a_reveal_rendered_clip[] = {args("RevealRenderedClipArgs")};
constexpr ArgSpec a_enqueue_clip_renders[] = {kApp, kStore, kRenderQueue, rec("request", "EnqueueClipRendersRequest")};
constexpr ArgSpec a_get_clip_render_states[] = {kRenderQueue, args("LocalIdArgs")};
constexpr ArgSpec a_render_queue[] = {kRenderQueue};
constexpr ArgSpec a_prepare_project_publishing_clip[] = {kApp, kStore,
                                                         rec("request", "PrepareProjectPublishingClipRequest")};
constexpr ArgSpec a_export_task_manifest[] = {rec("request", "ExportTaskManifestRequest")};
constexpr ArgSpec a_batch_export_highlights[] = {rec("request", "BatchExportHighlightsRequest")};
constexpr ArgSpec a_pub_store[] = {kPubStore};
constexpr ArgSpec a_save_publishing_settings[] = {kPubStore, rec("settings", "PublishingSettings")};
constexpr ArgSpec a_add_publishing_tasks[] = {kPubStore, args("AddPublishingTasksArgs")};
constexpr ArgSpec a_update_publishing_task[] = {kPubStore, rec("task", "PublishingTask")};
constexpr ArgSpec a_pub_local_publish_id[] = {kPubStore, args("LocalPublishIdArgs")};
constexpr ArgSpec a_start_youtube_oauth[] = {kPubStore, args("StartYoutubeOauthArgs")};
constexpr ArgSpec a_complete_youtube_oauth[] = {kPubStore, args("CompleteYoutubeOauthArgs")};
constexpr ArgSpec a_disconnect_youtube[] = {kPubStore, args("DisconnectYoutubeArgs")};
constexpr ArgSpec a_publish_youtube_tasks[] = {kApp, kPubStore, args("PublishYoutubeTasksArgs")};
constexpr ArgSpec a_change_scheduled_youtube_task[] = {kPubStore, args("ScheduledYoutubeTaskArgs")};
constexpr ArgSpec a_reconcile_youtube_publishing_tasks[] = {kPubStore, args("YoutubeServiceArgs")};
constexpr ArgSpec a_log_client_event[] = {rec("request", "ClientLogRequest")};
constexpr ArgSpec a_behavior[] = {kBehavior};
constexpr ArgSpec a_set_close_to_tray[] = {kBehavior, args("CloseToTrayArgs")};
constexpr ArgSpec a_set_tray_unread_count[] = {kApp, kBehavior, args("TrayUnreadCountArgs")};

constexpr CommandRow kTable[] = {
    {"provide_access_token", sync, a_provide_access_token, {}},
    {"upload_pending_client_logs", async, a_upload_pending_client_logs, "Log upload worker failed: "},
    {"load_config", sync, a_store, {}},
    {"save_config", sync, a_save_config, {}},
    {"open_external_url", sync, a_url, {}},
    {"upload_file_to_signed_url", async, a_upload_file_to_signed_url, "Publication upload task failed: "},
    {"compute_file_sha256", async, a_path, "Publication hash task failed: "},
    {"check_client_update", async, a_check_client_update, {}},
    {"report_client_update", async, a_report_client_update, {}},
    {"start_update_helper", sync, a_start_update_helper, {}},
    {"get_update_helper_state", sync, {}, {}},
    {"restart_for_update", sync, a_app, {}},
    {"cleanup_macos_update_backup", sync, {}, {}},
    {"get_whisper_model_status", async, a_model, "Whisper model status task failed: "},
    {"download_whisper_model", async, a_download_whisper_model, "Whisper model download task failed: "},
    {"get_local_whisper_runtime_config", sync, a_app, {}},
    {"get_gemma_model_status", async, {}, "Gemma model status task failed: "},
    {"download_gemma_model", async, a_download_gemma_model, "Gemma model download task failed: "},
    {"get_model_download_tasks", sync, {}, {}},
    {"get_local_llm_hardware_profile", sync, a_app, {}},
    {"dev_reset_auth", sync, a_store, {}},
    {"get_tasks", sync, a_store, {}},
    {"install_sample_project", async, a_app_store_render, "Sample Project installation task failed: "},
    {"delete_local_project", async, a_delete_local_project, "Delete project task failed: "},
    {"get_running_local_task_count", sync, a_runtime, {}},
    {"pause_local_tasks_for_exit", sync, a_pause_local_tasks_for_exit, {}},
    {"mark_interrupted_tasks", sync, a_store, {}},
    {"claim_startup_recovery_tasks", sync, {}, {}},
    {"resolve_playback_video_path", sync, a_resolve_playback_video_path, {}},
    {"ensure_task_thumbnails", async, a_ensure_task_thumbnails, "Thumbnail worker failed: "},
    {"ensure_project_cover_thumbnails", async, a_app_store_local_id, "Thumbnail worker failed: "},
    {"list_server_tasks", declared, {}, {}},
    {"batch_get_job_progress", declared, {}, {}},
    {"abort_local_pipeline", sync, a_abort_local_pipeline, {}},
    {"start_task", sync, a_start_task, {}},
    {"resume_task", sync, a_resume_task, {}},
    {"reanalyze_task", sync, a_reanalyze_task, {}},
    {"copy_task_with_strategy", sync, a_copy_task_with_strategy, {}},
    {"resume_interrupted_tasks", sync, a_resume_interrupted_tasks, {}},
    {"load_task_artifacts", async, a_store_local_id, "Load task artifacts failed: "},
    {"get_project_library_stats", async, a_store, "Load project library stats failed: "},
    {"load_edit_project", async, a_load_edit_project, "Load edit project failed: "},
    {"save_edit_project", async, a_save_edit_project, "Save edit project failed: "},
    {"load_server_artifacts", declared, {}, {}},
    {"refresh_server_artifacts", declared, {}, {}},
    {"export_highlight_clip", async, a_export_highlight_clip, "Highlight export task failed: "},
    {"render_video_spec", async, a_render_video_spec, "Local render task error: "},
    {"export_rendered_clip", async, a_export_rendered_clip, "Rendered clip export task failed: "},
    {"reveal_rendered_clip", sync, a_reveal_rendered_clip, {}},
    {"reveal_task_source", sync, a_store_local_id, {}},
    {"enqueue_clip_renders", sync, a_enqueue_clip_renders, {}},
    {"get_clip_render_states", sync, a_get_clip_render_states, {}},
    {"get_all_clip_render_states", sync, a_render_queue, {}},
    {"prepare_project_publishing_clip", async, a_prepare_project_publishing_clip,
     "Prepare publishing clip task failed: "},
    {"export_task_manifest", async, a_export_task_manifest, "Manifest export task failed: "},
    {"batch_export_highlights", async, a_batch_export_highlights, "Batch highlight export task failed: "},
    {"load_publishing_state", sync, a_pub_store, {}},
    {"save_publishing_settings", sync, a_save_publishing_settings, {}},
    {"add_publishing_tasks", async, a_add_publishing_tasks, "Publishing thumbnail task failed: "},
    {"update_publishing_task", sync, a_update_publishing_task, {}},
    {"delete_unpublished_publishing_task", sync, a_pub_local_publish_id, {}},
    {"mark_interrupted_publishing_tasks", sync, a_pub_store, {}},
    {"open_publishing_video", sync, a_pub_local_publish_id, {}},
    {"start_youtube_oauth", sync, a_start_youtube_oauth, {}},
    {"complete_youtube_oauth", async, a_complete_youtube_oauth, "YouTube OAuth task failed: "},
    {"disconnect_youtube", sync, a_disconnect_youtube, {}},
    {"list_youtube_channels", async, a_pub_store, {}},
    {"publish_youtube_tasks", async, a_publish_youtube_tasks, "YouTube publish task failed: "},
    {"update_scheduled_youtube_task", async, a_change_scheduled_youtube_task,
     "YouTube scheduled update task failed: "},
    {"cancel_scheduled_youtube_task", async, a_change_scheduled_youtube_task,
     "YouTube scheduled cancel task failed: "},
    {"reconcile_youtube_publishing_tasks", async, a_reconcile_youtube_publishing_tasks,
     "YouTube publishing reconciliation failed: "},
    {"log_client_event", sync, a_log_client_event, {}},
    {"cleanup_old_client_logs", async, {}, "Log cleanup worker failed: "},
    {"get_desktop_behavior", sync, a_behavior, {}},
    {"set_close_to_tray", sync, a_set_close_to_tray, {}},
    {"quit_for_update", sync, a_app, {}},
    {"set_tray_unread_count", sync, a_set_tray_unread_count, {}},
};

// The application permission `allow-app-commands` of the build-time
// configuration: every command, in this order, for windows "main" and
// "editor-*".
constexpr std::string_view kAllowList[] = {
    "provide_access_token", "upload_pending_client_logs", "load_config", "save_config", "open_external_url",
    "upload_file_to_signed_url", "compute_file_sha256", "check_client_update", "report_client_update",
    "start_update_helper", "get_update_helper_state", "restart_for_update", "cleanup_macos_update_backup",
    "get_whisper_model_status", "download_whisper_model", "get_local_whisper_runtime_config",
    "get_gemma_model_status", "download_gemma_model", "get_model_download_tasks",
    "get_local_llm_hardware_profile", "dev_reset_auth", "get_tasks", "install_sample_project",
    "delete_local_project", "get_running_local_task_count", "pause_local_tasks_for_exit",
    "mark_interrupted_tasks", "claim_startup_recovery_tasks", "resolve_playback_video_path",
    "ensure_task_thumbnails", "ensure_project_cover_thumbnails", "list_server_tasks", "batch_get_job_progress",
    "abort_local_pipeline", "start_task", "resume_task", "reanalyze_task", "copy_task_with_strategy",
    "resume_interrupted_tasks", "load_task_artifacts", "get_project_library_stats", "load_edit_project",
    "save_edit_project", "load_server_artifacts", "refresh_server_artifacts", "export_highlight_clip",
    "render_video_spec", "export_rendered_clip", "reveal_rendered_clip", "reveal_task_source",
    "enqueue_clip_renders", "get_clip_render_states", "get_all_clip_render_states",
    "prepare_project_publishing_clip", "export_task_manifest", "batch_export_highlights",
    "load_publishing_state", "save_publishing_settings", "add_publishing_tasks", "update_publishing_task",
    "delete_unpublished_publishing_task", "mark_interrupted_publishing_tasks", "open_publishing_video",
    "start_youtube_oauth", "complete_youtube_oauth", "disconnect_youtube", "list_youtube_channels",
    "publish_youtube_tasks", "update_scheduled_youtube_task", "cancel_scheduled_youtube_task",
    "reconcile_youtube_publishing_tasks", "log_client_event", "cleanup_old_client_logs", "get_desktop_behavior",
    "set_close_to_tray", "quit_for_update", "set_tray_unread_count",
};

constexpr std::size_t count_kind(CommandKind kind) {
  return static_cast<std::size_t>(std::ranges::count(kTable, kind, &CommandRow::kind));
}
constexpr bool prefixes_only_on_async() {
  return std::ranges::all_of(kTable, [](const CommandRow& r) { return r.blocking_prefix.empty() || r.kind == async; });
}
static_assert(std::size(kTable) == kCommandCount && std::size(kAllowList) == kCommandCount);
static_assert(count_kind(sync) == 42 && count_kind(async) == 31 && count_kind(declared) == 4);
static_assert(std::ranges::count_if(kTable, [](const CommandRow& r) { return !r.blocking_prefix.empty(); }) == 28);
static_assert(prefixes_only_on_async());

constexpr std::string_view kWindowMain = "main";
constexpr std::string_view kEditorWindowPrefix = "editor-";

}  // namespace

std::span<const CommandRow> command_table() { return kTable; }

const CommandRow* find_command(std::string_view name) {
  auto it = std::ranges::find(kTable, name, &CommandRow::name);
  return it == std::end(kTable) ? nullptr : &*it;
}

std::span<const std::string_view> permission_allow_list() { return kAllowList; }

std::string_view state_key(StateObject object) { return key_of(object); }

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
  }
  return {};
}

bool window_has_command_capability(std::string_view window_label) {
  return window_label == kWindowMain || window_label.starts_with(kEditorWindowPrefix);
}

Result<void> admit_command(std::string_view window_label, std::string_view name) {
  const bool listed = std::ranges::find(kAllowList, name) != std::end(kAllowList);
  if (!listed || !window_has_command_capability(window_label)) {
    return fail("Command " + std::string(name) + " not allowed by ACL");
  }
  return {};
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace qv::app
