// The render queue and its file: layout, restart, damaged files, transitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <regex>
#include <tuple>

#include "clip_render/render_queue.h"
#include "quorvane_test/small_disk.h"
#include "render_test_env.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;
using testing::RenderTest;

// updatedAt varies; the rest of the layout is fixed.
std::string without_times(std::string text) {
  // The pattern needs the space after the colon, so it fits the indented file layout and not the
  // compact text of `render_state_json`. Each time becomes "T", which leaves the rest of the text
  // to be compared byte for byte.
  return std::regex_replace(text, std::regex(R"("updatedAt": "[^"]*")"), R"("updatedAt": "T")");
}

// The tests read, replace and delete the file behind the fixture's queue, so its path is taken
// from the queue itself and not built a second time here.
class QueueTest : public RenderTest {
 protected:
  fs::path file() const { return queue_->file_path(); }
};

TEST(RenderTimes, Rfc3339UsesTheFewestExactFractionDigits) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2025y / 3 / 1} + 10h + 20min + 30s;
  // Digits come in groups of three: 123456700 ns needs seven digits to be exact, yet is written
  // with all nine, and a zero fraction drops the point as well.
  const struct {
    nanoseconds frac;
    const char* want;
  } cases[] = {{0ns, "2025-03-01T10:20:30+00:00"},
               {123ms, "2025-03-01T10:20:30.123+00:00"},
               {123456us, "2025-03-01T10:20:30.123456+00:00"},
               {123456700ns, "2025-03-01T10:20:30.123456700+00:00"},
               {1ns, "2025-03-01T10:20:30.000000001+00:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // The cast cuts to the clock's own tick, so the 1 ns case holds where `system_clock` counts
    // nanoseconds; a coarser clock would lose it before formatting.
    EXPECT_EQ(rfc3339_utc(system_clock::time_point(duration_cast<system_clock::duration>(base.time_since_epoch() + c.frac))),
              c.want);
  }
}

TEST_F(QueueTest, FileAfterEachChangeHasTheFixedLayout) {
  queue_->enqueue_clip_render("t1", "c2", "/m/c2.mp4");
  EXPECT_EQ(without_times(test::read_file(file())), R"({
  "items": [
    {
      "localId": "t1",
      "clipId": "c2",
      "status": "queued",
      "progress": 0.0,
      "outputPath": "/m/c2.mp4",
      "error": null,
      "updatedAt": "T"
    }
  ]
})");
  // An empty output path is stored as null, as the second file text below shows for c1.
  queue_->enqueue_clip_render("t1", "c1", "");
  auto taken = queue_->take_next_clip_render();
  ASSERT_TRUE(taken);
  // Jobs leave in the order they were enqueued, c2 before c1, while the file lists c1 first
  // because it is sorted by id.
  EXPECT_EQ(taken->job.clip_id, "c2");
  // Taking a job already moves it to "rendering" at 0.08. The comparison stops at the opening
  // quote of the time, which varies.
  EXPECT_TRUE(render_state_json(taken->state)
                  .starts_with(R"({"localId":"t1","clipId":"c2","status":"rendering","progress":0.08,)"
                               R"("outputPath":"/m/c2.mp4","error":null,"updatedAt":")"));
  // No output path is passed here, and the stored "/m/c2.mp4" survives: nullopt means keep, not
  // clear. The message carries a quote, a backslash and a tab to check the escaping.
  queue_->set_clip_render_state("t1", "c2", "failed", 0.0, std::nullopt, "quote \" back \\ tab \t");
  EXPECT_EQ(without_times(test::read_file(file())), R"({
  "items": [
    {
      "localId": "t1",
      "clipId": "c1",
      "status": "queued",
      "progress": 0.0,
      "outputPath": null,
      "error": null,
      "updatedAt": "T"
    },
    {
      "localId": "t1",
      "clipId": "c2",
      "status": "failed",
      "progress": 0.0,
      "outputPath": "/m/c2.mp4",
      "error": "quote \" back \\ tab \t",
      "updatedAt": "T"
    }
  ]
})");
  ASSERT_TRUE(queue_->remove_project_clip_renders("t1"));
  EXPECT_EQ(test::read_file(file()), "{\n  \"items\": []\n}");
}

