/*
 * Tests thumbnails, project covers and library statistics with a fake extractor that writes filler
 * bytes and counts its calls. A request goes from the store's task to a cache file named after
 * key, time and source hash, and the count shows whether that file was made or reused. Covers add
 * a choice of times and an index file that lets a later call skip the frames altogether. The
 * statistics are checked against the artifact bundle, since both read the same documents by
 * different ways.
 */
#include <gtest/gtest.h>

#include <thread>

#include "project_files/artifacts.h"
#include "project_files/library_stats.h"
#include "project_files/project_cover.h"
#include "project_files/task_thumbnails.h"
#include "task_store/app_folders.h"
#include "task_store/asset_scope.h"
#include "task_store/document_files.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;

using testing::AppDataTest;
using testing::FakeExtractor;
using testing::FakeRenderQueue;
using testing::read_text;
using testing::write_text;

// Characters outside the allowed set become dashes and dashes at the ends are dropped: "Kill #1
// (final)" first gives "Kill--1--final-" and then loses the last one. A key with nothing left
// becomes "frame", and a long one is cut to 80 characters.
TEST(ThumbnailNames, SlugTimeAndSize) {
  EXPECT_EQ(thumbnail_key_slug("Kill #1 (final)"), "Kill--1--final");
  EXPECT_EQ(thumbnail_key_slug("###"), "frame");
  EXPECT_EQ(thumbnail_key_slug("é-a_b"), "a_b");
  EXPECT_EQ(thumbnail_key_slug(std::string(100, 'k')), std::string(80, 'k'));
  struct Case {
    double time_sec;
    std::uint64_t ms;
  };
  // Seconds become whole milliseconds, rounded to the nearest: 12.3456 gives 12345.6 and so 12346,
  // and 0.0005 gives 0.5 and so 1. A time too large for the type stops at its maximum instead of
  // wrapping round.
  for (const Case& c : {Case{12.3456, 12346}, Case{0.0005, 1}, Case{-0.0, 0}, Case{0, 0}, Case{1e300, UINT64_MAX}}) {
    SCOPED_TRACE(c.time_sec);
    EXPECT_EQ(thumbnail_time_ms(c.time_sec), c.ms);
  }
}

class ThumbnailHash : public AppDataTest {};

// The hash decides whether a cached frame still fits its source, so it must change with the path,
// the version and the file's state. An empty version counts as none.
TEST_F(ThumbnailHash, FollowsPathVersionAndFile) {
  const auto dir = root_;
  testing::write_text(dir / "a.mp4", "one");
  const auto base = thumbnail_cache_hash(dir / "a.mp4");
  EXPECT_EQ(base.size(), 12u);
  EXPECT_EQ(thumbnail_cache_hash(dir / "a.mp4", ""), base);
  EXPECT_NE(thumbnail_cache_hash(dir / "a.mp4", "v2"), base);
  // Moving the write time is enough to change the hash, although the content stays the same.
  fs::last_write_time(dir / "a.mp4", fs::last_write_time(dir / "a.mp4") + std::chrono::seconds(5));
  EXPECT_NE(thumbnail_cache_hash(dir / "a.mp4"), base);
  EXPECT_NE(thumbnail_cache_hash(dir / "." / "a.mp4"), base);  // the path text as given
}

class Thumbnails : public AppDataTest {
 protected:
  // The base makes the store that the task is added to, so it has to run first.
  void SetUp() override {
    AppDataTest::SetUp();
    add_task("t1", root_ / "v.mp4");
  }
  Result<std::vector<ThumbnailResult>> ensure(std::vector<ThumbnailRequestItem> items) {
    return ensure_task_thumbnails(*store_, ThumbnailServices{&scope_, queue_, extractor_},
                                  EnsureTaskThumbnailsRequest{"t1", std::move(items)});
  }
  // Leaves the clip id and the version empty, which makes the item ask for a frame of the task's
  // source video.
  static ThumbnailRequestItem item(std::string key, double t, std::optional<std::int32_t> size = std::nullopt) {
    return ThumbnailRequestItem{std::move(key), t, size, std::nullopt, std::nullopt};
  }
  app::MemoryAssetScope scope_;
  FakeRenderQueue queue_;
  FakeExtractor extractor_;
};

