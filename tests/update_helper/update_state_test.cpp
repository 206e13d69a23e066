// The state file's exact form and the status window's placement arithmetic.
#include <gtest/gtest.h>

#include "quorvane/platform/files.h"
#include "quorvane_test/temp_env.h"
#include "update_state.h"
#include "window_placement.h"

namespace qv::update {
namespace {

TEST(UpdateState, FileTextIsByteExact) {
  // The notes hold a newline and quotes so that the expected text below shows how both are
  // escaped.
  UpdateRequest request{.currentVersion = "0.1.33", .targetVersion = "0.1.34", .sizeBytes = 2048,
                        .releaseNotes = "Fixes\n\"quoted\"", .silent = true};
  // No error is passed, and the file then says null rather than leaving the member out.
  EXPECT_EQ(update_state_text(make_state(request, "downloading", 1024, 2048, 0.5, "Downloading update")),
            "{\n"
            "  \"state\": \"downloading\",\n"
            "  \"currentVersion\": \"0.1.33\",\n"
            "  \"targetVersion\": \"0.1.34\",\n"
            "  \"receivedBytes\": 1024,\n"
            "  \"totalBytes\": 2048,\n"
            "  \"progress\": 0.5,\n"
            "  \"message\": \"Downloading update\",\n"
            "  \"error\": null,\n"
            "  \"releaseNotes\": \"Fixes\\n\\\"quoted\\\"\",\n"
            "  \"silent\": true\n"
            "}");
  // A request left at its defaults, as when none could be read. The versions become empty strings,
  // while the missing notes and the missing total become null.
  const UpdateRequest unreadable;
  EXPECT_EQ(update_state_text(make_state(unreadable, "failed", 0, std::nullopt, 0.0, "Update failed", "boom")),
            "{\n"
            "  \"state\": \"failed\",\n"
            "  \"currentVersion\": \"\",\n"
            "  \"targetVersion\": \"\",\n"
            "  \"receivedBytes\": 0,\n"
            "  \"totalBytes\": null,\n"
            "  \"progress\": 0.0,\n"
            "  \"message\": \"Update failed\",\n"
            "  \"error\": \"boom\",\n"
            "  \"releaseNotes\": null,\n"
            "  \"silent\": false\n"
            "}");
  // A whole number keeps its ".0", so `progress` is written as a fraction at both ends of its
  // range.
  const auto one = update_state_text(make_state(request, "verifying", 2048, 2048, 1.0, "Verifying update"));
  EXPECT_NE(one.find("\"progress\": 1.0,"), std::string::npos);
  // One third is written with 16 digits, enough to read the same double back. The comma in the
  // searched text shows that no digit follows.
  EXPECT_NE(update_state_text(make_state(request, "downloading", 1, 3, 1.0 / 3, "x")).find("0.3333333333333333,"),
            std::string::npos);
}

TEST(UpdateState, WriteCreatesTheFolderAndReplacesTheFile) {
  test::ScratchDir scratch("update-state");
  // Two levels are missing, so the first write has to create both.
  const auto dir = scratch.path() / "missing" / "updater";
  const UpdateRequest request{.targetVersion = "2"};
  ASSERT_TRUE(write_update_state(dir, make_state(request, "helper_ready", 0, std::nullopt, 0.0, "a")));
  // The second write finds the file in place and must replace it, since the text read below has to
  // hold the second state.
  ASSERT_TRUE(write_update_state(dir, make_state(request, "downloading", 0, std::nullopt, 0.0, "b")));
  auto text = platform::read_file(dir / "update-state.json");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"downloading\""), std::string::npos);
  // One entry is the state file itself; a temporary file left by either write would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary file stays";
}

TEST(StatusWindowPlacement, CentresOverTheApplicationWindow) {
  struct Case {
    const char* name;
    // Position, then width and height. The first row gives x = 100 + (1280 - 636) / 2 = 422 and y
    // = 50 + (800 - 559) / 2 = 170, the half being dropped.
    WindowBounds main;
    int w, h;
    // A negative half is cut toward zero: (499 - 636) / 2 is -68, so x is 32, where rounding down
    // would give 31. In the last row the sums pass both ends of the 32-bit range and must stop at
    // the limits instead of wrapping round.
    std::int32_t x, y;
  } cases[] = {
      {"wider main window", {100, 50, 1280, 800}, 636, 559, 422, 170},
      {"narrower main window: toward zero", {100, 50, 499, 422}, 636, 559, 32, -18},
      {"held to i32", {2147483647, -2147483647 - 1, 4294967295u, 0}, 10, 100000, 2147483647, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(centred_position(c.main, c.w, c.h), std::make_pair(c.x, c.y));
  }
}

}  // namespace
}  // namespace qv::update
