// The project-file commands through the dispatcher: the frames of the cover
// are admitted to the asset scope that the application handle carries, and a
// handle without one answers the scope's error instead of the cover; the
// task's documents are answered as the artifact bundle's own text.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "all_commands.h"
#include "commands/dispatcher.h"
#include "project_files/artifacts.h"
#include "project_files/project_cover.h"
#include "quorvane/runtime.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;
using app::Answer;

class CoverCommand : public testing::AppDataTest {
 protected:
  // A task whose cover is already stored, so the command answers it from the
  // index without decoding and goes straight on to the asset scope.
  fs::path add_task_with_stored_cover() {
    add_task("t1", root_ / "source.mp4");
    const fs::path frame = task_dir("t1") / "thumbnails" / "project-cover-0.jpg";
    testing::write_text(frame, std::string(200, 'j'));
    testing::write_text(task_dir("t1") / "thumbnails" / std::string(kCoverIndexFile),
                        R"([{"key":"project-cover-0","path":)" + nlohmann::json(frame.string()).dump() +
                            R"(,"error":null}])");
    return frame;
  }

  Answer call_with(app::AssetScope* scope, const std::string& args,
                   const std::string& command = "ensure_project_cover_thumbnails") {
    std::promise<Answer> answered;  // outlives the run time's workers
    app::StateRegistry states;
    states.manage(app::StateObject::task_store, std::shared_ptr<app::TaskStore>(std::move(store_)));
    app::HandlerTable handlers;
    app::register_all_commands(handlers);
    Runtime runtime{Runtime::Options{.worker_threads = 1}};
    NullSink events;
    app::AppHandle handle(events, scope);
    app::Dispatcher dispatcher({.app = &handle, .states = &states, .handlers = &handlers, .runtime = &runtime});
    auto answer = answered.get_future();
    dispatcher.invoke(app::Call{.window_label = "main",
                                .name = command,
                                .arguments = nlohmann::json::parse(args),
                                .answer = app::answer_to([&](Answer a) { answered.set_value(std::move(a)); })});
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("never answered");
    return answer.get();
  }

  struct NullSink final : app::EventSink {
    void emit(std::string_view, const app::JsonText&) override {}
  };
};

TEST_F(CoverCommand, FramesGoToTheHandlesAssetScope) {
  const fs::path frame = add_task_with_stored_cover();
  app::MemoryAssetScope scope;
  Answer answer = call_with(&scope, R"({"localId":"t1"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->text,
            R"([{"key":"project-cover-0","path":)" + nlohmann::json(frame.string()).dump() + R"(,"error":null}])");
  EXPECT_TRUE(scope.is_allowed(frame));
}

TEST_F(CoverCommand, WithoutAnAssetScopeTheCoverIsRefused) {
  add_task_with_stored_cover();
  Answer answer = call_with(nullptr, R"({"localId":"t1"})");
  ASSERT_FALSE(answer) << answer->text;
  EXPECT_EQ(answer.error(), "Cannot access asset scope");
}

TEST_F(CoverCommand, TaskArtifactsAnswerTheBundlesOwnText) {
  struct Documents {
    const char* name;
    const char* manifest;
    const char* highlight_script;  // nullptr: the task records none
    const char* editing_script;
  };
  const Documents cases[] = {
      {"nested values, texts and reals", R"({"highlights":[{"id":"a","score":0.1,"title":"Boss \u00e9 \"run\""}]})",
       R"({"highlights":[{"start_sec":12.5}]})", nullptr},
      {"a null manifest and both scripts", "null", "[]", R"({"segments":[1e300,-0.0,3]})"},
  };
  for (const Documents& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call takes the store over; the next case reads it back from its file.
    if (!store_) store_ = app::TaskStore::load_state_file(data_dir() / "state.json");
    ClipTask task = add_task("t1", root_ / "v.mp4");
    task.manifestPath = (root_ / "manifest.json").string();
    testing::write_text(*task.manifestPath, c.manifest);
    if (c.highlight_script != nullptr) {
      task.highlightScriptPath = (root_ / "highlight.json").string();
      testing::write_text(*task.highlightScriptPath, c.highlight_script);
    }
    if (c.editing_script != nullptr) {
      task.editingScriptPath = (root_ / "editing.json").string();
      testing::write_text(*task.editingScriptPath, c.editing_script);
    }
    ASSERT_TRUE(store_->insert_task(task));
    auto bundle = load_task_artifacts(*store_, "t1");
    ASSERT_TRUE(bundle) << bundle.error();
    const std::string expected = json::to_compact(*bundle);
    Answer answer = call_with(nullptr, R"({"localId":"t1"})", "load_task_artifacts");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->text, expected);
  }
}

}  // namespace
}  // namespace qv::project_files