// Sizes are held between 160 and 1920, with 640 when none is given: 100 and -5 both become 160,
// and 5000 becomes 1920. The negative time is answered with an error in its own result and never
// reaches the extractor, hence five calls for six items.
TEST_F(Thumbnails, CacheHitsMissesAndSizes) {
  auto first = ensure({item("a", 1.0, 100), item("b", 2.0, -5), item("c", 3.0, 5000), item("d", 4.0, 1000),
                       item("e", 5.0), item("bad", -0.5)});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(extractor_.calls, 5);
  EXPECT_EQ(extractor_.sizes, (std::vector<int>{160, 160, 1920, 1000, 640}));
  EXPECT_EQ((*first)[5], (ThumbnailResult{"bad", std::nullopt, "Invalid thumbnail time"}));
  const std::string hash = thumbnail_cache_hash(root_ / "v.mp4");
  // The file name is made of the key's slug, the time in milliseconds and the source hash, so one
  // second gives 1000.
  EXPECT_EQ((*first)[0].path, (task_dir("t1") / "thumbnails" / ("a-1000-" + hash + ".jpg")).string());
  EXPECT_TRUE(scope_.is_allowed(*(*first)[0].path));

  auto second = ensure({item("a", 1.0, 100), item("e", 5.0)});
  EXPECT_EQ(extractor_.calls, 5);
  EXPECT_EQ((*second)[0].path, (*first)[0].path);

  // Rewriting the source changes its hash, so the old frame no longer matches and a sixth call is
  // needed.
  write_text(root_ / "v.mp4", "video, changed");
  ASSERT_TRUE(ensure({item("a", 1.0, 100)}));
  EXPECT_EQ(extractor_.calls, 6);
}

// A thumbnail must be larger than 128 bytes. One of exactly 128 is refused as empty, and one of
// 129 is accepted. The loop checks that the refused frame leaves no file behind, neither under its
// final name nor under a temporary one.
TEST_F(Thumbnails, ShortFilesAreNotThumbnails) {
  extractor_.bytes = 128;
  auto results = ensure({item("a", 1.0)});
  EXPECT_EQ((*results)[0].error, "Generated thumbnail is empty");
  for (const auto& entry : fs::directory_iterator(task_dir("t1") / "thumbnails")) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  // A cached file of 128 bytes is made again.
  const fs::path target =
      task_dir("t1") / "thumbnails" / ("a-1000-" + thumbnail_cache_hash(root_ / "v.mp4") + ".jpg");
  // Planted under the exact name the request will look for, so the size alone can make the command
  // pass over it.
  write_text(target, std::string(128, 'x'));
  extractor_.bytes = 129;
  EXPECT_EQ((*ensure({item("a", 1.0)}))[0].path, target.string());
  EXPECT_EQ(fs::file_size(target), 129u);
}

// The limit of 200 is inclusive, and one item more fails the whole command instead of a single
// result. The 200 items are all alike and share one cache file, so the extractor runs once and the
// rest are hits.
TEST_F(Thumbnails, ItemLimitAndWholeCommandErrors) {
  std::vector<ThumbnailRequestItem> items(200, item("k", 1.0));
  EXPECT_TRUE(ensure(items));
  items.push_back(item("k", 1.0));
  EXPECT_EQ(ensure(items).error(), "Too many thumbnail requests");
  EXPECT_EQ(extractor_.calls, 1);

  auto other = ensure_task_thumbnails(*store_, ThumbnailServices{&scope_, queue_, extractor_},
                                      EnsureTaskThumbnailsRequest{"nope", {}});
  EXPECT_EQ(other.error(), "Task not found");
  fs::remove(root_ / "v.mp4");
  // The source is checked even when there are no items to make.
  EXPECT_EQ(ensure({}).error(), "Source video file not found");
}

// A clip item takes its frame from the rendered file instead of the source. One clip is still
// rendering and another is ready but its file is gone; both get the same error. Those two are
// settled before any frame is made, so they come first in the results: a caller must match results
// by key, not by position.
TEST_F(Thumbnails, ClipItemsUseTheRenderedMaster) {
  write_text(root_ / "master.mp4", "rendered");
  queue_.set_clip_render_state("t1", "c1", "ready", 1.0, (root_ / "master.mp4").string(), std::nullopt);
  queue_.set_clip_render_state("t1", "c2", "rendering", 0.5, std::nullopt, std::nullopt);
  queue_.set_clip_render_state("t1", "c3", "ready", 1.0, (root_ / "gone.mp4").string(), std::nullopt);
  auto clip = [](std::string key, std::string clip_id) {
    // The last field is a version given by the caller. For a clip it has no effect, because the
    // hash uses the update time of the render state.
    return ThumbnailRequestItem{std::move(key), 1.0, std::nullopt, std::move(clip_id), "ignored"};
  };
  auto results = ensure({item("src", 1.0), clip("c1", "c1"), clip("c2", "c2"), clip("c3", "c3")});
  ASSERT_TRUE(results) << results.error();
  std::vector<std::string> keys;
  for (const auto& r : *results) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"c2", "c3", "src", "c1"}));
  EXPECT_EQ((*results)[0].error, "Rendered clip is not available for thumbnail generation");
  EXPECT_EQ(extractor_.inputs.back(), root_ / "master.mp4");
  const std::string rendered_hash = thumbnail_cache_hash(root_ / "master.mp4", "2026-01-01T00:00:00Z");
  EXPECT_TRUE((*results)[3].path->ends_with("c1-1000-" + rendered_hash + ".jpg"));
}

