// Program entry of quorvane_app: start-up in its fixed order, the GTK event
// loop on the main thread, the setup hook on the loop's first run.
//
// Order: "--version" and "--help" (printed, then exit 0 before anything else
// runs: no log, no crash handler, no window), crash capture, session log,
// update gate (exit 0 while the update helper installs), start lines,
// application data folder (fatal), retired preview files, the shared state
// objects that exist in this build, managed state and the command dispatcher,
// the application context on a thread with an 8 MiB stack, the windows, the
// event loop. A fatal step ends the process with exit code 101; every quit
// path ends it with 0.
//
// State objects are created in the order of the state table (the TaskStore
// first); work that needs the event loop goes in setup_application.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "access_token.h"
#include "app_context.h"
#include "app_icon.h"
#include "asset_store.h"
#include "commands/dispatcher.h"
#include "all_commands.h"
#include "commands/state_registry.h"
#include "deep_link.h"
#include "desktop_host.h"
#include "desktop_shell.h"
#include "game_config_sync/game_config_sync.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "shell_operations.h"
#include "update_helper/helper_state.h"
#include "logger.h"
#include "playback_server.h"
#include "publishing_store/publishing_commands.h"
#include "publishing_store/publishing_store.h"
#include "pipeline_queue/task_commands.h"
#include "clip_render/render_worker.h"
#include "clip_render/renderer_runtime.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/crash.h"
#include "quorvane/platform/message_dialog.h"
#include "quorvane/platform/notifications.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane/records.h"
#include "quorvane/runtime.h"
#include "quorvane_core.h"
#include "startup.h"
#include "task_store/app_folders.h"
#include "task_store/record_text.h"
#include "task_store/task_store.h"

namespace {

using namespace qv;
using namespace qv::app;

// Everything the running application keeps until the process ends.
struct Running {
  std::filesystem::path app_data_dir;
  StateRegistry states;
  HandlerTable handlers;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<FileAssetScope> scope;
  std::unique_ptr<DesktopHost> host;
  std::unique_ptr<AppHandle> app_handle;
  std::unique_ptr<Dispatcher> dispatcher;
  DesktopWindows windows;
  DesktopRuntime desktop;