TEST_F(QueueTest, RestartQueuesPendingAndRenderingInFileOrderAndKeepsTheRest) {
  // The rows cover what a load must accept: an item written as an array in field order, an unknown
  // extra field, absent optional fields, a status outside the usual ones and the same clip listed
  // twice.
  test::write_file(file(), R"({"items":[
    {"localId":"b","clipId":"x","status":"rendering","progress":0.08,"outputPath":"/o","error":"e","updatedAt":"U1"},
    ["a","y","queued",0,null,null,"U2"],
    {"localId":"a","clipId":"z","status":"ready","progress":1,"updatedAt":"U3","extra":1},
    {"localId":"a","clipId":"w","status":"Weird","progress":0,"updatedAt":"U4"},
    {"localId":"c","clipId":"d","status":"queued","progress":0,"updatedAt":"U5"},
    {"localId":"c","clipId":"d","status":"queued","progress":0,"updatedAt":"U6"}]})");
  auto queue = ClipRenderQueue::load(file());
  // None of these rows counts as damage, so the file is not set aside.
  EXPECT_FALSE(fs::exists(file().string() + ".corrupt"));
  std::vector<std::string> order;
  // Each job is ended before the next is taken, because the queue hands out nothing while a render
  // is active; without the state change the loop would stop after b/x.
  while (auto taken = queue->take_next_clip_render()) {
    order.push_back(taken->job.local_id + "/" + taken->job.clip_id);
    queue->set_clip_render_state(taken->job.local_id, taken->job.clip_id, "failed", 0, std::nullopt, "x");
  }
  // The "ready" and "Weird" items are not queued. The repeated c/d row gives two jobs, so pending
  // work is not merged on load.
  EXPECT_EQ(order, (std::vector<std::string>{"b/x", "a/y", "c/d", "c/d"}));
  // A file that does not exist is an empty queue, not an error.
  auto again = ClipRenderQueue::load(fs::path(env_->root() / "none.json"));
  EXPECT_TRUE(again->get_all_clip_render_states().empty());

  // Reloading the untouched file: the rendering item is queued, its path and time kept.
  test::write_file(file(), R"({"items":[{"localId":"b","clipId":"x","status":"rendering","progress":0.08,"outputPath":"/o","error":"e","updatedAt":"U1"}]})");
  auto states = ClipRenderQueue::load(file())->get_clip_render_states("b");
  ASSERT_EQ(states.size(), 1u);
  // Queueing the interrupted render again resets its progress from 0.08 to 0.0 and clears the
  // error "e".
  EXPECT_EQ(render_state_json(states[0]),
            R"({"localId":"b","clipId":"x","status":"queued","progress":0.0,"outputPath":"/o","error":null,"updatedAt":"U1"})");
}

// In the first case the item without "progress" is dropped and the other, which has no
// "outputPath", is kept, hence 1. A null progress is as bad as an absent one, hence 0 in the
// second.
TEST_F(QueueTest, DamagedFileIsKeptAsideAndItsReadableItemsLoaded) {
  const struct {
    const char* text;
    std::size_t kept;
  } cases[] = {{R"({"items":[{"localId":"a","clipId":"b","status":"ready","updatedAt":"U","outputPath":null},
                 {"localId":"a","clipId":"c","status":"failed","progress":0,"updatedAt":"U"}]})", 1},
               {R"({"items":[{"localId":"a","clipId":"b","status":"ready","progress":null,"updatedAt":"U"}]})", 0},
               {"{not json", 0},
               {R"({"things":[]})", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Clears the copy left by the previous case; otherwise the next damaged text would not be the
    // sole ".corrupt" file that the checks below expect.
    fs::remove_all(env_->app_dir());
    test::write_file(file(), c.text);
    auto queue = ClipRenderQueue::load(file());
    EXPECT_EQ(test::read_file(file().string() + ".corrupt"), c.text);
    // The damaged file is moved, not copied, and loading does not write a new one in its place.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(queue->get_all_clip_render_states().size(), c.kept);
  }
  // A second damaged file never replaces the first copy.
  test::write_file(file(), "{");
  (void)ClipRenderQueue::load(file());
  // The newest damaged text takes the plain name, and the earlier copy, left by the last case of
  // the loop, moves on to ".corrupt.1".
  EXPECT_EQ(test::read_file(file().string() + ".corrupt"), "{");
  EXPECT_EQ(test::read_file(file().string() + ".corrupt.1"), R"({"things":[]})");
}

