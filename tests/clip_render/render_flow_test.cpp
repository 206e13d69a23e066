// The renderer runtime's contract with a stand-in Node script, the worker
// chain and the render commands.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "clip_render/output_names.h"
#include "clip_render/render_commands.h"
#include "clip_render/renderer_runtime.h"
#include "render_test_env.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;
using testing::RenderTest;

// One entry for each line without its line break, so an argument containing spaces stays one
// entry. A file that can't be opened gives an empty list, which fails the comparison in the
// caller.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs the real launch code against a stub runtime in a scratch folder. Tests pick the stub's
// behaviour through its mode file and read back what it recorded.
class RuntimeTest : public RenderTest {
 protected:
  // The base set-up comes first because it provides env_. The resource folder points at a path
  // that is never created here, so a test that drops the root override can't pick up a runtime
  // from the machine it runs on.
  void SetUp() override {
    RenderTest::SetUp();
    root_ = testing::make_stub_runtime(env_->root() / "runtime root");
    vars_.set("QUORVANE_RENDERER_ROOT", root_.string());
    vars_.set("QUORVANE_RESOURCE_DIR", (env_->root() / "no-resources").string());
  }
  // Call it before the run it is meant for; the word stays in force for later runs until it is
  // written again.
  void mode(std::string_view m) { test::write_file(root_ / "mode", m); }
  fs::path root_;
  test::EnvScope vars_;
};

TEST_F(RuntimeTest, RunsTheScriptWithTheDocumentedCommandLineInTheRoot) {
  // The leading dash in the file name and the spaces in the folder names show that paths travel as
  // separate, unaltered arguments.
  const fs::path spec = env_->root() / "-spec.json";
  test::write_file(spec, "{}");
  const fs::path out = env_->root() / "out dir/master.mp4";
  fs::create_directories(out.parent_path());
  ASSERT_TRUE(run_local_renderer(spec, source_, out));
  // The log holds the root first, then the script and its arguments one to a line. The source is
  // passed as "main=" followed by its path in a single argument.
  EXPECT_EQ(lines_of(root_ / "calls.log"),
            (std::vector<std::string>{root_.string(), (root_ / "scripts/render-local-video-spec.mjs").string(),
                                      "--spec", spec.string(), "--source", "main=" + source_.string(), "--output",
                                      out.string()}));
  EXPECT_EQ(test::read_file(out), "video");
}

TEST_F(RuntimeTest, FailuresGiveTheRendererTextAndLeaveNoFile) {
  const fs::path out = env_->root() / "out.mp4";
  // The message takes the renderer's own text, and falls back to standard output when that is all
  // there is. The last text stops before the output path, which is why the check is only for a
  // prefix.
  const struct {
    const char* mode;
    const char* want;
  } cases[] = {{"fail", "The local video renderer failed: spec broken"},
               {"stdout", "The local video renderer failed: only on stdout"},
               {"empty", "The local video renderer ended without writing a video to "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    mode(c.mode);
    // An existing file is put at the output path first, so its absence after the run proves that
    // it was removed and not merely never created.
    test::write_file(out, "");
    auto r = run_local_renderer(source_, source_, out);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.want)) << r.error();
    EXPECT_FALSE(fs::exists(out));
  }
  // A Node that cannot be run.
  ASSERT_EQ(::chmod((root_ / "bin/node-linux-x64").c_str(), 0644), 0);
  auto r = run_local_renderer(source_, source_, out);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Cannot start the local video renderer: ")) << r.error();
}

TEST_F(RuntimeTest, ProgressLinesGoToTheCallerAndNoWhereElse) {
  const fs::path out = env_->root() / "out.mp4";
  mode("progress");
  std::vector<double> seen;
  // The callback fills a local list, which is compared only after the run has returned.
  ASSERT_TRUE(run_local_renderer_reporting(source_, source_, out, [&](double f) { seen.push_back(f); }));
  EXPECT_EQ(seen, (std::vector<double>{0.25, 0.5, 1.0}));
  EXPECT_EQ(test::read_file(out), "video");
}