  // Token requests made after this find no sink rather than a dead host.
  ~Running() { set_access_token_events(nullptr); }
};

// The stored provider API key is kept sealed when this run cannot open it;
// the user learns that it has to be entered again.
void tell_about_unreadable_provider_key(const TaskStore& store) {
  if (!store.provider_key_unreadable()) return;
  constexpr std::string_view kText =
      "The saved language-model provider API key cannot be read on this computer any more. "
      "Enter it again in Settings; until then it stays stored as it was.";
  write_log(log_level::warn, log_target::config, std::string(kText));
  platform::show_message_dialog(
      {.title = "Provider API key needs to be entered again", .message = std::string(kText), .accept_label = "OK"},
      [](platform::DialogChoice) {});
}

// A start that waits for the update being installed ends before any window
// exists; the user learns why from the desktop, or on the terminal it was
// started from when no notification service answers.
void tell_startup_deferred() {
  constexpr std::string_view kText =
      "An update of Quorvane is being installed. Quorvane starts again by itself when the update is done.";
  auto shown = platform::show_notification("Quorvane", {.title = "Quorvane is being updated", .body = std::string(kText)});
  if (!shown) std::fprintf(stderr, "%s (%s)\n", std::string(kText).c_str(), shown.error().c_str());
}

// Renders that were pending when the application stopped, and failures of the
// retired remote-spec path, start again now that events reach the window.
void start_clip_renders(Running& app) {
  auto store = app.states.find<TaskStore>();
  auto queue = app.states.find<render::ClipRenderQueue>();
  if (!store || !queue) return;
  render::retry_legacy_clip_render_failures(
      {.events = &app.app_handle->events(), .store = store->value, .queue = queue->value});
}

// Runs once, on the main thread, when the event loop is ready: desktop
// behaviour (deep-link registration, tray, close-to-tray), the game-config
// sync thread, the end of leftover model servers and the queued clip renders.
Result<void> setup_application(Running& app) {
  QV_TRY_ASSIGN(auto desktop_state, setup_desktop(app.desktop, *app.windows.web, app.app_data_dir, default_window_icon()));
  app.states.manage<DesktopBehaviorState>(StateObject::desktop_behavior_state, std::move(desktop_state));
  if (auto store = app.states.find<TaskStore>()) tell_about_unreadable_provider_key(*store->value);
  // One background sync of the application data folder's game-config tree;
  // nobody waits for it and its outcome is only logged.
  auto sync = spawn_task_thread("game-config-sync", [root = app.app_data_dir] {
    game_config::run_startup_game_config_sync(root, {.app_version = std::string(kAppVersion)});
  });
  if (!sync) write_log(log_level::warn, log_target::game_config, "game config sync thread not started error=" + sync.error());
  // A model server an earlier run left running frees its port and memory now
  // (not before: a second launch must not touch the running instance's).
  end_leftover_local_ai_runtimes();
  start_clip_renders(app);
  return {};
}

void create_state_objects(Running& app) {
  std::shared_ptr<TaskStore> store = TaskStore::load_state_file(app.app_data_dir / "state.json");
  app.states.manage<TaskStore>(StateObject::task_store, std::move(store));
  register_task_states(app.states);
}

// The application does not run without its playback server; a second launch
// that hands over never starts one.
void start_playback_server(Running& app) {
  auto playback = PlaybackServer::start();
  if (!playback) fatal_startup_error(playback.error());
  write_log(log_level::info, log_target::app, "playback server listening port=" + std::to_string((*playback)->port()));
  app.states.manage<project_files::PlaybackRegistry>(StateObject::playback_server, std::move(*playback));
}

// Only the instance that goes on running turns back what the last run left
// unfinished: a second launch that hands over must leave the running
// instance's renders, uploads and files alone.
void turn_back_interrupted_renders(Running& app) {
  auto store = app.states.find<TaskStore>();
  if (!store) return;
  if (auto restored = render::restore_interrupted_video_renders(*store->value); !restored) {
    write_log(log_level::warn, log_target::clip_render, "interrupted video renders not turned back: " + restored.error());
  }
}

void load_publishing_state(Running& app) {
  auto publishing = publishing_store::load_publishing_store(app.app_data_dir / publishing_store::kStateFileName);
  // An upload that was running when the last run ended can never finish.
  const bool left_uploading = publishing->read_data([](const publishing_store::StoreData& d) {
    return std::any_of(d.tasks.begin(), d.tasks.end(), [](const auto& t) { return t.status == "uploading"; });
  });
  if (left_uploading) {
    if (auto marked = publishing_store::mark_interrupted_publishing_tasks(*publishing, unix_time_seconds_string());
        !marked) {
      write_log(log_level::warn, log_target::publishing, "interrupted uploads not marked: " + marked.error());
    }
  }
  app.states.manage(StateObject::publishing_store, std::move(publishing));
}

void install_dispatcher(Running& app) {
  app.host = std::make_unique<DesktopHost>(*app.context, platform::post_to_gui_thread);
  app.app_handle = std::make_unique<AppHandle>(*app.host, app.scope.get());
  set_access_token_events(app.host.get());
  app.dispatcher = std::make_unique<Dispatcher>(DispatcherParts{
      .app = app.app_handle.get(), .states = &app.states, .handlers = &app.handlers, .runtime = &Runtime::global()});
  app.host->set_dispatcher(*app.dispatcher);
}

void build_application(Running& app) {
  if (auto gui = platform::init_gui(app.context->identifier); !gui) {
    fatal_startup_error("error while building Quorvane: " + gui.error());
  }
  const platform::RgbaImage& icon = default_window_icon();
  platform::set_default_window_icon(static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba);
  // `app` lives until the process ends.
  ShellServices services{.current_deep_links = [&app] {
    return app.desktop.deep_links ? app.desktop.deep_links->current() : std::vector<std::string>{};
  }};
  services.asset_scope = app.scope.get();
  services.register_playback = [&app](const std::filesystem::path& path) -> Result<std::string> {
    auto server = app.states.find<project_files::PlaybackRegistry>();
    if (!server) return fail("Local video playback registry is unavailable");
    return server->value->register_playback_file(path);
  };
  // The web engine keeps its storage beside the application's own data, and
  // its caches in the user's cache folder under the same name.
  std::filesystem::path web_cache;
  if (auto cache = platform::cache_home_dir()) web_cache = *cache / app_dir_name() / "webview";
  auto windows = open_desktop_windows(*app.host, *app.context, *app.scope, open_url_with_system, services,
                                      app.app_data_dir / "webview", web_cache);
  if (!windows) fatal_startup_error("error while building Quorvane: " + windows.error());
  app.windows = std::move(*windows);
  // Until desktop behaviour decides otherwise, closing window "main" quits.
  app.windows.web->set_close_request_handler([](const std::string& label) {
    if (label == kMainWindowLabel) {
      write_log(log_level::info, log_target::app, "main window close requested; quitting");
      platform::quit_gui_loop(0);
    }
    return false;
  });
}

// The application data folder, created and proven writable.
Result<std::filesystem::path> usable_app_data_dir() {
  QV_TRY_ASSIGN(std::filesystem::path dir, app_data_dir());
  QV_TRY(prepare_app_data_dir(dir));
  return dir;
}

// SIGTERM and SIGINT take the ordinary quit path: the same log line and flags
// as the tray's quit, then the end of the event loop.
void quit_on_signal(std::string_view signal_name) {
  write_log(log_level::info, log_target::app, "quit requested by signal " + std::string(signal_name));
  DesktopApp desktop = installed_desktop_app();
  if (desktop.shell && desktop.state) {
    quit_application(*desktop.shell, *desktop.state);
  } else {
    platform::quit_gui_loop(0);
  }
}

// After the loop: the windows go, renders end, the task pipeline is told to stop and its workers are
// waited for (their progress is saved by the store as they end), then the run
// time's pools are joined, before anything they borrow is destroyed.
void shut_down(Running& app) {
  write_log(log_level::info, log_target::app, "shutting down");
  // The user sees the quit at once; a render in progress ends now and is
  // queued again at the next start.
  if (app.windows.web) app.windows.web->hide_all_windows();
  render::stop_local_renderers();
  auto pipeline = app.states.find<PipelineQueue>();
  auto tasks = app.states.find<TaskRuntime>();
  if (pipeline) pipeline->value->pause();
  if (tasks) {
    for (const std::string& id : tasks->value->running_ids()) request_task_cancel(id, false);
  }
  stop_background_work(
      Runtime::global(), [&] { return !pipeline || pipeline->value->idle(); }, std::chrono::seconds(20));
  write_log(log_level::info, log_target::app, "background work stopped");
}

// "--version" or "--help" anywhere on the command line: the text to print.
// The other arguments are deep-link URLs, which never look like these.
std::optional<std::string> info_request(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version") return "Quorvane " + std::string(kAppVersion) + "\n";
    if (arg == "--help") {
      return "Usage: quorvane_app [quorvane://URL]\n"
             "Opens Quorvane, or hands the URL to the Quorvane already running.\n"
             "  --version  print the version and exit\n"
             "  --help     print this help and exit\n";
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything that writes to the data folder or needs a display.
  if (auto info = info_request(argc, argv)) {
    std::fputs(info->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  platform::prepare_gui_rendering();  // before any thread starts
  Result<std::filesystem::path> early_data_dir = usable_app_data_dir();
  platform::install_crash_handler(early_data_dir ? std::optional(*early_data_dir) : std::nullopt, kAppVersion);
  platform::install_thread_signal_stack();
  set_thread_start_hook(&platform::install_thread_signal_stack);
  // Jobs and task threads that die of an exception leave a crash-log entry; the process lives on.
  set_failure_reporter(&platform::report_thread_failure);
  install_record_default_sources();
  set_session_log_path_observer(&qv_set_session_log_path);
  if (early_data_dir) init_session_log(*early_data_dir);
  if (early_data_dir && defer_startup_for_update(*early_data_dir)) {
    write_log(log_level::info, log_target::update, kStartupDeferredLine);
    tell_startup_deferred();
    return 0;
  }

  std::vector<std::string> args = collect_startup_args(argc, argv);
  write_log(log_level::info, log_target::app, "starting Quorvane client version=" + std::string(kAppVersion));
  write_log(log_level::info, log_target::app, "startup args count=" + std::to_string(args.size()));
  log_executable_and_working_dir();
  if (!http::init_process_state()) write_log(log_level::warn, log_target::app, "the HTTP client library could not be set up");

  static Running app;
  Result<std::filesystem::path> data_dir = usable_app_data_dir();
  if (!data_dir) fatal_startup_error("failed to resolve app data directory: \"" + data_dir.error() + "\"");
  app.app_data_dir = *data_dir;
  remove_retired_preview_files(app.app_data_dir);
  create_state_objects(app);

  register_all_commands(app.handlers);
  auto context = build_context_on_own_thread(AssetStore::embedded(), app.handlers);
  if (!context) fatal_startup_error("failed to build the application context: " + context.error());
  app.context = std::move(*context);
  app.scope = std::make_unique<FileAssetScope>(default_asset_scope_roots());
  install_dispatcher(app);
  // A launch while an instance runs hands its arguments over and ends here.
  if (!start_desktop_instance(app.desktop, app.app_data_dir, argc, argv,
                              [](std::string_view event, const std::string& payload) {
                                app.host->emit(event, JsonText{payload});
                              })) {
    return 0;
  }
  start_playback_server(app);
  turn_back_interrupted_renders(app);
  load_publishing_state(app);
  build_application(app);

  // The setup hook runs once the loop has shown the main window's first
  // frame, so its slower steps never hold back the first paint.
  app.windows.web->after_first_frame(kMainWindowLabel, [] {
    if (auto setup = setup_application(app); !setup) fatal_startup_error(setup.error());
  });
  platform::on_quit_signals(&quit_on_signal);
  const int exit_code = platform::run_gui_loop();
  shut_down(app);
  return exit_code;
}