// The trimmed id is needed twice: for the folder the frames go to and for finding the render
// state, which is stored under "t1". With the raw id the clip item would fail.
TEST_F(Thumbnails, LocalIdIsTrimmed) {
  write_text(root_ / "master.mp4", "rendered");
  queue_.set_clip_render_state("t1", "c1", "ready", 1.0, (root_ / "master.mp4").string(), std::nullopt);
  auto results =
      ensure_task_thumbnails(*store_, ThumbnailServices{&scope_, queue_, extractor_},
                             EnsureTaskThumbnailsRequest{" \tt1\n ", {item("src", 1.0), {"c1", 1.0, {}, "c1", {}}}});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 2u);
  for (const auto& r : *results) {
    ASSERT_TRUE(r.path) << r.key << ": " << r.error.value_or("");
    EXPECT_EQ(fs::path(*r.path).parent_path(), task_dir("t1") / "thumbnails");
  }
  EXPECT_EQ(extractor_.inputs.back(), root_ / "master.mp4");
}

// A plain file occupies the folder's name. The command as a whole still succeeds, and each item
// carries the error.
TEST_F(Thumbnails, UnwritableCacheFolder) {
  write_text(task_dir("t1") / "thumbnails", "a file in the way");
  auto results = ensure({item("a", 1.0), item("b", 2.0)});
  ASSERT_TRUE(results);
  for (const auto& r : *results) EXPECT_EQ(r.error, "Cannot create thumbnail cache: Not a directory (os error 20)");
}

TEST(CoverTimes, ChoiceTable) {
  struct Case {
    const char* name;
    const char* manifest;
    std::vector<double> times;
  };
  const Case cases[] = {
      {"no highlights", R"({"duration_sec": 100})", {12, 50, 82}},
      {"spacing then second pass", R"({"duration_sec": 600, "highlights": [
          {"score": 0.9, "start_sec": 100, "end_sec": 110}, {"score": 0.8, "start_sec": 120, "end_sec": 130},
          {"score": 0.7, "start_sec": 300, "end_sec": 301}]})", {100.35, 120.35, 300.15}},
      {"two highlights then a fill", R"({"duration_sec": 600, "highlights": [
          {"score": 0.5, "start_sec": 100, "end_sec": 110}, {"score": 0.9, "start_sec": 400, "end_sec": 410}]})",
       {400.35, 100.35, 72}},
      {"highlight_score ranks; text score is 0", R"({"duration_sec": 1000, "highlights": [
          {"score": "high", "start_sec": 700}, {"highlight_score": 0.6, "start_sec": 5},
          {"score": 0.1, "start_sec": 10, "end_sec": 10.2}]})", {5, 10.1, 700}},
      {"end_sec stretches the duration", R"({"highlights": [{"start_sec": 200, "end_sec": 250}]})",
       {200.35, 30, 125}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto times = choose_cover_times(Json::parse(c.manifest), std::nullopt, std::nullopt);
    ASSERT_EQ(times.size(), c.times.size());
    // The times are sums and products of fractions, so they are compared with a small tolerance.
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], c.times[i], 1e-9) << i;
  }
  // The manifest has no highlights, so those of the second document are used. The highlight has no
  // end, which gives exactly its start of 40.
  EXPECT_EQ(choose_cover_times(Json::parse(R"({"duration_sec": 100})"),
                               Json::parse(R"({"highlights": [{"start_sec": 40}]})"), std::nullopt)[0],
            40);
}

