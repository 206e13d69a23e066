// command_harness: runs one command by name, as a window would call it, and
// prints what the web UI would receive.
//
//   command_harness --app-data <folder> [--window <label>] [--args <json>]
//                   [--follow-tasks] <command>
//   command_harness --app-data <folder> --script <steps.jsonl>
//
// The application data folder is made the one the program resolves (its
// parent becomes XDG_DATA_HOME, its name QUORVANE_APP_DATA_DIR_NAME), the
// session log opens there, and the managed state objects that exist in this
// build (the task store, the publishing store, the task runtime and pipeline
// queue, the desktop behaviour without a window) are created from it as
// start-up does, and renders an earlier run left pending start again. The
// application handle carries an asset scope
// that records the files admitted to it. Output on stdout: every event
// emitted before the answer as one line {"event":<name>,"payload":<json>},
// then the answer's JSON or the rejection text. Task jobs that the command
// started run to their end before the harness exits, then the background
// work they left ends as at the program's shut-down (running jobs finish,
// queued ones are dropped, telemetry sends get up to 10 s) and the session log
// says "background work stopped"; with --follow-tasks the
// events they emit after the answer are printed after it, in the same form
// (without it the answer is the last line). Exit status: 0 answered, 1
// rejected, 2 bad usage.
//
// With --script the steps of the file run one after another in this one
// process, so what a command keeps in memory is there for the next: one JSON
// object per line {"command", "args" (default {}), "window" (default "main")};
// blank lines are skipped. For each step its events are printed as above,
// then {"step":<n>,"ok":true,"value":<json>} or {"step":<n>,"ok":false,
// "error":<text>}; events of task jobs still running follow in order. Exit
// status: 0 every step answered, 1 some step rejected, 2 a line that is no
// step (nothing after it runs).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>
#include <chrono>

#include <nlohmann/json.hpp>

#include "playback_server.h"
#include "clip_render/render_worker.h"
#include "commands/dispatcher.h"
#include "all_commands.h"
#include "desktop_behavior.h"
#include "logger.h"
#include "publishing_store/publishing_store.h"
#include "pipeline_queue/task_commands.h"
#include "quorvane/records.h"
#include "quorvane/runtime.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "telemetry/telemetry_events.h"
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
  fs::path script;
  bool follow_tasks = false;
};

int usage(std::string_view problem) {
  std::cerr << "command_harness: " << problem << "\n"
            << "usage: command_harness --app-data <folder> [--window <label>] [--args <json>] [--follow-tasks] "
               "<command>\n"
            << "       command_harness --app-data <folder> --script <steps.jsonl>\n";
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
    } else if (a == "--script" && has_value) {
      o.script = argv[++i];
    } else if (a == "--follow-tasks") {
      o.follow_tasks = true;
    } else if (!a.starts_with("--") && o.command.empty()) {
      o.command = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.app_data.empty() || o.command.empty() == o.script.empty()) return std::nullopt;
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
  qv::app::install_record_default_sources();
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
  // One step's answer line of a script.
  void print_step(std::size_t step, const Answer& answer) {
    std::lock_guard lock(mutex_);
    std::cout << R"({"step":)" << step;
    if (answer) {
      std::cout << R"(,"ok":true,"value":)" << answer->text;
    } else {
      std::cout << R"(,"ok":false,"error":)"
                << nlohmann::json(answer.error()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    std::cout << "}\n" << std::flush;
  }

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

struct Step {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window = "main";
};

// One line of a script: an object with a text "command", an optional object
// "args" and an optional text "window".
qv::Result<Step> parse_step(const std::string& line) {
  auto value = qv::json::parse_text(line);
  if (!value) return qv::fail("not JSON: " + value.error());
  if (!value->is_object()) return qv::fail("a step is an object");
  Step step;
  auto command = value->find("command");
  if (command == value->end() || !command->is_string()) return qv::fail("a step needs a text \"command\"");
  step.command = command->get<std::string>();
  if (auto args = value->find("args"); args != value->end()) {
    if (!args->is_object()) return qv::fail("\"args\" must be an object");
    step.args = *args;
  }
  if (auto window = value->find("window"); window != value->end()) {
    if (!window->is_string()) return qv::fail("\"window\" must be a text");
    step.window = window->get<std::string>();
  }
  return step;
}

Answer invoke_and_wait(Dispatcher& dispatcher, std::string window, std::string command, nlohmann::json args) {
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  dispatcher.invoke(Call{.window_label = std::move(window),
                         .name = std::move(command),
                         .arguments = std::move(args),
                         .answer = answer_to([&answered](Answer a) { answered.set_value(std::move(a)); })});
  return answer.get();
}

int run(const Options& o) {
  std::vector<std::string> script_lines;
  if (!o.script.empty()) {
    std::ifstream in(o.script);
    if (!in) return usage("cannot read " + o.script.string());
    for (std::string line; std::getline(in, line);) script_lines.push_back(line);
  }
  auto arguments = qv::json::parse_text(o.args_json);
  if (!arguments) return usage("--args is not JSON: " + arguments.error());
  auto folder = use_app_data_folder(o.app_data);
  if (!folder) return usage(folder.error());

  qv::init_session_log(*folder);
  StateRegistry states;
  std::shared_ptr<TaskStore> store = TaskStore::load_state_file(*folder / "state.json");
  states.manage(StateObject::task_store, store);
  states.manage(StateObject::publishing_store,
                qv::app::publishing_store::load_publishing_store(*folder / qv::app::publishing_store::kStateFileName));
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
  // As start-up does: renders an earlier run left pending start again.
  if (auto renders = states.find<qv::render::ClipRenderQueue>()) {
    qv::render::retry_legacy_clip_render_failures({.events = &app.events(), .store = store, .queue = renders->value});
  }

  // Worker threads borrow the application handle: let them end first.
  auto wait_for_tasks = [&] {
    while (!pipeline->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto renders = states.find<qv::render::ClipRenderQueue>()) {
      while (!renders->value->idle()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // What finished tasks leave running must not run into the exit: the cover
  // prewarm on the process-wide pool (it can be inside the media core) and
  // the telemetry sends (each ends within its request time-out). As the
  // program's shut-down: running jobs finish, queued ones are dropped.
  auto stop_background_work = [&] {
    wait_for_tasks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (telemetry_senders_in_flight() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    qv::Runtime::global().shutdown();
    qv::write_log(qv::log_level::info, qv::log_target::app, "background work stopped");
  };
  if (!o.script.empty()) {
    int status = kExitAnswered;
    std::size_t step_number = 0;
    for (const std::string& line : script_lines) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      ++step_number;
      auto step = parse_step(line);
      if (!step) {
        stop_background_work();
        return usage("step " + std::to_string(step_number) + ": " + step.error());
      }
      Answer outcome = invoke_and_wait(dispatcher, step->window, step->command, std::move(step->args));
      events.print_step(step_number, outcome);
      if (!outcome) status = kExitRejected;
    }
    stop_background_work();
    return status;
  }
  Answer outcome = invoke_and_wait(dispatcher, o.window, o.command, std::move(*arguments));
  events.print_answer(outcome ? outcome->text : outcome.error(), o.follow_tasks);
  stop_background_work();
  return outcome ? kExitAnswered : kExitRejected;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return usage("missing or unknown arguments");
  return run(*options);
}
