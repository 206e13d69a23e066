// Installs the built-in sample project into the application data folder the
// environment names (as the program resolves it) and prints its localId.
// The end-to-end tests use it before the program starts, because the install
// command needs the render queue, which this build does not have yet; the
// render states it would set are kept in memory only.
#include <cstdio>
#include <string>
#include <vector>

#include "project_files/services.h"
#include "sample_project.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"

namespace {

using namespace qv;
using namespace qv::app;

class MemoryRenderQueue final : public project_files::ClipRenderQueue {
 public:
  project_files::ClipRenderState set_clip_render_state(std::string_view local_id, std::string_view clip_id, std::string_view status,
                                        double progress, std::optional<std::string> output_path,
                                        std::optional<std::string> error) override {
    project_files::ClipRenderState state{std::string(local_id), std::string(clip_id), std::string(status), progress,
                          std::move(output_path), std::move(error), "2026-01-01T00:00:00Z"};
    states_.push_back(state);
    return state;
  }
  std::optional<project_files::ClipRenderState> mark_clip_render_stale(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::vector<project_files::ClipRenderState> get_clip_render_states(std::string_view) override { return states_; }

 private:
  std::vector<project_files::ClipRenderState> states_;
};

}  // namespace

int main() {
  auto state = state_file_path();
  if (!state) return std::fprintf(stderr, "%s\n", state.error().c_str()), 1;
  auto store = TaskStore::load_state_file(*state);
  auto fixture = sample_fixture_dir();
  if (!fixture) return std::fprintf(stderr, "%s\n", fixture.error().c_str()), 1;
  MemoryRenderQueue queue;
  auto task = install_sample_project(*fixture, *store, queue);
  if (!task) return std::fprintf(stderr, "%s\n", task.error().c_str()), 1;
  std::printf("%s\n", task->localId.c_str());
  return 0;
}
