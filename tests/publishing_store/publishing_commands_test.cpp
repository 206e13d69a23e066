// The publishing command bodies on a real store file, and the drafts with
// real FFmpeg thumbnails of a generated video.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publishing_store/publishing_commands.h"
#include "publishing_store/publishing_drafts.h"
#include "quorvane/platform/process.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::app::publishing_store {
namespace {

namespace fs = std::filesystem;

// Both times get the same value, so a test that cares about age sets only `created_at`. The source
// path is a fixed placeholder that no test creates; tests that need a real file overwrite it.
PublishingTask task(std::string id, std::string status, std::string created_at = "1700000000") {
  return PublishingTask{.localPublishId = std::move(id), .platform = "youtube", .sourceVideoPath = "/v.mp4",
                        .title = "t", .categoryId = "20", .privacyStatus = "public", .status = std::move(status),
                        .createdAt = created_at, .updatedAt = created_at};
}

// The access token starts with "secret-" so that a test can search any output for that text and
// notice a leaked token.
YoutubeAuthorizedChannel channel(std::string id) {
  return YoutubeAuthorizedChannel{.channelId = id, .title = "Title " + id, .thumbnailUrl = std::nullopt,
                                  .scopes = {"s"}, .connectedAt = "1700000000",
                                  .token = {.accessToken = "secret-" + id, .expiresAt = 1, .scopes = {"s"}}};
}

// Keeps the order of the list, so one comparison checks both which tasks are there and how they
// are sorted.
std::vector<std::string> ids(const std::vector<PublishingTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.localPublishId);
  return out;
}

class PublishingCommandsTest : public ::testing::Test {
 protected:
  // The key folder lies in the test's own directory and the secret service is off, so encrypting
  // the client secret does not depend on the desktop's keyring.
  void SetUp() override {
    store_ = load_publishing_store(dir_ / "publishing-state.json",
                                   platform::ProtectOptions{.key_folder = dir_, .use_secret_service = false});
  }
  // Replaces both lists whole, so leaving out `channels` removes the connected ones; settings and
  // the single `youtubeAccount` stay. A failed ASSERT here ends only this helper, not the calling
  // test.
  void put(std::vector<PublishingTask> tasks, std::vector<YoutubeAuthorizedChannel> channels = {}) {
    ASSERT_TRUE(store_->update_data([&](StoreData& d) {
      d.tasks = std::move(tasks);
      d.youtubeAccounts = std::move(channels);
    }));
  }
  // Asks for the store by path and reads its data, so a test can check what was saved apart from
  // what the command returned.
  StoreData on_disk() { return read_publishing_data(*load_publishing_store(store_->path())); }

  // The order of these members matters: `dir_` is initialised from `env_`, and destruction runs
  // backwards, so the store is released before the environment it lives in.
  test::TempEnv env_{"publishing-commands"};
  fs::path dir_ = env_.app_dir();
  std::shared_ptr<PublishingStore> store_;
};