TEST(RendererProgress, LinesAndTheirShareOfTheClipProgress) {
  const struct {
    const char* line;
    // Empty means that the line is not a progress line. The word must match in lower case and the
    // number must fill the rest, so "0.4x" and "nan" are refused, while numbers out of range are
    // clamped to 0 and 1.
    std::optional<double> fraction;
  } lines[] = {{"progress 0.42", 0.42}, {"progress 1.00", 1.0}, {"progress 1.5", 1.0}, {"progress -1", 0.0},
               {"progress", std::nullopt}, {"progress 0.4x", std::nullopt}, {"progress nan", std::nullopt},
               {"Progress 0.4", std::nullopt}, {"frame=12", std::nullopt}};
  for (const auto& c : lines) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(renderer_progress_line(c.line), c.fraction);
  }
  // From the take's 0.08 to 0.99: "ready" alone shows 1.0.
  const struct {
    double fraction;
    double progress;
  } shares[] = {{0.0, 0.08}, {0.5, 0.53}, {0.999, 0.98}, {1.0, 0.99}, {-2.0, 0.08}, {7.0, 0.99}};
  for (const auto& c : shares) {
    SCOPED_TRACE(c.fraction);
    EXPECT_DOUBLE_EQ(rendering_progress(c.fraction), c.progress);
  }
}

TEST_F(RuntimeTest, RootOverrideAndLayoutChecks) {
  const fs::path out = env_->root() / "out.mp4";
  // An override that is set but empty is an invalid override, not a missing one; there is no
  // fallback to the resource folder.
  vars_.set("QUORVANE_RENDERER_ROOT", "");
  EXPECT_EQ(run_local_renderer(source_, source_, out).error(), kRootOverrideInvalid);
  vars_.set("QUORVANE_RENDERER_ROOT", root_.string());
  // One missing file of the expected layout is enough to refuse the whole root.
  fs::remove(root_ / "node_modules/@remotion/cli/remotion-cli.js");
  EXPECT_EQ(run_local_renderer(source_, source_, out).error(), kRootOverrideInvalid);
  // Without the override only the resource folder counts.
  vars_.unset("QUORVANE_RENDERER_ROOT");
  EXPECT_EQ(run_local_renderer(source_, source_, out).error(), kNoRuntime);
  const fs::path resources = env_->root() / "resources";
  testing::make_stub_runtime(resources / "renderer-runtime");
  // The rest of the layout is in place, so the message can name the one file that is missing.
  fs::remove(resources / "renderer-runtime/bin/node-linux-x64");
  vars_.set("QUORVANE_RESOURCE_DIR", resources.string());
  EXPECT_EQ(run_local_renderer(source_, source_, out).error(),
            "Built-in Node not found: " + (resources / "renderer-runtime/bin/node-linux-x64").string() +
                ". Run npm --prefix client/app run prepare:renderer first");
}

TEST(RenderTexts, TruncateKeepsCharactersNotBytes) {
  const std::string four_k(4000, 'x');
  // Outer white space is removed before counting, so exactly 4000 characters remain and no mark is
  // added.
  EXPECT_EQ(truncate_text("\n\n" + four_k + "  \n", 4000), four_k);
  EXPECT_EQ(truncate_text(four_k + "é", 4000), four_k + "... [truncated]");
  // "é" takes two bytes in UTF-8. A limit of 2 keeps two whole characters, four bytes, where a
  // byte limit would have kept one.
  EXPECT_EQ(truncate_text("ééé", 2), "éé... [truncated]");
}