// Builds on the thumbnail fixture, so the task "t1" with its video is already stored. There is no
// manifest until a test writes one.
class Cover : public Thumbnails {
 protected:
  Result<std::vector<ThumbnailResult>> cover() {
    return ensure_project_cover_thumbnails(*store_, CoverServices{&scope_, extractor_}, "t1");
  }
  fs::path index() const { return task_dir("t1") / "thumbnails" / "project-cover.json"; }
};

// Without a manifest the cover is one poster frame at 0.35 seconds. A complete cover is written to
// the index, and the second call is answered from there. The manifest that appears later outdates
// that index: three new frames bring the count from 1 to 4, and the last call reads the new index.
TEST_F(Cover, PosterWithoutManifestAndIndexReuse) {
  auto first = cover();
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].key, "project-cover-0");
  EXPECT_EQ(extractor_.times, (std::vector<double>{0.35}));
  EXPECT_EQ(read_text(index()), R"([{"key":"project-cover-0","path":)" + Json((*first)[0].path.value()).dump() +
                                    R"(,"error":null}])");
  ASSERT_TRUE(cover());
  EXPECT_EQ(extractor_.calls, 1);

  // Once the analysis has written its manifest, the poster gives way to three frames.
  write_text(task_dir("t1") / "manifest.json", R"({"duration_sec": 100})");
  auto after = cover();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->size(), 3u);
  EXPECT_EQ(json::from_text<std::vector<ThumbnailResult>>(read_text(index())).value().size(), 3u);
  ASSERT_TRUE(cover());
  EXPECT_EQ(extractor_.calls, 4);
}

TEST_F(Cover, HighlightFramesPartialFailureAndBrokenManifest) {
  write_text(task_dir("t1") / "manifest.json", R"({"duration_sec": 100})");
  // For a duration of 100 the frames fall at 12, 50 and 82, so this makes the middle one fail.
  extractor_.fail_at_time = 50;
  auto partial = cover();
  ASSERT_TRUE(partial) << partial.error();
  EXPECT_EQ((*partial)[1].error, "thumbnail extraction failed: -7");
  // A partial cover gets no index. Otherwise the stored error would be answered again and the
  // missing frame never tried.
  EXPECT_FALSE(fs::exists(index()));
  extractor_.fail_at_time.reset();
  ASSERT_TRUE(cover());
  EXPECT_EQ(extractor_.calls, 4);  // only the missing frame was made again
  EXPECT_TRUE(fs::exists(index()));

  // A number beyond the double range is an unreadable manifest like any other.
  write_text(task_dir("t1") / "manifest.json", R"({"duration_sec": 1e400})");
  // Column 22 is the last digit of the number, counted from 1.
  EXPECT_EQ(app::read_json_value(task_dir("t1") / "manifest.json").error(), "number out of range at line 1 column 22");
  // With the index gone the cover has to be worked out again, and the unreadable manifest is then
  // treated like a missing one.
  fs::remove(index());
  auto poster = cover();
  ASSERT_TRUE(poster) << poster.error();
  ASSERT_EQ(poster->size(), 1u);
  EXPECT_EQ((*poster)[0].key, "project-cover-0");

  write_text(task_dir("t1") / "manifest.json", "{not json");
  // Prewarming takes paths instead of a store and a scope, so it can run without a task record.
  // The broken manifest and the two absent documents lead to the poster here as well.
  prewarm_project_cover(root_ / "v.mp4", task_dir("t1"), task_dir("t1") / "manifest.json", root_ / "none.json",
                        root_ / "none.json", extractor_);
  auto entries = json::from_text<std::vector<ThumbnailResult>>(read_text(index())).value();
  ASSERT_EQ(entries.size(), 1u);
  // The 350 in the name is the poster's time of 0.35 seconds in milliseconds.
  EXPECT_TRUE(entries[0].path->find("project-cover-0-350-") != std::string::npos);
}

// An index entry is accepted just for files in the task's own thumbnail folder. The entry for the
// outside file is dropped, the file is not admitted to the scope, and the cover is built again. An
// index whose entries have no paths is of no use either.
TEST_F(Cover, IndexPathsOutsideTheThumbnailFolderAreNotTrusted) {
  ASSERT_TRUE(cover());
  write_text(root_ / "secret.jpg", std::string(500, 's'));
  write_text(index(), R"([{"key":"project-cover-0","path":)" + Json((root_ / "secret.jpg").string()).dump() +
                          R"(,"error":null}])");
  auto again = cover();
  ASSERT_TRUE(again);
  EXPECT_NE((*again)[0].path, (root_ / "secret.jpg").string());
  EXPECT_FALSE(scope_.is_allowed(root_ / "secret.jpg"));
  write_text(index(), R"([{"key":"a","path":null,"error":null},{"key":"b","path":null,"error":null}])");
  ASSERT_TRUE(cover());
  EXPECT_EQ(extractor_.calls, 1);  // rebuilt from the cached frame
}

