// ensure_project_cover_thumbnails run by the command harness as a child
// process: the real media core makes the cover's JPEGs from a video that
// ffmpeg generates here, for a task stored in the harness's state.json.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "project_files/project_cover.h"
#include "quorvane/platform/process.h"
#include "test_env.h"

namespace qv::project_files {
namespace {

namespace fs = std::filesystem;

struct HarnessRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

platform::ProcessOutput run_ok(std::vector<std::string> argv) {
  auto out = platform::run_process(platform::SpawnOptions{std::move(argv)});
  EXPECT_TRUE(out && out->status.success()) << (out ? out->stderr_text : out.error());
  return out ? *out : platform::ProcessOutput{};
}

class CoverHarness : public testing::AppDataTest {
 protected:
  HarnessRun harness(const std::string& local_id) {
    const std::string args = nlohmann::json{{"localId", local_id}}.dump();
    auto output = platform::run_process(
        {.argv = {QV_COMMAND_HARNESS, "--app-data", data_dir().string(), "--args", args,
                  "ensure_project_cover_thumbnails"}});
    EXPECT_TRUE(output.has_value()) << output.error();
    if (!output) return {};
    return {output->status.code.value_or(-1), output->stdout_text, output->stderr_text};
  }
};

TEST_F(CoverHarness, MakesThreeJpegsAndAnswersThemAgainFromTheIndex) {
  const fs::path video = root_ / "source.mp4";
  run_ok({QV_FFMPEG, "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2",
          "-pix_fmt", "yuv420p", "-c:v", "libx264", video.string()});
  add_task("t1", video, "");
  // No highlights: the frames fall at 12%, 50% and 82% of the duration.
  testing::write_text(task_dir("t1") / "manifest.json", R"({"duration_sec":2,"highlights":[]})");

  HarnessRun first = harness("t1");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  ASSERT_FALSE(first.out.empty());
  const auto cover = nlohmann::json::parse(first.out);
  ASSERT_EQ(cover.size(), 3u) << first.out;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& frame = cover[i];
    EXPECT_EQ(frame["key"], "project-cover-" + std::to_string(i));
    EXPECT_TRUE(frame["error"].is_null());
    ASSERT_TRUE(frame["path"].is_string());
    const fs::path path = frame["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), task_dir("t1") / "thumbnails");
    const auto probe = run_ok({QV_FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(probe.stdout_text, "mjpeg\n");
  }
  EXPECT_EQ(testing::read_text(task_dir("t1") / "thumbnails" / std::string(kCoverIndexFile)) + "\n", first.out);

  HarnessRun second = harness("t1");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST_F(CoverHarness, UnknownTaskAnswersTheBodysText) {
  HarnessRun run = harness("missing");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_EQ(run.out, "Task not found\n");
}

}  // namespace
}  // namespace qv::project_files