TEST(RenderNames, CleanFileName) {
  // Characters such as "?" and "/" are dropped, an inner run of tab and line break becomes one
  // underscore, and spaces and dots are stripped from the end. A name made of dots alone comes out
  // empty, so callers need a substitute.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {{"  Clutch 1v3!  ", "Clutch 1v3!"}, {"a\t\nb", "a_b"},       {"What?", "What"},
               {"a/b", "ab"},                      {"...", ""},            {"\x01x\x7f", "x"},
               {"tail. . ", "tail"},               {"\t\tlead", "lead"},  {"Ünïcode ok_.", "Ünïcode ok_"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_file_name(c.in), c.want);
  }
  // 160 characters of two bytes each make 320 bytes; the 300 that remain are 150 whole characters.
  std::string long_name;
  for (int i = 0; i < 160; ++i) long_name += "é";
  EXPECT_EQ(clean_file_name(long_name).size(), 300u);
}

TEST(RenderNames, UniqueFinalVideoPathCountsUpAndSkipsFolders) {
  test::ScratchDir dir("names");
  const fs::path src = "/videos/My Game.mp4";
  EXPECT_EQ(unique_final_video_path(dir.path(), src), dir.path() / "My Game_quorvane_final.mp4");
  test::write_file(dir.path() / "My Game_quorvane_final.mp4", "x");
  // A folder holds the name just as a file does, so 002 is passed over and 003 is the first free
  // number.
  fs::create_directories(dir.path() / "My Game_quorvane_final_002.mp4");
  EXPECT_EQ(unique_final_video_path(dir.path(), src), dir.path() / "My Game_quorvane_final_003.mp4");
  // Takes the remaining numbers up to 999, so that the counter runs out and the next call has to
  // build its name another way.
  for (int n = 3; n <= 999; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "My Game_quorvane_final_%03d.mp4", n);
    test::write_file(dir.path() / name, "");
  }
  const std::string timed = unique_final_video_path(dir.path(), src).filename().string();
  EXPECT_TRUE(timed.starts_with("My Game_quorvane_final_17")) << timed;
  // This stem is empty once cleaned, and "quorvane" takes its place.
  EXPECT_EQ(unique_final_video_path(dir.path(), "???.mp4").filename(), "quorvane_quorvane_final.mp4");
}

// ---- worker and commands -------------------------------------------------------

