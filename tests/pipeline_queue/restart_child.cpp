// A process that dies with a task running: it starts a task on the video
// named by its argument in the application data folder of its environment,
// with an analysis that never ends on its own, prints "RUNNING <localId>"
// once the analysis has begun, and waits to be killed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "commands/dispatcher.h"
#include "pipeline_queue/task_commands.h"
#include "local_analysis_run/local_analysis_run.h"
#include "logger.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/task_store.h"

namespace {

using namespace qv::app;

class SilentSink final : public EventSink {
 public:
  void emit(std::string_view, const JsonText&) override {}
};

class EndlessAnalysis final : public LocalAnalysis {
 public:
  qv::Result<LocalAnalysisOutcome> run_local_analysis(const LocalAnalysisRequest& request) override {
    std::printf("RUNNING %s\n", request.local_id.c_str());
    std::fflush(stdout);
    while (!request.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return qv::fail(std::string(kCancelled));
  }
  qv::Result<void> remove_reanalysis_artifacts(const std::filesystem::path&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto data_dir = app_data_dir();
  if (!data_dir) return 3;
  std::filesystem::create_directories(*data_dir);
  qv::init_session_log(*data_dir);
  auto services = std::make_shared<TaskServices>(*product_task_services());
  services->analysis = std::make_shared<EndlessAnalysis>();
  SilentSink sink;
  MemoryAssetScope scope;
  AppHandle app(sink, &scope);
  const PipelineHandles handles{&app, TaskStore::load_state_file(*data_dir / "state.json"),
                                std::make_shared<TaskRuntime>(), std::make_shared<PipelineQueue>(services)};
  auto task = start_task(handles, StartTaskRequest{.sourceVideoPath = argv[1]}, qv::AuthContext{});
  if (!task) {
    std::printf("ERROR %s\n", task.error().c_str());
    return 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