// Folders planted as links inside the data folder lead nowhere: nothing is
// written outside and nothing outside is admitted, also from a stored index.
TEST_F(Cover, LinksPlantedInTheDataFolderAreRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  struct Case {
    const char* name;
    fs::path link;
    std::string error;
  };
  const Case cases[] = {
      {"task folder", task_dir("t1"), task_dir("t1").string() + " is a symbolic link, not a folder"},
      {"thumbnails folder", task_dir("t1") / "thumbnails",
       (task_dir("t1") / "thumbnails").string() + " is a symbolic link, not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so the link can be made under a name that is free.
    fs::remove_all(task_dir("t1"));
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(outside, c.link);
    EXPECT_EQ(cover().error(), "Cannot create thumbnail cache: " + c.error);
    // The same obstacle shows differently: the cover fails as a whole, while the thumbnail command
    // succeeds and puts the error in each item.
    auto thumbs = ensure({item("a", 1.0)});
    ASSERT_TRUE(thumbs);
    EXPECT_EQ((*thumbs)[0].error, "Cannot create thumbnail cache: " + c.error);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(scope_.admitted().empty());
  }
  // A whole cover left in the linked folder is not taken from there either.
  fs::remove(task_dir("t1") / "thumbnails");
  ASSERT_TRUE(cover());
  // The finished frames and their index move outside and are reached through a link. The paths in
  // the index still read as if they lay in the task's folder, so a comparison of texts alone would
  // accept them.
  fs::rename(task_dir("t1") / "thumbnails", outside / "thumbnails");
  fs::create_directory_symlink(outside / "thumbnails", task_dir("t1") / "thumbnails");
  // The real cover made just before has admitted its frame, so the check compares with this count
  // instead of with zero.
  const std::size_t admitted = scope_.admitted().size();
  EXPECT_TRUE(cover().error().starts_with("Refusing asset outside the application data folder: ")) << cover().error();
  EXPECT_EQ(scope_.admitted().size(), admitted);
}

TEST_F(Cover, LocalIdIsTrimmed) {
  auto trimmed = ensure_project_cover_thumbnails(*store_, CoverServices{&scope_, extractor_}, " \tt1\n ");
  ASSERT_TRUE(trimmed) << trimmed.error();
  EXPECT_EQ(trimmed->size(), 1u);
}

// The poster is the single frame here, so when it fails nothing is left to answer and its error
// becomes the command's. With a frame or more made, the error would stay in its own result.
TEST_F(Cover, FailsWhenNoFrameIsMade) {
  extractor_.fail_at_time = 0.35;
  EXPECT_EQ(cover().error(), "thumbnail extraction failed: -7");
  EXPECT_EQ(ensure_project_cover_thumbnails(*store_, CoverServices{&scope_, extractor_}, "x").error(),
            "Task not found");
}

class LibraryStats : public AppDataTest {};

TEST_F(LibraryStats, UnfinishedAndFinishedTasks) {
  ClipTask done = add_task("done", root_ / "a.mp4", "12345");
  // One second later than the other two, which puts this task first in the list. The others share
  // a creation time, so the checks below find them by id.
  done.createdAt = "1700000001";
  done.manifestPath = (root_ / "m.json").string();
  write_text(root_ / "m.json", R"({"duration_sec": 0, "highlights": [1, 2, 3]})");
  ASSERT_TRUE(store_->insert_task(done));
  add_task("fresh", root_ / "b.mp4", "1234567");
  add_task("nosource", root_ / "gone.mp4", "");
  // Before a manifest exists the duration comes from the transcode checkpoints. The value 0 counts
  // as unknown and the file without the ".transcode.json" ending is ignored, which leaves 42.5.
  const fs::path checkpoints = app::task_temp_dir("fresh").value() / "transcode-state";
  write_text(checkpoints / "x.transcode.json", R"({"duration_sec": 0})");
  write_text(checkpoints / "notes.json", R"({"duration_sec": 9})");
  write_text(checkpoints / "b.transcode.json", R"({"duration_sec": 42.5})");
  // The finished task's manifest gives a duration of 0, so the 7 seconds from this checkpoint are
  // used instead.
  write_text(app::task_temp_dir("done").value() / "transcode-state" / "a.transcode.json", R"({"duration_sec": 7})");

  auto items = get_project_library_stats(*store_);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(json::to_compact(items[0]), R"({"localId":"done","clipCount":3,"sourceDurationSec":7.0,"sourceSizeBytes":5})");
  std::string fresh = json::to_compact(items[1].localId == "fresh" ? items[1] : items[2]);
  std::string gone = json::to_compact(items[1].localId == "fresh" ? items[2] : items[1]);
  EXPECT_EQ(fresh, R"({"localId":"fresh","clipCount":null,"sourceDurationSec":42.5,"sourceSizeBytes":7})");
  // With neither a video, a manifest nor a checkpoint, each figure is null rather than zero.
  EXPECT_EQ(gone, R"({"localId":"nosource","clipCount":null,"sourceDurationSec":null,"sourceSizeBytes":null})");
}

// The scan behind the statistics must agree with the artifact bundle.
TEST_F(LibraryStats, ScanAgreesWithTheArtifactBundle) {
  struct Case {
    const char* name;
    const char* manifest;
    const char* script;  // nullptr: no highlight script recorded
  };
  // Each pair of documents is read both ways. The cases are those where a light scan could differ
  // from a full parse: repeated or escaped keys, nested highlights, broken text, surrogates and
  // numbers beyond the range of a double.
  const Case cases[] = {
      {"plain", R"({"duration_sec": 12.5, "highlights": [1, {"a": [2, 3]}, [4], "x"]})", nullptr},
      {"filled from script", R"({"highlights": [], "duration_sec": 3})", R"({"highlights": [{"h": 1}, {"h": 2}]})"},
      {"not an array", R"({"highlights": {"a": 1}, "duration_sec": "3"})", R"({"highlights": []})"},
      {"last key wins", R"({"highlights": [1, 2], "highlights": [3], "duration_sec": 1, "duration_sec": null})", nullptr},
      {"escaped key", R"({"highlight\u0073": [1, 2, 3], "nested": {"highlights": [9]}})", nullptr},
      {"array manifest", R"([{"highlights": [1]}])", R"({"highlights": [1]})"},
      {"broken manifest", R"({"highlights": [1,]})", nullptr},
      {"broken script", R"({"highlights": [1]})", R"({"highlights": [1]} x)"},
      {"lone surrogate", R"({"highlights": ["\udc00"]})", nullptr},
      {"surrogate pair", R"({"highlights": ["\ud83d\ude00", "\n"], "duration_sec": -0.0})", nullptr},
      {"leading zero", R"({"highlights": [01]})", nullptr},
      {"control character", "{\"highlights\": [\"a\tb\"]}", nullptr},
      {"number beyond doubles", R"({"highlights": [1, 2e400]})", nullptr},
      {"negative beyond doubles", R"({"highlights": [1], "duration_sec": -1e400})", nullptr},
      {"tiny numbers", R"({"highlights": [1e-400], "duration_sec": 1e-400})", nullptr},
      {"number beyond doubles in the script", R"({"highlights": []})", R"({"highlights": [1E+999]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The task is made anew for each case, so a script path set by an earlier case is not carried
    // over.
    ClipTask task = add_task("t", root_ / "v.mp4");
    write_text(root_ / "m.json", c.manifest);
    task.manifestPath = (root_ / "m.json").string();
    if (c.script != nullptr) {
      write_text(root_ / "s.json", c.script);
      task.highlightScriptPath = (root_ / "s.json").string();
    }
    ASSERT_TRUE(store_->insert_task(task));
    auto bundle = load_task_artifacts(*store_, "t");
    auto figures = task_artifact_figures(task);
    // Both must agree on failure too: a document the bundle can't read must give no figures, even
    // if the scan could have counted its highlights.
    ASSERT_EQ(figures.has_value(), bundle.has_value());
    if (!bundle) continue;
    const Json& manifest = bundle->manifest;
    // Stays empty unless the highlights are an array, so a missing list and an empty one remain
    // different. With the key given twice the later one counts, so [1, 2] followed by [3] gives 1.
    std::optional<std::size_t> count;
    if (manifest.is_object() && manifest.contains("highlights") && manifest["highlights"].is_array()) {
      count = manifest["highlights"].size();
    }
    EXPECT_EQ(figures->clip_count, count);
    EXPECT_EQ(figures->duration_sec, json_number_field(manifest, "duration_sec"));
  }
}

}  // namespace
}  // namespace qv::project_files