class FlowTest : public RenderTest {
 protected:
  // Replaces the renderer with one that notes the clip id, taken from the spec's parent folder,
  // and writes a small file. The clip named "bad" fails, which lets a test put a failure in the
  // middle of a batch.
  void SetUp() override {
    RenderTest::SetUp();
    renderer_ = [this](const fs::path& spec, const fs::path&, const fs::path& out,
                       const RenderProgressFn&) -> Result<void> {
      // The renderer can be called from the queue's worker while the test thread reads the list.
      std::lock_guard lock(mutex_);
      rendered_.push_back(spec.parent_path().filename().string());
      if (spec.parent_path().filename() == "bad") return fail("The local video renderer failed: nope");
      test::write_file(out, "video");
      return {};
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on.
  std::vector<std::string> rendered() {
    std::lock_guard lock(mutex_);
    return rendered_;
  }
  // Guards rendered_.
  std::mutex mutex_;
  std::vector<std::string> rendered_;
};

TEST_F(FlowTest, EnqueueRendersOneAtATimeWithEventsInOrder) {
  for (const char* id : {"a", "bad", "c"}) clip_spec(id);
  // The task id is trimmed and the empty clip id is skipped, so four ids give three states.
  auto states = enqueue_clip_renders(context(), {.localId = " t1 ", .clipIds = {"a", "", "bad", "c"}});
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ((*states)[0].status, "rendering");
  ASSERT_TRUE(wait_idle());
  // The whole batch is announced before the first render starts, and the failure of "bad" doesn't
  // keep "c" from running. Three events for each of three clips make the nine counted below.
  EXPECT_EQ(events_.statuses(), (std::vector<std::string>{"a:queued", "bad:queued", "c:queued", "a:rendering",
                                                          "a:ready", "bad:rendering", "bad:failed", "c:rendering",
                                                          "c:ready"}));
  auto after = queue_->get_clip_render_states("t1");
  EXPECT_EQ(after[1].error, "The local video renderer failed: nope");
  EXPECT_EQ(after[0].output_path, master("a").string());

  // A fresh master takes the fast path: no event when the state already says so, no render.
  const auto before = rendered().size();
  auto again = enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a"}});
  ASSERT_TRUE(wait_idle());
  // Compared with the count from before, because the master made by the first batch must be used
  // as it is.
  EXPECT_EQ(rendered().size(), before);
  EXPECT_EQ(events_.statuses().size(), 9u);
  EXPECT_EQ((*again)[0].status, "ready");
  // force queues it; the worker still reuses the master while it is fresh.
  ASSERT_TRUE(enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a"}, .force = true}));
  ASSERT_TRUE(wait_idle());
  // Nine events from before plus queued, rendering and ready for the forced clip.
  EXPECT_EQ(events_.statuses().size(), 12u);
  EXPECT_EQ(events_.statuses().back(), "a:ready");
}

// The renderer's progress reaches the web UI and the queue file between the
// take's 0.08 and the 1.0 of "ready", and the clip keeps the active slot.
TEST_F(FlowTest, RenderProgressIsReportedWhileTheClipKeepsTheActiveSlot) {
  for (const char* id : {"a", "b"}) clip_spec(id);
  std::vector<std::string> file_states;
  // The lambda holds references to locals of this test, so wait_idle has to return before they are
  // read or go out of scope.
  renderer_ = [&](const fs::path&, const fs::path&, const fs::path& out, const RenderProgressFn& progress) {
    // The second 0.1 maps to the same 0.17 as the first and must not send another event, which is
    // why the list below shows 0.17 once for each clip.
    for (double f : {0.1, 0.1, 0.5, 1.0}) {
      progress(f);
      file_states.push_back(test::read_file(queue_->file_path()));
    }
    test::write_file(out, "video");
    return Result<void>{};
  };
  ASSERT_TRUE(enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a", "b"}}));
  ASSERT_TRUE(wait_idle());
  std::vector<std::string> seen;
  for (const std::string& e : events_.events()) {
    // An event is its name, a space and a JSON body; the body starts after the first space.
    auto j = nlohmann::json::parse(e.substr(e.find(' ') + 1));
    seen.push_back(j["clipId"].get<std::string>() + ":" + j["status"].get<std::string>() + ":" +
                   nlohmann::json(j["progress"]).dump());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a:queued:0.0", "b:queued:0.0", "a:rendering:0.08", "a:rendering:0.17",
                                            "a:rendering:0.53", "a:rendering:0.99", "a:ready:1.0",
                                            "b:rendering:0.08", "b:rendering:0.17", "b:rendering:0.53",
                                            "b:rendering:0.99", "b:ready:1.0"}));
  ASSERT_FALSE(file_states.empty());
  // Index 2 is the file as read right after the third report, 0.5, which is stored as 0.53.
  EXPECT_NE(file_states[2].find("0.53"), std::string::npos) << file_states[2];
}

TEST_F(FlowTest, AnInvalidIdChangesNothing) {
  clip_spec("a");
  // The ids are checked before anything is queued. "a" is valid and comes first, yet it gets
  // neither a state nor an event.
  auto r = enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a", "x\x01", "b"}});
  EXPECT_EQ(r.error(), "Invalid clip ID");
  EXPECT_TRUE(queue_->get_clip_render_states("t1").empty());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(enqueue_clip_renders(context(), {.localId = "nope", .clipIds = {"a"}}).error(), "Task not found");
  fs::remove(source_);
  EXPECT_EQ(enqueue_clip_renders(context(), {.localId = "t1", .clipIds = {"a"}}).error(),
            "Original video not found; cannot render clips");
}

TEST_F(FlowTest, MasterFreshnessFollowsSpecAndSourceTimes) {
  const fs::path spec = clip_spec("a");
  const fs::path m = master("a");
  test::write_file(m, "old");
  // The master's own time is the reference. Equal times count as fresh, and one nanosecond more on
  // either the spec or the source makes it stale.
  const auto t0 = fs::last_write_time(m);
  fs::last_write_time(spec, t0);
  fs::last_write_time(source_, t0);
  EXPECT_TRUE(is_rendered_master_fresh(spec, source_, m));
  fs::last_write_time(source_, t0 + std::chrono::nanoseconds(1));
  EXPECT_FALSE(is_rendered_master_fresh(spec, source_, m));
  fs::last_write_time(source_, t0);
  fs::last_write_time(spec, t0 + std::chrono::nanoseconds(1));
  EXPECT_FALSE(is_rendered_master_fresh(spec, source_, m));
  // A folder at the master's path is never a fresh master, whatever its time.
  EXPECT_FALSE(is_rendered_master_fresh(spec, source_, m.parent_path()));

  // A stale master is rendered again; it stays in place until then.
  std::string seen_while_rendering;
  // A copy of the set-up renderer, so the wrapper can look at the output path first and then do
  // the usual work.
  const auto keep = renderer_;
  renderer_ = [&](const fs::path& s, const fs::path& src, const fs::path& out, const RenderProgressFn& p) {
    seen_while_rendering = test::read_file(out);
    return keep(s, src, out, p);
  };
  ASSERT_TRUE(render_clip_master(context(), {"t1", "a"}));
  EXPECT_EQ(seen_while_rendering, "old");
  EXPECT_EQ(test::read_file(m), "video");
  renderer_ = keep;
  // A master that cannot be removed fails the render.
  fs::remove(m);
  // A folder with content can't be deleted by a plain remove, which forces the error. The spec
  // gets a new time so that a render is due at all.
  fs::create_directories(m / "inside");
  fs::last_write_time(spec, fs::file_time_type::clock::now());
  auto blocked = render_clip_master(context(), {"t1", "a"});
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("Failed to remove the old rendered master"), std::string::npos);
}

// "Render and replace": the finished clip survives a re-render that fails,
// and one that reports success without writing leaves no stale file posing as new.
TEST_F(FlowTest, AFailedRerenderKeepsTheFinishedMaster) {
  const fs::path spec = clip_spec("a");
  const fs::path m = master("a");
  test::write_file(m, "finished");
  // The spec must be newer than the master, or the call would reuse the finished file and never
  // reach the renderer.
  fs::last_write_time(spec, fs::last_write_time(m) + std::chrono::seconds(1));
  renderer_ = [](const fs::path&, const fs::path&, const fs::path&, const RenderProgressFn&) -> Result<void> {
    return fail("render broke");
  };
  EXPECT_EQ(render_clip_master(context(), {"t1", "a"}).error(), "render broke");
  EXPECT_EQ(test::read_file(m), "finished");

  renderer_ = [](const fs::path&, const fs::path&, const fs::path&, const RenderProgressFn&) -> Result<void> {
    return {};
  };
  // The master is still stale from above, so the renderer is called again. Its word is taken for
  // success, and the old file is gone afterwards.
  ASSERT_TRUE(render_clip_master(context(), {"t1", "a"}));
  EXPECT_FALSE(fs::exists(m));
}

TEST_F(FlowTest, StartupRetryQueuesOnlyLegacyFailuresWithALocalSpec) {
  clip_spec("a");
  clip_spec("b");
  // The three failures differ in one respect each: "a" has a matching error and a spec, "b" a spec
  // but an unrelated error, and "c" belongs to a task that does not exist.
  queue_->set_clip_render_state("t1", "a", "failed", 0, std::nullopt, "GET https://x/video-specs/1 failed");
  queue_->set_clip_render_state("t1", "b", "failed", 0, std::nullopt, "other failure");
  queue_->set_clip_render_state("gone", "c", "failed", 0, std::nullopt, "waiting for access token");
  retry_legacy_clip_render_failures(context());
  // The task has no video spec of its own yet: nothing qualifies.
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(rendered().empty());
  test::write_file(env_->app_dir() / "tasks/t1/video-spec.json", "{}");
  retry_legacy_clip_render_failures(context());
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(rendered(), (std::vector<std::string>{"a"}));
  // The retry sends no "queued" event; the first sign of it is "rendering".
  EXPECT_EQ(events_.statuses(), (std::vector<std::string>{"a:rendering", "a:ready"}));
  EXPECT_EQ(queue_->get_clip_render_states("t1")[1].status, "failed");
}

// Adds nothing to the stub runtime set-up; it gives the tests of whole-video renders a suite name
// of their own.
class VideoSpecTest : public RuntimeTest {};

TEST_F(VideoSpecTest, WholeRenderRestoresTheTaskStatusAndRecordsTheOutcome) {
  test::write_file(env_->app_dir() / "tasks/t1/video-spec.json", "{}");
  const fs::path out_dir = env_->root() / "exports";
  fs::create_directories(out_dir);
  // Without a clip id the task's own spec is rendered, here into a folder that must already exist.
  auto path = render_video_spec(*store_, {.localId = "t1", .clipId = std::nullopt, .outputDir = out_dir.string()});
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (out_dir / "My Game_quorvane_final.mp4").string());
  auto task = store_->find_task("t1");
  EXPECT_EQ(task->status, "completed");
  EXPECT_EQ(task->progress, 1.0);
  EXPECT_EQ(task->message, "Local render complete");
  EXPECT_EQ(task->finalVideoPath, *path);
  EXPECT_EQ(task->videoSpecPath, (env_->app_dir() / "tasks/t1/video-spec.json").string());