TEST_F(PublishingCommandsTest, StateSnapshotPicksTheCurrentChannelAndSortsNewestFirst) {
  // An empty store pins the full shape: unset values are written as null rather than left out, and
  // the secret appears only as the flag `hasClientSecret`.
  EXPECT_EQ(json::to_compact(load_publishing_state(*store_)),
            R"({"settings":{"lastPlatform":null,"youtubeDefaultChannelId":null,"youtubeMetricLastRequestedAt":null,)"
            R"("youtubeClientId":null,"hasClientSecret":false,"schedulePresets":[]},)"
            R"("tasks":[],"youtubeAccounts":[],"youtubeAccount":null})");
  // n1 and n2 share a time, so the expected order also shows that ties keep their stored order.
  put({task("old", "draft", "1699999999"), task("n1", "draft", "1700000000"), task("n2", "draft", "1700000000"),
       task("longer", "draft", "170000000")},
      {channel("A"), channel("B")});
  // Without a default the first channel is current. A default that names no connected channel,
  // here "C", falls back to the first as well, and only a match such as "B" changes the choice.
  struct Case {
    std::optional<std::string> default_channel;
    std::string current;
  } const cases[] = {{std::nullopt, "A"}, {"C", "A"}, {"B", "B"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_channel.value_or("none"));
    ASSERT_TRUE(store_->update_data([&](StoreData& d) { d.settings.youtubeDefaultChannelId = c.default_channel; }));
    const PublishingState state = load_publishing_state(*store_);
    EXPECT_EQ(state.youtubeAccount->accountId, c.current);
    EXPECT_EQ(state.youtubeAccount->displayName, "Title " + c.current);
    // Byte order, not numbers: "170000000" is a prefix of "1700000000" and so
    // smaller, yet larger than "1699999999".
    EXPECT_EQ(ids(state.tasks), (std::vector<std::string>{"n1", "n2", "longer", "old"}));
  }
  const std::string text = json::to_compact(load_publishing_state(*store_));
  EXPECT_EQ(text.find("secret-"), std::string::npos);  // no token leaves the store
  EXPECT_NE(text.find(R"("youtubeAccounts":[{"channelId":"A","title":"Title A","thumbnailUrl":null,"scopes":["s"],)"
                      R"("connectedAt":"1700000000"},)"),
            std::string::npos);
  // The list for choosing a channel is narrower than the one in the state: scopes and connection
  // time are gone along with the token.
  EXPECT_EQ(json::to_compact(list_youtube_channels(*store_)),
            R"([{"channelId":"A","title":"Title A","thumbnailUrl":null},{"channelId":"B","title":"Title B","thumbnailUrl":null}])");

  // The default is still "B" from the last case, but with no channels left nothing can match it,
  // so the separately stored account becomes the current one.
  put({}, {});
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.youtubeAccount = YoutubeAccount{.accountId = "legacy"}; }));
  EXPECT_EQ(load_publishing_state(*store_).youtubeAccount->accountId, "legacy");
}