TEST_F(QueueTest, EditedWhileRenderingStaysStaleAndRendersAgain) {
  queue_->enqueue_clip_render("t1", "c", "/m");
  ASSERT_TRUE(queue_->take_next_clip_render());
  // Enqueueing the clip under way changes nothing and writes nothing.
  fs::remove(file());
  // The file was deleted just above as a probe: a write would bring it back, so its absence shows
  // that nothing was stored.
  EXPECT_EQ(queue_->enqueue_clip_render("t1", "c", "/m").status, "rendering");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(queue_->take_next_clip_render());

  // The mark changes the state but does not free the slot; the render under way still has to
  // report its end.
  EXPECT_EQ(queue_->mark_clip_render_stale("t1", "c")->status, "stale");
  EXPECT_EQ(queue_->enqueue_clip_render("t1", "c", "/m").status, "stale");
  // The render reports success for content that has changed since, so "ready" at 1.0 is turned
  // into "stale" at 0.0. The new path is kept, and the clip can be taken again at once.
  const auto done = queue_->set_clip_render_state("t1", "c", "ready", 1.0, "/new", std::nullopt);
  EXPECT_EQ(done.status, "stale");
  EXPECT_EQ(done.progress, 0.0);
  EXPECT_EQ(done.output_path, "/new");
  auto next = queue_->take_next_clip_render();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->job.clip_id, "c");
  // Marking a clip the queue has no state for returns nothing and does not create one.
  EXPECT_FALSE(queue_->mark_clip_render_stale("t1", "no-state"));
}

TEST_F(QueueTest, ProgressMovesOnlyTheActiveRenderAndOnlyUpward) {
  queue_->enqueue_clip_render("t1", "a", "");
  queue_->enqueue_clip_render("t1", "b", "");
  EXPECT_FALSE(queue_->set_active_render_progress("t1", "a", 0.5));  // queued, not yet taken
  ASSERT_TRUE(queue_->take_next_clip_render());
  EXPECT_FALSE(queue_->set_active_render_progress("t1", "b", 0.5));  // pending behind it
  auto moved = queue_->set_active_render_progress("t1", "a", 0.5);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, "rendering");
  EXPECT_EQ(moved->progress, 0.5);
  EXPECT_FALSE(queue_->set_active_render_progress("t1", "a", 0.4));
  // An equal value is refused as well: progress has to rise strictly above the stored 0.5.
  EXPECT_FALSE(queue_->set_active_render_progress("t1", "a", 0.5));
  // The slot stays taken, so nothing else starts; the file holds the progress.
  EXPECT_FALSE(queue_->take_next_clip_render());
  EXPECT_NE(test::read_file(file()).find("0.5"), std::string::npos);
  // A stale mark during the render is not undone by later progress.
  ASSERT_TRUE(queue_->mark_clip_render_stale("t1", "a"));
  EXPECT_FALSE(queue_->set_active_render_progress("t1", "a", 0.9));
}

TEST_F(QueueTest, DeletionWaitsForTheActiveRenderAndDropsPendingOnes) {
  queue_->enqueue_clip_render("t1", "a", "");
  queue_->enqueue_clip_render("t2", "b", "");
  queue_->enqueue_clip_render("t1", "c", "");
  ASSERT_TRUE(queue_->take_next_clip_render());
  EXPECT_TRUE(queue_->is_project_rendering("t1"));
  // The refusal applies to the project as a whole: neither the active clip a nor the pending clip
  // c is removed, so both states are still listed.
  EXPECT_EQ(queue_->remove_project_clip_renders("t1").error(), kWaitForActiveRender);
  EXPECT_EQ(queue_->get_clip_render_states("t1").size(), 2u);
  // Any final state releases the slot, a failure included, and the removal can then go through.
  queue_->set_clip_render_state("t1", "a", "failed", 0, std::nullopt, "x");
  ASSERT_TRUE(queue_->remove_project_clip_renders("t1"));
  EXPECT_TRUE(queue_->get_clip_render_states("t1").empty());
  auto next = queue_->take_next_clip_render();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->job.local_id, "t2");
}