  mode("fail");
  auto failed = render_video_spec(*store_, {.localId = "t1", .clipId = std::nullopt, .outputDir = out_dir.string()});
  EXPECT_EQ(failed.error(), "The local video renderer failed: spec broken");
  task = store_->find_task("t1");
  EXPECT_EQ(task->status, "completed");
  // The status goes back to "completed" because the earlier result still stands, while progress,
  // message and error tell of the failure. finalVideoPath keeps naming the first export.
  EXPECT_EQ(task->progress, 0.92);
  EXPECT_EQ(task->message, "Local render failed");
  EXPECT_EQ(task->error, "The local video renderer failed: spec broken");
  EXPECT_EQ(task->finalVideoPath, *path);
  // The first export holds the plain name, so the failed run would have written to number 002.
  EXPECT_FALSE(fs::exists(out_dir / "My Game_quorvane_final_002.mp4"));

  // The stub is still in "fail" mode, so a request that got as far as the renderer would show its
  // text instead. These messages prove that the checks come before it.
  const struct {
    RenderVideoSpecRequest request;
    const char* want;
  } refusals[] = {{{"t1", std::nullopt, (env_->root() / "missing").string()}, "Invalid export directory"},
                  {{"t1", "c\x01", out_dir.string()}, "Invalid clip ID"},
                  {{"t1", "c9", out_dir.string()}, "Single-clip video spec for c9 is not available; open the clip editor first"},
                  {{"zz", std::nullopt, out_dir.string()}, "Task not found"}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(render_video_spec(*store_, r.request).error(), r.want);
  }
}

TEST_F(VideoSpecTest, ARenderLeftRunningIsTurnedBackAtStartUp) {
  // Puts the task in the state that an app closed during a render leaves behind.
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.tasks[0].status = "rendering"; }));
  EXPECT_EQ(restore_interrupted_video_renders(*store_).value(), 1u);
  // Read again from disk, since a correction held only in memory would be lost at the next start.
  auto reloaded = app::TaskStore::load_state_file(env_->app_dir() / "state.json");
  EXPECT_EQ(reloaded->find_task("t1")->status, "completed");
  EXPECT_EQ(reloaded->find_task("t1")->message, kRenderInterrupted);
}

}  // namespace
}  // namespace qv::render