TEST_F(PublishingCommandsTest, SettingsKeepTheSecretAndThePendingAuthorizationFromThePage) {
  const YoutubePendingOAuth pending{"s", "v", "r", "1"};
  // Written straight to the store, because saving settings does not accept a pending authorization
  // from its caller, which is what this test shows.
  ASSERT_TRUE(store_->update_data([&](StoreData& d) { d.settings.youtubePendingOauth = pending; }));
  PublishingSettings settings{.lastPlatform = "youtube", .youtubeClientSecret = "shh",
                              .youtubePendingOauth = YoutubePendingOAuth{"forged", "v", "r", "1"},
                              .schedulePresets = {{"p", 7, "09:00"}}};
  auto state = save_publishing_settings(*store_, settings);
  ASSERT_TRUE(state) << state.error();
  // From here on `settings` is the expected result: everything the page sent, except that the
  // forged authorization gives way to the stored one.
  settings.youtubePendingOauth = pending;
  EXPECT_EQ(state->settings, settings_view_of(settings));
  EXPECT_TRUE(state->settings.hasClientSecret);
  // The secret can be read back through the store, while the raw bytes of the file, checked next,
  // do not contain it in plain text.
  EXPECT_EQ(on_disk().settings, settings);
  EXPECT_EQ(test::read_file(store_->path()).find("shh"), std::string::npos);
  const std::string shown = json::to_compact(*state);
  EXPECT_EQ(shown.find("shh"), std::string::npos);
  EXPECT_EQ(shown.find("youtubePendingOauth"), std::string::npos);

  // A save without a secret (or a blank one) keeps the stored secret.
  for (std::optional<std::string> given : {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    // The changed `lastPlatform` proves that the save took effect, so the kept secret is not
    // simply the result of a refused save. The pending authorization is absent here too and must
    // also survive.
    PublishingSettings again{.lastPlatform = "other", .youtubeClientSecret = given};
    ASSERT_TRUE(save_publishing_settings(*store_, again));
    EXPECT_EQ(on_disk().settings.youtubeClientSecret, "shh");
    EXPECT_EQ(on_disk().settings.youtubePendingOauth, pending);
    EXPECT_EQ(on_disk().settings.lastPlatform, "other");
  }
  // Only a secret with visible characters replaces the stored one.
  ASSERT_TRUE(save_publishing_settings(*store_, PublishingSettings{.youtubeClientSecret = "new"}));
  EXPECT_EQ(on_disk().settings.youtubeClientSecret, "new");
}

TEST_F(PublishingCommandsTest, UpdatesOfPublishedTasksTakeOnlyMetrics) {
  PublishingTask published = task("p", "published");
  published.uploadProgress = 1.0;
  put({published, task("d", "draft")});

  // The accepted update differs from the stored task only in its metrics, their sync time and
  // `updatedAt`.
  PublishingTask metrics_only = published;
  metrics_only.metrics = PublishingMetrics{.viewCount = 12};
  metrics_only.lastMetricSyncedAt = "1700000100";
  metrics_only.updatedAt = "1700000100";
  // Doubles just above 1 are about 2.2e-16 apart, so this sum rounds back to 1.0 and the progress
  // counts as unchanged.
  metrics_only.uploadProgress = 1.0 + 1e-16;
  EXPECT_TRUE(update_publishing_task(*store_, metrics_only));
  EXPECT_EQ(on_disk().tasks[0].metrics->viewCount, 12U);

  for (auto change : std::vector<std::function<void(PublishingTask&)>>{
           [](PublishingTask& t) { t.title = "other"; }, [](PublishingTask& t) { t.status = "draft"; },
           [](PublishingTask& t) { t.uploadProgress = 0.5; }, [](PublishingTask& t) { t.scheduledAt = ""; }}) {
    // Each edit starts from the copy that was just accepted, so the one changed member is the
    // reason for the refusal. Moving the status back to "draft" is refused too, so a published
    // task cannot be reopened that way.
    PublishingTask edited = metrics_only;
    change(edited);
    EXPECT_EQ(update_publishing_task(*store_, edited).error(), "Published videos cannot be edited.");
  }
  PublishingTask draft = task("d", "draft");
  draft.status = "scheduled";
  draft.title = "new";
  // A draft is stored exactly as sent, `updatedAt` included, since the result equals the input in
  // full.
  EXPECT_EQ(update_publishing_task(*store_, draft).value(), draft);
  EXPECT_EQ(on_disk().tasks[1], draft);
  // An unknown id is an error; the update does not insert a new task.
  EXPECT_EQ(update_publishing_task(*store_, task("none", "draft")).error(), "Publishing task not found.");
}

TEST_F(PublishingCommandsTest, DeletingRemovesUnpublishedTasksAndOnlyTheirOwnThumbnails) {
  const fs::path thumbs = store_->thumbnail_dir();
  fs::create_directories(thumbs);
  test::write_file(thumbs / "f.jpg", "jpeg");
  test::write_file(dir_ / "outside.jpg", "keep");
  // The link's own path is inside the thumbnail folder but its target is not, so a check of the
  // path text alone would accept it.
  fs::create_symlink(dir_ / "outside.jpg", thumbs / "link.jpg");
  PublishingTask failed = task("f", "failed");
  failed.thumbnailPath = (thumbs / "f.jpg").string();
  PublishingTask outside = task("o", "draft");
  outside.thumbnailPath = (dir_ / "outside.jpg").string();
  // This path begins with the thumbnail folder and then leaves it through "..", so comparing
  // prefixes would not be enough either.
  PublishingTask climbing = task("c", "interrupted");
  climbing.thumbnailPath = (thumbs / ".." / "outside.jpg").string();
  PublishingTask linked = task("l", "draft");
  linked.thumbnailPath = (thumbs / "link.jpg").string();
  // The first four statuses must be refused; the rest cover the deletable ones: failed, draft and
  // interrupted.
  put({task("u", "uploading"), task("s", "scheduled"), task("p", "published"), task("x", "cancelled"), failed,
       outside, climbing, linked});

  for (const char* id : {"u", "s", "p", "x"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(delete_unpublished_publishing_task(*store_, id).error(), "Only unpublished draft videos can be deleted.");
  }
  EXPECT_EQ(delete_unpublished_publishing_task(*store_, "zz").error(), "Publishing task not found.");
  // The removed task is returned whole, and its thumbnail goes with it because the file really
  // lies in the folder.
  EXPECT_EQ(delete_unpublished_publishing_task(*store_, "f").value(), failed);
  EXPECT_FALSE(fs::exists(thumbs / "f.jpg"));
  // A thumbnail that may not be removed does not block the deletion: the task goes and the file
  // stays. For the link, both the link and its target remain.
  for (const char* id : {"o", "c", "l"}) ASSERT_TRUE(delete_unpublished_publishing_task(*store_, id));
  EXPECT_EQ(test::read_file(dir_ / "outside.jpg"), "keep");
  EXPECT_TRUE(fs::is_symlink(thumbs / "link.jpg"));
  // The refused tasks are still there in their stored order.
  EXPECT_EQ(ids(on_disk().tasks), (std::vector<std::string>{"u", "s", "p", "x"}));
}

TEST_F(PublishingCommandsTest, InterruptedUploadsAreMarkedAndReturned) {
  PublishingTask a = task("a", "uploading");
  a.uploadProgress = 0.4;
  // A scheduled task sits between the two uploads to show that the others are skipped, and that
  // the result lists only changed tasks in stored order.
  put({a, task("s", "scheduled"), task("b", "uploading")});
  // The caller supplies the time, which lets the test check `updatedAt` exactly.
  auto changed = mark_interrupted_publishing_tasks(*store_, "1700000500");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(ids(*changed), (std::vector<std::string>{"a", "b"}));
  const StoreData data = on_disk();
  EXPECT_EQ(data.tasks[0].status, "interrupted");
  // The progress of 0.4 is dropped rather than kept.
  EXPECT_EQ(data.tasks[0].uploadProgress, 0.0);
  EXPECT_EQ(data.tasks[0].currentErrorCode, "publish_interrupted");
  EXPECT_EQ(data.tasks[0].currentErrorMessage, "Publishing was interrupted before it finished.");
  EXPECT_EQ(data.tasks[0].updatedAt, "1700000500");
  EXPECT_EQ(data.tasks[1], task("s", "scheduled"));
  // The first call left nothing in "uploading", so a second one returns an empty list and no
  // error. Repeating the call is harmless.
  EXPECT_EQ(mark_interrupted_publishing_tasks(*store_, "1").value().size(), 0U);
}

TEST_F(PublishingCommandsTest, OpeningAVideoNeedsItsFile) {
  test::write_file(dir_ / "video.mp4", "x");
  PublishingTask present = task("v", "draft");
  present.sourceVideoPath = (dir_ / "video.mp4").string();
  // A folder exists but is not a file, so it gets the same error as a missing path.
  PublishingTask folder = task("f", "draft");
  folder.sourceVideoPath = dir_.string();
  // "gone" keeps the path from task(), so this case relies on there being no /v.mp4 on the
  // machine.
  put({present, folder, task("gone", "draft")});
  std::vector<fs::path> opened;
  // Records the paths instead of starting a program, so the test can tell whether the opener was
  // reached at all.
  const FileOpener opener = [&](const fs::path& p) -> Result<void> {
    opened.push_back(p);
    return {};
  };
  EXPECT_EQ(open_publishing_video(*store_, "zz", opener).error(), "Publishing task not found.");
  EXPECT_EQ(open_publishing_video(*store_, "f", opener).error(), "Source video file was not found.");
  EXPECT_EQ(open_publishing_video(*store_, "gone", opener).error(), "Source video file was not found.");
  // All three refusals happen before the opener is called.
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(open_publishing_video(*store_, "v", opener));
  EXPECT_EQ(opened, std::vector<fs::path>{dir_ / "video.mp4"});
  // An error from the opener is passed on unchanged.
  EXPECT_EQ(open_publishing_video(*store_, "v", [](const fs::path&) -> Result<void> { return fail("no opener"); })
                .error(),
            "no opener");
}

TEST(PublishingDrafts, TitleIsTheStemOrUntitled) {
  // Only the last extension is cut, and a backslash separates folders too. A name that is just
  // ".mp4" has no extension to cut, but " .mp4" leaves a blank stem and gets the fallback, as do
  // "..", a bare root and bytes that are not valid UTF-8. Spaces around other text are kept, and a
  // trailing slash is ignored, so "/v/dir/" gives "dir".
  struct Case {
    const char* path;
    const char* title;
  } const cases[] = {
      {"/v/my clip.final.mp4", "my clip.final"}, {"C:\\Videos\\boss.mkv", "boss"}, {"/v/ .mp4", "Untitled video"},
      {"/v/.mp4", ".mp4"}, {"/v/noext", "noext"}, {"/v/  spaced .mp4", "  spaced "}, {"", "Untitled video"},
      {"/", "Untitled video"}, {"/v/..", "Untitled video"}, {"/v/\xff\xfe.mp4", "Untitled video"},
      {"/v/dir/", "dir"}, {"/v/a.", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(draft_title(c.path), c.title);
  }
}

// Inherits the store and its helpers, and adds real videos for the thumbnail code to work on.
class PublishingDraftsTest : public PublishingCommandsTest {
 protected:
  // Generates a test pattern of 2 seconds at 10 frames per second. The length matters: thumbnails
  // are taken at 1 second, so a shorter clip might have no frame there.
  fs::path make_video(const std::string& name, const char* size) {
    const fs::path out = env_.root() / name;
    auto run = platform::run_process({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                               std::string("testsrc=size=") + size + ":rate=10", "-t", "2", "-pix_fmt",
                                               "yuv420p", "-fflags", "+bitexact", out.string()}});
    // ASSERT cannot be used in a function that returns a value, so a failure is only recorded and
    // the caller goes on.
    EXPECT_TRUE(run && run->status.success());
    return out;
  }
  // Returns "width,height" without the trailing line break. If ffprobe cannot be started, its
  // error becomes the result, so the failed comparison shows the cause.
  static std::string probe_size(const fs::path& image) {
    auto run = platform::run_process({.argv = {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height", "-of", "csv=p=0", image.string()}});
    if (!run) return run.error();
    std::string text = run->stdout_text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

TEST_F(PublishingDraftsTest, DraftsGetThumbnailsAtMost640WideAndShareOneTime) {
  const fs::path wide = make_video("wide clip.mp4", "1280x720");
  const fs::path small = make_video("small.mp4", "320x240");
  ASSERT_TRUE(store_->update_data([](StoreData& d) { d.settings.youtubeDefaultChannelId = "UC1"; }));
  // One video appears twice and the last path does not exist, to show that neither spoils the
  // batch.
  const std::vector<std::string> paths{wide.string(), small.string(), wide.string(), "/no/such/file.mp4"};
  // A thumbnail that cannot be made does not fail the call; that draft is still added, without a
  // thumbnail path.
  auto drafts = add_publishing_tasks(*store_, paths, DraftOptions{.ffmpeg = fs::path("/usr/bin/ffmpeg")});
  ASSERT_TRUE(drafts) << drafts.error();
  ASSERT_EQ(drafts->size(), 4U);
  const std::vector<std::string> titles{"wide clip", "small", "wide clip", "file"};
  for (std::size_t i = 0; i < drafts->size(); ++i) {
    const PublishingTask& d = (*drafts)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(d.title, titles[i]);
    EXPECT_EQ(d.localPublishId.size(), 36U);
    // A UUID is 36 characters in groups of 8-4-4-4-12, so index 14 (8 + 1 + 4 + 1) is the first
    // digit of the third group, where version 4, the random kind, is marked.
    EXPECT_EQ(d.localPublishId[14], '4');
    EXPECT_EQ(d.sourceVideoPath, paths[i]);
    EXPECT_EQ(d.status, "draft");
    EXPECT_EQ(d.categoryId, "20");
    EXPECT_EQ(d.privacyStatus, "public");
    EXPECT_EQ(d.selectedChannelId, "UC1");
    // All drafts of one call carry the same time, so sorting by creation cannot separate them and
    // their order within the batch holds.
    EXPECT_EQ(d.createdAt, (*drafts)[0].createdAt);
    EXPECT_EQ(d.updatedAt, d.createdAt);
  }
  // The repeated video gets a second draft with its own id, and since the thumbnail is named after
  // the id, the two do not overwrite each other.
  EXPECT_NE((*drafts)[0].localPublishId, (*drafts)[2].localPublishId);
  // 1280x720 is halved to a width of 640, keeping its proportions. The 320 wide video below is
  // under the limit and is not enlarged.
  EXPECT_EQ(probe_size(*(*drafts)[0].thumbnailPath), "640,360");
  EXPECT_EQ(probe_size(*(*drafts)[1].thumbnailPath), "320,240");
  EXPECT_EQ(fs::path(*(*drafts)[2].thumbnailPath),
            store_->thumbnail_dir() / ((*drafts)[2].localPublishId + ".jpg"));
  EXPECT_FALSE((*drafts)[3].thumbnailPath);
  EXPECT_EQ(on_disk().tasks, *drafts);

  // No paths still rewrites the file.
  fs::remove(store_->path());
  // The file was just removed, so its presence afterwards can only come from this call.
  EXPECT_TRUE(add_publishing_tasks(*store_, {}, {}).value().empty());
  EXPECT_TRUE(fs::exists(store_->path()));
}

TEST_F(PublishingDraftsTest, FfmpegIsStartedByArgvAndAFileMustAppear) {
  const fs::path video = env_.root() / "in.mp4";
  // An ordinary file passes the check for a source but cannot be decoded, which the case with the
  // real ffmpeg below depends on.
  test::write_file(video, "not really a video");
  const fs::path log = env_.root() / "argv.jsonl";
  test::EnvScope scope;
  // Tells the recorder where to write the arguments it receives.
  scope.set("QV_ARGV_LOG", log.string());
  const fs::path recorder = test::stubs_dir() / "argv_recorder.py";
  // Exit code 0 without a file is a failure.
  EXPECT_EQ(generate_publishing_thumbnail(video.string(), store_->thumbnail_dir(), "id-1",
                                          DraftOptions{.ffmpeg = recorder})
                .error(),
            "Failed to generate publishing thumbnail.");
  const auto logged = nlohmann::json::parse(test::read_file(log));
  // With no shell in between, the quotes in the scale filter reach ffmpeg, which needs them so
  // that the comma inside min() does not end the filter. The -2 derives an even height from the
  // width, and -ss before -i seeks in the input instead of decoding up to that point.
  EXPECT_EQ(logged["args"], nlohmann::json({"-hide_banner", "-loglevel", "error", "-y", "-ss", "00:00:01", "-i",
                                            video.string(), "-frames:v", "1", "-vf", "scale='min(640,iw)':-2", "-q:v",
                                            "3", (store_->thumbnail_dir() / "id-1.jpg").string()}));
  // Each case stops at a different stage: no program given, a source that is not a file, a program
  // that runs but fails, and one that cannot be started. The last reports the system's own error
  // with the program's path.
  struct Case {
    const char* name;
    std::string source;
    DraftOptions options;
    std::string error;
  } const cases[] = {
      {"no ffmpeg", video.string(), DraftOptions{}, "ffmpeg was not found."},
      {"a folder", env_.root().string(), DraftOptions{.ffmpeg = recorder}, "Source video file was not found."},
      {"ffmpeg fails", video.string(), DraftOptions{.ffmpeg = fs::path("/usr/bin/ffmpeg")},
       "Failed to generate publishing thumbnail."},
      {"ffmpeg missing", video.string(), DraftOptions{.ffmpeg = env_.root() / "nothing"},
       "failed to start " + (env_.root() / "nothing").string() + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(generate_publishing_thumbnail(c.source, store_->thumbnail_dir(), "id-2", c.options).error(), c.error);
  }
  // A link planted in place of the folder is not followed.
  fs::remove_all(store_->thumbnail_dir());
  // The folder has to be removed first, because create_symlink throws when the name is taken.
  fs::create_symlink(env_.root(), store_->thumbnail_dir());
  // The recorder again writes no image, which would give the general failure message. Getting the
  // message about the link instead shows that the folder is checked before the output.
  EXPECT_EQ(generate_publishing_thumbnail(video.string(), store_->thumbnail_dir(), "id-3",
                                          DraftOptions{.ffmpeg = recorder})
                .error(),
            store_->thumbnail_dir().string() + " is a symbolic link, not a folder");
}

}  // namespace
}  // namespace qv::app::publishing_store