TEST_F(QueueTest, ListingTurnsMissingMastersStaleAndSortsByBytes) {
  const fs::path present = env_->root() / "m.mp4";
  test::write_file(present, "v");
  for (const char* id : {"clip-2", "clip-10", "b", "B"}) {
    queue_->set_clip_render_state("t1", id, "ready", 1.0, present.string(), std::nullopt);
  }
  queue_->set_clip_render_state("t1", "gone", "ready", 1.0, (env_->root() / "gone.mp4").string(), std::nullopt);
  // A folder exists at this path but is no master file, so it is expected to be treated like a
  // missing one.
  queue_->set_clip_render_state("t1", "dir", "ready", 1.0, env_->root().string(), std::nullopt);
  std::vector<std::string> ids;
  // The listing itself does the check: "ready" states whose file is gone come back as "stale",
  // with the reason set and the path cleared.
  for (const auto& s : queue_->get_clip_render_states("t1")) {
    ids.push_back(s.clip_id + ":" + s.status);
    if (s.status == "stale") {
      EXPECT_EQ(s.error, kMasterMissing);
      EXPECT_FALSE(s.output_path);
    }
  }
  // Byte order puts "B" (0x42) before "b" (0x62), and "clip-10" before "clip-2" because '1' is
  // less than '2'; there is no numeric or case-blind sorting.
  EXPECT_EQ(ids, (std::vector<std::string>{"B:ready", "b:ready", "clip-10:ready", "clip-2:ready", "dir:stale",
                                           "gone:stale"}));
  // The change found while listing is also written to the file, not just returned.
  EXPECT_NE(test::read_file(file()).find("Rendered master is missing"), std::string::npos);

  // The same ready state again is no change and no write.
  fs::remove(file());
  EXPECT_FALSE(queue_->mark_clip_render_ready("t1", "b", present.string()).changed);
  EXPECT_FALSE(fs::exists(file()));
  // The path is part of the comparison, so the same status with another path is a change.
  EXPECT_TRUE(queue_->mark_clip_render_ready("t1", "b", "/other").changed);
}

// A persist writes the record's own form of every state, ordered by localId
// then clipId by bytes: ids where one is a prefix of another, optional fields
// absent and present, and an id with a NUL byte, where the order of the
// in-memory key ("localId NUL clipId") is not the file's.
TEST_F(QueueTest, PersistWritesTheRecordFormInIdOrder) {
  std::vector<ClipRenderState> items;
  // The explicit length 3 keeps the NUL inside the id. By key, "t NUL a" < "t NUL b NUL c" < "t
  // NUL z", so the id with the NUL would fall between the two clips of "t"; by localId first, both
  // clips of "t" come before it.
  const std::pair<std::string, std::string> ids[] = {
      {"tb", "c"}, {"t", "z"}, {std::string("t\0b", 3), "c"}, {"t", "a"}, {"t\xc3\xa9", "c"}, {"ta", ""}};
  for (const auto& [local, clip] : ids) {
    ClipRenderState s;
    s.local_id = local;
    s.clip_id = clip;
    s.status = clip == "a" ? "failed" : "ready";
    s.progress = clip == "a" ? 0.25 : 1.0;
    if (clip != "z") s.output_path = "/m/" + clip + ".mp4";
    if (clip == "a") s.error = "render failed: \"quoted\"\n";
    s.updated_at = "2026-12-18T00:20:30.5+00:00";
    items.push_back(s);
  }
  persist_clip_render_queue(file(), items);
  auto queue = ClipRenderQueue::load(file());
  // The mark is what makes the loaded queue write its file again, so the text read below comes
  // from the queue and not from the direct persist above.
  ASSERT_TRUE(queue->mark_clip_render_stale("tb", "c"));

  // Repeats on the expected items what the mark does to tb/c: status and progress change, the path
  // stays. Its new time is covered by `without_times`.
  items[0].status = "stale";
  items[0].progress = 0.0;
  // String comparison treats bytes as unsigned, so the id holding 0xC3 sorts after "tb".
  std::ranges::sort(items, [](const ClipRenderState& a, const ClipRenderState& b) {
    return std::tie(a.local_id, a.clip_id) < std::tie(b.local_id, b.clip_id);
  });
  std::string want = json::to_pretty(PersistedQueue{items});
  const std::string got = test::read_file(file());
  EXPECT_EQ(without_times(got), without_times(want));
  EXPECT_EQ(queue_file_text(items), want);
  EXPECT_LT(got.find(R"("clipId": "z")"), got.find(R"("localId": "t\u0000b")"));
}

