// command_harness: runs one command by name, as a window would call it, and
// prints what the web UI would receive.
//
//   command_harness --app-data <folder> [--window <label>] [--args <json>]
//                   [--follow-tasks] <command>
//
// The application data folder is made the one the program resolves (its
// parent becomes XDG_DATA_HOME, its name QUORVANE_APP_DATA_DIR_NAME), the
// session log opens there, and the managed state objects that exist in this
// build (the task store, the task runtime and pipeline queue, the desktop
// behaviour without a window) are created
// from it as start-up does. The application handle carries an asset scope
// that records the files admitted to it. Output on stdout: every event
// emitted before the answer as one line {"event":<name>,"payload":<json>},
// then the answer's JSON or the rejection text. Task jobs that the command
// started run to their end before the harness exits; with --follow-tasks the
// events they emit after the answer are printed after it, in the same form
// (without it the answer is the last line). Exit status: 0 answered, 1
// rejected, 2 bad usage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <chrono>

#include <nlohmann/json.hpp>

#include "playback_server.h"
#include "commands/dispatcher.h"
#include "commands/registrations.h"
#include "desktop_behavior.h"
#include "logger.h"
#include "commands/task_commands.h"
#include "quorvane/records.h"
#include "task_store/app_data.h"
#include "task_store/task_store.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::app;

constexpr int kExitAnswered = 0;
constexpr int kExitRejected = 1;
constexpr int kExitUsage = 2;

struct Options {
  fs::path app_data;
  std::string window = "main";
  std::string args_json = "{}";
  std::string command;
  bool follow_tasks = false;
};

int usage(std::string_view problem) {
  std::cerr << "command_harness: " << problem << "\n"
            << "usage: command_harness --app-data <folder> [--window <label>] [--args <json>] [--follow-tasks] "
               "<command>\n";
  return kExitUsage;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--app-data" && has_value) {
      o.app_data = argv[++i];
    } else if (a == "--window" && has_value) {
      o.window = argv[++i];
    } else if (a == "--args" && has_value) {
      o.args_json = argv[++i];
    } else if (a == "--follow-tasks") {
      o.follow_tasks = true;
    } else if (!a.starts_with("--") && o.command.empty()) {
      o.command = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.app_data.empty() || o.command.empty()) return std::nullopt;
  return o;
}

// Points the application data folder resolution at `folder` and creates it.
qv::Result<fs::path> use_app_data_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return qv::fail("cannot resolve " + folder.string() + ": " + ec.message());
  ::setenv("XDG_DATA_HOME", absolute.parent_path().c_str(), 1);
  ::setenv("QUORVANE_APP_DATA_DIR_NAME", absolute.filename().c_str(), 1);
  QV_TRY_ASSIGN(fs::path resolved, app_data_dir());
  if (resolved != absolute) {
    return qv::fail("the folder name must be one the application accepts (letters, digits, blank, -, . and _): " +
                    absolute.string());
  }
  fs::create_directories(resolved, ec);
  if (ec) return qv::fail("cannot create " + resolved.string() + ": " + ec.message());
  qv::set_app_data_dir_source(&qv::app::app_data_dir_text);
  return resolved;
}

// Prints events until the answer has been printed.
class PrintingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const JsonText& payload) override {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    std::cout << R"({"event":)" << nlohmann::json(std::string(event)).dump() << R"(,"payload":)" << payload.text
              << "}\n"
              << std::flush;
  }
  // The answer; events after it are printed only when `keep_open`.
  void print_answer(const std::string& line, bool keep_open) {
    std::lock_guard lock(mutex_);
    closed_ = !keep_open;
    std::cout << line << "\n" << std::flush;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

int run(const Options& o) {
  auto arguments = qv::json::parse_text(o.args_json);
  if (!arguments) return usage("--args is not JSON: " + arguments.error());
  auto folder = use_app_data_folder(o.app_data);
  if (!folder) return usage(folder.error());

  qv::init_session_log(*folder);
  StateRegistry states;
  std::shared_ptr<TaskStore> store = TaskStore::load_state_file(*folder / "state.json");
  states.manage(StateObject::task_store, store);
  const std::shared_ptr<PipelineQueue> pipeline = register_task_states(states);
  auto playback = qv::app::PlaybackServer::start();
  if (!playback) return usage(playback.error());
  states.manage<qv::project_files::PlaybackRegistry>(StateObject::playback_server, std::move(*playback));
  // Registered last, as the setup hook does after start-up's objects.
  states.manage(StateObject::desktop_behavior_state, qv::make_headless_desktop_behavior_state(*folder));
  HandlerTable handlers;
  register_all_commands(handlers);
  PrintingEventSink events;
  // No web view loads anything here, so the scope only records admissions;
  // a scope is present, as in the product, so bodies that admit files answer
  // what the window would receive.
  MemoryAssetScope asset_scope;
  AppHandle app(events, &asset_scope);
  qv::Runtime runtime;
  Dispatcher dispatcher({.app = &app, .states = &states, .handlers = &handlers, .runtime = &runtime});

  std::promise<Answer> answered;
  auto answer = answered.get_future();
  dispatcher.invoke(Call{.window_label = o.window,
                         .name = o.command,
                         .arguments = std::move(*arguments),
                         .answer = answer_to([&answered](Answer a) { answered.set_value(std::move(a)); })});
  Answer outcome = answer.get();
  events.print_answer(outcome ? outcome->text : outcome.error(), o.follow_tasks);
  // Worker threads borrow the application handle: let them end first.
  while (!pipeline->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (auto renders = states.find<qv::render::ClipRenderQueue>()) {
    while (!renders->value->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return outcome ? kExitAnswered : kExitRejected;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return usage("missing or unknown arguments");
  return run(*options);
}
