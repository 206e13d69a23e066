/*
 * Checks how a stored video path that has lost or garbled characters is led back to a real file,
 * and how that file reaches playback. The lookup tests lay out small folders and compare the file
 * found, or none, with the expected one. The playback tests go through the store: the task's path
 * is corrected there, the file is admitted to the asset scope, and the playback registry then
 * gives the URL. The encoder and the path comparison are tested on text alone, without a store.
 */
#include <gtest/gtest.h>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "project_files/gbk_repair.h"
#include "project_files/playback_path.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;

using testing::AppDataTest;
using testing::FakePlayback;
using testing::write_text;

// What a program that read UTF-8 bytes as GBK would have stored.
std::string misread_as_gbk(std::string_view utf8) {
  // ICU calls do nothing once the status holds a failure, so one check after the last call covers
  // the whole chain.
  UErrorCode status = U_ZERO_ERROR;
  // GB18030 extends GBK, so two-byte GBK sequences decode the same way here.
  UConverter* gbk = ucnv_open("gb18030", &status);
  std::u16string units(utf8.size() * 2 + 4, u'\0');
  int32_t length = ucnv_toUChars(gbk, units.data(), static_cast<int32_t>(units.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  ucnv_close(gbk);
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so three per unit is enough room. The text is cut to its real length at the end.
  std::string out(length * 3 + 4, '\0');
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, units.data(), length, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(out_length);
  return out;
}

// Characters without a GBK form become decimal character references, as with U+1F600, which is
// 128512. The euro sign takes the single byte 0x80, and U+E5E5 is written as a reference although
// it lies in the range of 16-bit code points.
TEST(GbkRepair, EncoderAndDecoder) {
  struct Case {
    const char* name;
    std::string input;
    std::string gbk;
  };
  const Case cases[] = {
      {"ascii", "abc/.mp4", "abc/.mp4"},
      {"two-byte", "\xE4\xB8\xAD", "\xD6\xD0"},                   // 中
      {"euro is 0x80", "\xE2\x82\xAC", "\x80"},                    // €
      {"four-byte only", "\xF0\x9F\x98\x80", "&#128512;"},         // an emoji
      {"excluded code point", "\xEE\x97\xA5", "&#58853;"},         // U+E5E5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_gbk(c.input), c.gbk);
  }
  EXPECT_EQ(encode_gbk("a\xFF"), "a&#65533;");  // an invalid byte counts as U+FFFD
}

class FindVideo : public AppDataTest {};

TEST_F(FindVideo, RepairsAGarbledChineseName) {
  const fs::path real = root_ / "视频" / "决赛集锦.mp4";
  write_text(real, "video bytes");
  const std::string garbled = misread_as_gbk(real.string());
  // Without a real difference the lookup would just find the existing file, and the test would
  // show nothing about repair.
  ASSERT_NE(garbled, real.string());
  EXPECT_EQ(find_existing_video_file(garbled), real);
}

// A question mark stands for a lost character. The table fixes when a neighbour may replace the
// stored name: three characters must precede the gap, the length and the exact extension must
// agree, the file must have content, and there must be one candidate. With "abc?e.mp4",
// "abcde.mp4" fits and "abcdef.mp4" is too long.
TEST_F(FindVideo, SearchTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // name, content
    std::string stored;
    const char* expected;  // nullptr: nothing
  };
  const Case cases[] = {
      {"existing file answered unchanged", {{"abc?e.mp4", "x"}, {"abcde.mp4", "x"}}, "abc?e.mp4", "abc?e.mp4"},
      {"single match", {{"abcde.mp4", "x"}}, "abc?e.mp4", "abcde.mp4"},
      // Bytes of a cut UTF-8 sequence come back as U+FFFD, which is bridged too.
      {"lost bytes bridged", {{"abc\xE5\x86\xB3" "e.mp4", "x"}}, "abc" + misread_as_gbk("\xE5\x86") + "e.mp4",
       "abc\xE5\x86\xB3" "e.mp4"},
      {"two matches are ambiguous", {{"abcde.mp4", "x"}, {"abcxe.mp4", "x"}}, "abc?e.mp4", nullptr},
      {"length must agree", {{"abcdef.mp4", "x"}}, "abc?e.mp4", nullptr},
      {"extension case-sensitive", {{"abcde.MP4", "x"}}, "abc?e.mp4", nullptr},
      {"prefix of two is too short", {{"abxcd.mp4", "x"}}, "ab?cd.mp4", nullptr},
      {"empty file never matches", {{"abcde.mp4", ""}}, "abc?e.mp4", nullptr},
      {"empty stored file", {{"abc?e.mp4", ""}}, "abc?e.mp4", nullptr},
      {"no extension", {{"abcde", "x"}}, "abc?e", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps files of earlier cases from turning a single match into an ambiguous
    // one.
    const fs::path folder = root_ / ("case" + std::to_string(n++));
    fs::create_directories(folder);
    for (const auto& [name, content] : c.files) write_text(folder / name, content);
    auto found = find_existing_video_file((folder / c.stored).string());
    if (c.expected == nullptr) {
      EXPECT_FALSE(found) << *found;
    } else {
      EXPECT_EQ(found, folder / c.expected);
    }
  }
  // A folder that bears a video's name exists but is not a video file, so it must not be answered.
  const fs::path folder_as_file = root_ / "dir.mp4";
  fs::create_directories(folder_as_file);
  EXPECT_FALSE(find_existing_video_file(folder_as_file.string()));
  EXPECT_FALSE(find_existing_video_file("abc?e.mp4"));  // no folder part
}

// Repeated separators, single dots, a trailing slash and the kind of slash don't count, but letter
// case does.
TEST(SamePathText, SeparatorsAndDots) {
  EXPECT_TRUE(same_path_text("/a//b/./c/", "/a/b/c"));
  EXPECT_TRUE(same_path_text("C:\\x\\y", "C:/x/y"));
  EXPECT_FALSE(same_path_text("/a/B", "/a/b"));
}

class PlaybackPath : public AppDataTest {
 protected:
  app::MemoryAssetScope scope_;
  FakePlayback playback_;
};

TEST_F(PlaybackPath, CorrectsTheStoredPathOnce) {
  const fs::path real = root_ / "abcde.mp4";
  write_text(real, "x");
  add_task("t1", root_ / "abc?e.mp4", "");
  // The blanks around the id must be trimmed before the task is looked up.
  auto url = resolve_playback_video_path(&scope_, *store_, playback_, "  t1\n");
  ASSERT_TRUE(url) << url.error();
  auto task = store_->find_task("t1");
  EXPECT_EQ(task->sourceVideoPath, real.string());
  // The task was stored with a fixed time, so a different one shows that the correction was saved
  // as a change of the task.
  EXPECT_NE(task->updatedAt, "1700000000");
  EXPECT_TRUE(scope_.is_allowed(real));
  EXPECT_EQ(resolve_playback_video_path(&scope_, *store_, playback_, "t1").value(), *url);

  // Loading the state file afresh proves that the correction reached the disk and not just the
  // store in memory.
  auto reloaded = app::TaskStore::load_state_file(data_dir() / "state.json");
  EXPECT_EQ(reloaded->find_task("t1")->sourceVideoPath, real.string());
}

// Each step gets past the check before it: an unknown task, then a task without a video, then a
// real video without a scope, and last a registry that refuses. The registry's own error text is
// passed on unchanged.
TEST_F(PlaybackPath, Failures) {
  EXPECT_EQ(resolve_playback_video_path(&scope_, *store_, playback_, "nope").error(), "Task not found");
  add_task("gone", root_ / "missing.mp4", "");
  EXPECT_EQ(resolve_playback_video_path(&scope_, *store_, playback_, "gone").error(), "Source video file not found");
  add_task("t1", root_ / "v.mp4");
  EXPECT_EQ(resolve_playback_video_path(nullptr, *store_, playback_, "t1").error(), "Cannot access asset scope");
  playback_.failure = "Video file not found";
  EXPECT_EQ(resolve_playback_video_path(&scope_, *store_, playback_, "t1").error(), "Video file not found");
}

}  // namespace
}  // namespace qv::project_files