TEST_F(QueueTest, AFolderAtTheFilePathIsLeftAloneAndTheChangeStays) {
  // A folder in the file's place makes storing impossible, yet the enqueue must still answer and
  // keep its state in memory.
  fs::create_directories(file());
  EXPECT_EQ(queue_->enqueue_clip_render("t1", "c", "").status, "queued");
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(queue_->get_clip_render_states("t1").size(), 1u);
}

// The stored status of a clip, read from the file's fixed layout.
std::string stored_status(const fs::path& file, const std::string& clip_id) {
  const std::string text = test::read_file(file);
  // The key spans two lines of the file, with the six-space indent of an item's fields, so the
  // status found belongs to this very clip.
  const std::string key = "\"clipId\": \"" + clip_id + "\",\n      \"status\": \"";
  const std::size_t at = text.find(key);
  // This text equals no status, so a caller that polls for one simply keeps waiting.
  if (at == std::string::npos) return "<none>";
  const std::size_t from = at + key.size();
  return text.substr(from, text.find('"', from) - from);
}

// A render that a full disk ended is stored "failed", not left "rendering";
// a second failure, with the reserve spent by the first, lands once there is
// room again.
TEST(QueueFullDisk, AFailedRenderIsStoredWhenTheDiskIsFull) {
  const auto disk = test::small_disk("4m");
  // Where no small disk is available, the test ends here without checking anything.
  if (!disk) return;
  const fs::path file = *disk / "data" / std::string(kQueueFileName);
  auto queue = ClipRenderQueue::load(file);
  queue->enqueue_clip_render("t1", "c1", "/m/c1.mp4");
  queue->enqueue_clip_render("t1", "c2", "/m/c2.mp4");
  ASSERT_TRUE(queue->take_next_clip_render());
  const fs::path filler = *disk / "filler";
  ASSERT_EQ(test::fill_disk(filler), ENOSPC);

  EXPECT_TRUE(queue->set_active_render_progress("t1", "c1", 0.5));  // not stored: the reserve stays
  const std::string full = "No space left on device (os error 28)";
  // With the disk full, this write can succeed because the queue gives up its reserve file for it.
  queue->set_clip_render_state("t1", "c1", "failed", 0.0, std::nullopt, full);
  EXPECT_EQ(stored_status(file, "c1"), "failed");

  // The reserve spent and the freed room taken at once (as a recorder on the disk does).
  fs::remove(file.string() + ".reserve");
  const fs::path filler_2 = *disk / "filler-2";
  ASSERT_EQ(test::fill_disk(filler_2), ENOSPC);
  ASSERT_TRUE(queue->take_next_clip_render());
  queue->set_clip_render_state("t1", "c2", "failed", 0.0, std::nullopt, full);
  // The file is still the one written with c1's failure, when c2 was waiting; neither the take nor
  // the failure of c2 has reached it.
  EXPECT_EQ(stored_status(file, "c2"), "queued") << "no room and no reserve left";
  fs::remove(filler);
  fs::remove(filler_2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The loop only reads the file and makes no call on the queue, so the late write has to come
  // from the queue's own retry.
  while (stored_status(file, "c2") != "failed" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(stored_status(file, "c2"), "failed");
  EXPECT_EQ(stored_status(file, "c1"), "failed");
}

}  // namespace
}  // namespace qv::render
