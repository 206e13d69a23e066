// Test fixtures of the project-file tests: a private application data folder
// per test (environment pointed at a temp folder), a store, small file
// helpers and fakes of the services owned by other modules.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "project_files/services.h"
#include "quorvane/platform/random.h"
#include "quorvane_test/temp_env.h"
#include "quorvane/records.h"
#include "task_store/task_store.h"

namespace qv::project_files::testing {

namespace fs = std::filesystem;

// Tests write into folders that don't exist yet, so they count on the parent folders being made
// along the way.
inline void write_text(const fs::path& path, std::string_view text) { test::write_file(path, text); }
inline std::string read_text(const fs::path& path) { return test::read_file(path); }

// A private environment (HOME, XDG_*, TMPDIR) per test; the app data folder
// is <root>/data/Quorvane.
class AppDataTest : public ::testing::Test {
 protected:
  // The order matters: the root comes from the environment, and the store's state file lies below
  // that root. A derived fixture must call this before it uses the root or the store.
  void SetUp() override {
    env_ = std::make_unique<test::TempEnv>("project-files");
    root_ = env_->root();
    store_ = app::TaskStore::load_state_file(data_dir() / "state.json");
  }
  // The store goes first, while the folder with its state file still exists.
  void TearDown() override {
    store_.reset();
    env_.reset();
  }

  fs::path data_dir() const { return root_ / "data" / "Quorvane"; }
  fs::path task_dir(const std::string& id) const { return data_dir() / "tasks" / id; }

  // A stored completed task whose source video is `source` (created with
  // `source_bytes` bytes unless empty).
  ClipTask add_task(const std::string& id, const fs::path& source, std::string_view source_bytes = "video") {
    // Empty bytes leave the file uncreated, which is how tests get a task whose video is missing.
    if (!source_bytes.empty()) write_text(source, source_bytes);
    ClipTask task;
    task.localId = id;
    task.userId = "u";
    task.serverUrl = "";
    task.sourceVideoPath = source.string();
    task.previewVideoPath = source.string();
    task.status = "completed";
    task.progress = 1.0;
    task.message = "done";
    // A fixed time for both fields lets a test notice a later update by comparing with this text.
    task.createdAt = "1700000000";
    task.updatedAt = "1700000000";
    auto stored = store_->insert_task(task);
    // A fatal check can't be used in a function that returns a value, so a failed insert is
    // reported and the task is returned all the same.
    EXPECT_TRUE(stored.has_value()) << (stored ? "" : stored.error());
    // This is a copy: a test that changes it must insert it again, which replaces the record with
    // the same id.
    return task;
  }

  std::unique_ptr<test::TempEnv> env_;
  fs::path root_;
  std::unique_ptr<app::TaskStore> store_;
};

// Hands out a URL made from a hash of the path, so within a run the same file gives the same URL.
// A path is recorded before the failure is looked at, so refused files are listed too.
class FakePlayback final : public PlaybackRegistry {
 public:
  Result<std::string> register_playback_file(const fs::path& path) override {
    std::lock_guard lock(mutex);
    registered.push_back(path);
    if (failure) return fail(*failure);
    return "http://127.0.0.1:1234/media/" + std::to_string(std::hash<std::string>{}(path.string()));
  }
  std::mutex mutex;
  std::vector<fs::path> registered;
  std::optional<std::string> failure;
};

// Keeps render states in memory with one fixed update time, so that a test can work out the cache
// name of a rendered clip's thumbnail.
class FakeRenderQueue final : public ClipRenderQueue {
 public:
  ClipRenderState set_clip_render_state(std::string_view local_id, std::string_view clip_id, std::string_view status,
                                        double progress, std::optional<std::string> output_path,
                                        std::optional<std::string> error) override {
    ClipRenderState state{std::string(local_id), std::string(clip_id), std::string(status), progress,
                          std::move(output_path), std::move(error), "2026-01-01T00:00:00Z"};
    // A clip has one state per task: the old one is dropped and the new one goes to the end, so
    // the list follows the order of the latest changes.
    std::erase_if(states, [&](const ClipRenderState& s) { return s.local_id == local_id && s.clip_id == clip_id; });
    states.push_back(state);
    ++set_calls;
    return state;
  }
  // Nothing is ever marked as stale here; the empty answer stands for no changed state.
  std::optional<ClipRenderState> mark_clip_render_stale(std::string_view, std::string_view) override {
    return std::nullopt;
  }
  std::vector<ClipRenderState> get_clip_render_states(std::string_view local_id) override {
    std::vector<ClipRenderState> out;
    for (const auto& s : states) {
      if (s.local_id == local_id) out.push_back(s);
    }
    return out;
  }
  std::vector<ClipRenderState> states;
  int set_calls = 0;
};

// Answers one fixed preset and keeps the clips of the latest call for a test to look at.
class FakeStyleChooser final : public CaptionStyleChooser {
 public:
  std::string choose_caption_style_preset(const std::vector<nlohmann::json>& clips) override {
    seen = clips;
    return "popular-02-singback-green";
  }
  std::vector<nlohmann::json> seen;
};

// Writes `bytes` bytes at the output path, or fails with `failure`.
class FakeExtractor final : public ThumbnailExtractor {
 public:
  Result<void> extract_thumbnail(const fs::path& input, const fs::path& output, double time_sec, int size) override {
    ++calls;
    std::lock_guard lock(mutex);
    // Size, input and time are noted before the failure check, so a failed attempt shows up in the
    // lists as well as in the count.
    sizes.push_back(size);
    inputs.push_back(input);
    times.push_back(time_sec);
    // The times are compared exactly, so a test must give the very value the code computes. A
    // failing call writes no file.
    if (fail_at_time && *fail_at_time == time_sec) return fail("thumbnail extraction failed: -7");
    write_text(output, std::string(bytes, 'j'));
    return {};
  }
  std::atomic<int> calls{0};
  // Well above the 128 bytes up to which a file does not count as a thumbnail.
  std::size_t bytes = 2000;
  std::optional<double> fail_at_time;
  std::mutex mutex;
  std::vector<int> sizes;
  std::vector<fs::path> inputs;
  std::vector<double> times;
};

}  // namespace qv::project_files::testing
