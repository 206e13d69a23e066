// Fixtures of the clip render tests: a private application data folder, a
// task store and render queue in it, an event recorder, and a stand-in
// renderer runtime (a shell script in place of the Node executable) whose
// calls are recorded.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clip_render/render_queue.h"
#include "clip_render/render_worker.h"
#include "commands/dispatcher.h"
#include "quorvane_test/temp_env.h"
#include "task_store/app_folders.h"
#include "task_store/task_store.h"

namespace qv::render::testing {

namespace fs = std::filesystem;

class RecordingEvents final : public app::EventSink {
 public:
  void emit(std::string_view event, const app::JsonText& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload.text);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // "<clipId>:<status>" of every render-state event, in order.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const std::string& e : events()) {
      auto j = nlohmann::json::parse(e.substr(e.find(' ') + 1));
      out.push_back(j["clipId"].get<std::string>() + ":" + j["status"].get<std::string>());
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// A renderer root whose "Node" is a shell script: it answers --version,
// records its working folder and arguments (one per line) in calls.log and
// behaves as the file "mode" says: "fail" (stdout and stderr, exit 3),
// "stdout" (only stdout, exit 2), "empty" (exit 0, writes nothing), "slow"
// (writes a partial file, then waits a minute in a child of its own; told to
// stop, it writes the file "tidied" and ends, leaving that child),
// "progress" (progress lines around one other line, then the video), else it
// writes "video" at the output path.
inline fs::path make_stub_runtime(const fs::path& root) {
  fs::create_directories(root / "bin");
  fs::create_directories(root / "scripts");
  fs::create_directories(root / "node_modules/@remotion/cli");
  test::write_file(root / "package.json", R"({"version":"9.1.0","dependencies":{"@remotion/cli":"4.0.0"}})");
  test::write_file(root / "scripts/render-local-video-spec.mjs", "// stub\n");
  test::write_file(root / "node_modules/@remotion/cli/remotion-cli.js", "// marker\n");
  const fs::path node = root / "bin/node-linux-x64";
  test::write_file(node, R"(#!/bin/sh
here=$(dirname "$0")/..
if [ "$1" = "--version" ]; then echo v18.0.0-stub; exit 0; fi
{ echo "$PWD"; for a in "$@"; do echo "$a"; done; } >> "$here/calls.log"
mode=$(cat "$here/mode" 2>/dev/null)
case "$mode" in
  fail) echo "renderer said hello"; echo "  spec broken  " >&2; exit 3 ;;
  stdout) echo "  only on stdout  "; exit 2 ;;
  empty) exit 0 ;;
  slow) trap 'echo tidied > "$here/tidied"; exit 1' TERM
        for a in "$@"; do out=$a; done; printf part > "$out"; sleep 60 & wait; exit 0 ;;
  progress) echo "progress 0.25"; echo "progress 0.5"; echo "rendering"; echo "progress 1.00" ;;
esac
for a in "$@"; do out=$a; done
printf video > "$out"
)");
  ::chmod(node.c_str(), 0755);
  return root;
}

// A private environment with a store, a queue and a task "t1" over a small
// source file, each clip with its own spec.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<test::TempEnv>("clip-render");
    fs::create_directories(env_->app_dir());
    store_ = std::shared_ptr<app::TaskStore>(app::TaskStore::load_state_file(env_->app_dir() / "state.json"));
    queue_ = ClipRenderQueue::load(env_->app_dir() / std::string(kQueueFileName));
    source_ = env_->root() / "My Game.mp4";
    test::write_file(source_, "source video");
    ClipTask task;
    task.localId = "t1";
    task.sourceVideoPath = source_.string();
    task.status = "completed";
    task.progress = 1.0;
    task.createdAt = task.updatedAt = "1";
    ASSERT_TRUE(store_->insert_task(task));
  }
  void TearDown() override { EXPECT_TRUE(wait_idle()); }

  fs::path clip_spec(const std::string& clip_id, const std::string& name = "video-spec.json") {
    fs::path path = env_->app_dir() / "tasks/t1/clips" / app::sanitize_path_component(clip_id) / name;
    test::write_file(path, R"({"segments":[{"sourceStartMs":0,"sourceEndMs":1000}]})");
    return path;
  }
  fs::path master(const std::string& clip_id) {
    return env_->app_dir() / "rendered-clips/t1" / app::sanitize_path_component(clip_id) / "master.mp4";
  }
  RenderContext context() {
    return {.events = &events_, .store = store_, .queue = queue_, .runtime = nullptr, .renderer = renderer_};
  }
  bool wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!queue_->idle()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<test::TempEnv> env_;
  std::shared_ptr<app::TaskStore> store_;
  std::shared_ptr<ClipRenderQueue> queue_;
  fs::path source_;
  RecordingEvents events_;
  decltype(RenderContext::renderer) renderer_;
};

}  // namespace qv::render::testing
