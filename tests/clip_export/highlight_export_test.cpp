/*
 * Checks the export of one highlight as a clip with a text sidecar, and of a task's analysis as a
 * JSON file. The name rules are tested on plain values first. The clip test then cuts a video
 * generated by ffmpeg, exports the same range again and finally provokes failures, so each stage
 * depends on the files left by the one before. The manifest test works the same way on one folder,
 * changing a single request between calls. Counting folder entries after an export shows that
 * nothing extra was left beside the results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "clip_export/highlight_export.h"
#include "quorvane/platform/process.h"
#include "export_test_files.h"
#include "quorvane/record_json.h"
#include "quorvane_test/temp_env.h"

namespace qv::clip_export {
namespace {
namespace fs = std::filesystem;
using testing::duration_of;
using testing::read;

TEST(HighlightExport, NamesAndLabels) {
  // A time within about a thousandth of a whole number is written as that number, others with one
  // decimal and "p" for the point. So 12.001 gives "12" but 12.0011 gives "12p0", and 12.96 rounds
  // up to "13p0" with its decimal kept. 12.25 is exact in binary and its tie goes to the even
  // digit, "12p2". A rounded -0.0002 must not keep its minus sign.
  const std::pair<double, const char*> labels[] = {{12.0004, "12"}, {12.9996, "13"}, {-0.0002, "0"}, {12.5, "12p5"},
                                                   {12.25, "12p2"}, {12.75, "12p8"}, {12.96, "13p0"}, {12.0011, "12p0"},
                                                   {12.001, "12"},  {-1.5, "-1p5"},  {59.95, "60p0"}, {7.0009, "7"}};
  for (const auto& [seconds, label] : labels) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(clip_time_label(seconds), label);
  }
  EXPECT_EQ(export_safe_name("a b.c"), "a_b_c");
  EXPECT_EQ(export_safe_name("é"), "_");
  // The name is the cleaned source stem, the range and the highlight id. With an empty id its
  // separator goes too, while "é" becomes "_" after the separator, hence the double underscore
  // below.
  EXPECT_EQ(highlight_clip_file_name("/rec/Ranked Night.mp4", 12.5, 45, "h-3"), "Ranked_Night_12p5-45s_h-3.mp4");
  EXPECT_EQ(highlight_clip_file_name("/rec/My Game.final.mp4", 0, 30, ""), "My_Game_final_0-30s.mp4");
  EXPECT_EQ(highlight_clip_file_name("/rec/x.mp4", 0, 30, "é"), "x_0-30s__.mp4");
  // The method text is trimmed before it goes under its heading. A method that is not a string, as
  // in the next check, adds no section at all.
  EXPECT_EQ(highlight_sidecar_text(fallback_highlight(1, 2, std::nullopt), Json{{"editing_method", " Jump cuts "}}),
            "Highlight 001\u30100\u3011\n\nEditing techniques\nJump cuts");
  EXPECT_EQ(highlight_sidecar_text({{"title", "T"}}, Json{{"editing_method", 3}}), "T\u30100\u3011");
}

TEST(HighlightExport, ExactClipWithSidecarReplacesAnEarlierExportOfTheRange) {
  test::ScratchDir dir("export");
  const test::TempEnv home("export-home");  // the media core's log goes to the app-data folder
  const fs::path source = dir.path() / "Ranked Night.mp4";
  // Eight seconds at 25 frames a second, with a keyframe at least every 25 frames. The cut asked
  // for below starts on a whole second and ends at 5.5, between two of them, so the length check
  // also covers an end inside a keyframe interval.
  auto made = platform::run_process({.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc2=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
                                              "sine=frequency=440:duration=8", "-pix_fmt", "yuv420p", "-g", "25",
                                              "-shortest", source.string()}});
  ASSERT_TRUE(made && made->status.success());
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  ExportHighlightClipRequest request{source.string(), out.string(), 2.0, 5.5, "h-3",
                                     Json{{"title", "Clutch"}, {"score", 0.9}},
                                     Json{{"editing_method", "Jump cuts"}}};
  auto first = export_highlight_clip(request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (out / "Ranked_Night_2-5p5s_h-3.mp4").string());
  // 5.5 - 2.0 is 3.5 seconds; the tolerance of 0.15 is a little under four frames of 0.04 seconds.
  EXPECT_NEAR(duration_of(*first), 3.5, 0.15);
  // The index comes before the media, so a player starts before the end has arrived.
  const std::vector<std::string> boxes = testing::top_level_boxes(*first);
  const auto moov = std::ranges::find(boxes, "moov");
  EXPECT_TRUE(moov != boxes.end() && moov < std::ranges::find(boxes, "mdat")) << ::testing::PrintToString(boxes);
  EXPECT_EQ(read(out / "Ranked_Night_2-5p5s_h-3.txt"), "Clutch\u301090\u3011\n\nEditing techniques\nJump cuts");
  const fs::path clip = out / "Ranked_Night_2-5p5s_h-3.mp4";
  const auto first_inode = testing::inode_of(clip);
  // Only the highlight changes. The file name comes from the source, range and id, so the second
  // export lands on the same two paths and the new title shows up in the sidecar.
  request.highlight = Json{{"title", "Clutch again"}};
  auto second = export_highlight_clip(request);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, clip.string());
  EXPECT_NE(testing::inode_of(clip), first_inode) << "a new file renamed over the old one";
  EXPECT_NEAR(duration_of(clip), 3.5, 0.15);
  EXPECT_EQ(read(out / "Ranked_Night_2-5p5s_h-3.txt").substr(0, 12), "Clutch again");
  // The clip and its sidecar; a leftover temporary file would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

  // A failed cut leaves the earlier clip whole and no partial file behind.
  const std::string before = read(clip);
  // The stem matches the good source, so this export aims at the clip that already exists. With
  // another stem the check that the old bytes survive would prove nothing.
  const fs::path broken = dir.path() / "Ranked Night.mkv";
  test::write_file(broken, "not a video");
  ExportHighlightClipRequest bad = request;
  bad.sourceVideoPath = broken.string();
  auto failed = export_highlight_clip(bad);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot open original video");
  EXPECT_EQ(read(clip), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);

  struct Case {
    ExportHighlightClipRequest request;
    std::string error;
  };
  // In order: a source that exists but is a folder, a missing output folder, a range of zero
  // length and an end that is not finite. Each case has just one thing wrong, so the message shows
  // which check refused it.
  const Case failures[] = {
      {{dir.path().string(), out.string(), 0, 1, {}, {}, {}}, "Original video not found; cannot export"},
      {{source.string(), (dir.path() / "nope").string(), 0, 1, {}, {}, {}}, "Invalid export directory"},
      {{source.string(), out.string(), 3, 3, {}, {}, {}}, "Invalid highlight time range"},
      {{source.string(), out.string(), 0, std::numeric_limits<double>::infinity(), {}, {}, {}},
       "Invalid highlight time range"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(export_highlight_clip(c.request).error(), c.error);
  }
}

TEST(HighlightExport, AnalysisFileNamesAndReplacement) {
  test::ScratchDir dir("manifest");
  const Json manifest = {{"job_id", "local:42"}, {"highlights", Json::array({{{"start_sec", 1}, {"end_sec", 2}}})}};
  // The spaces around the name matter. The stored source_filename is trimmed, but the file name is
  // built from the untrimmed text, whose leading space turns into the second underscore of
  // "local_42__Ranked_Night".
  ExportTaskManifestRequest request{dir.path().string(), {manifest, std::nullopt, std::nullopt}, " Ranked Night.mp4 "};
  auto first = export_task_manifest(request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::path(*first).filename(), "local_42__Ranked_Night_analysis.json");
  const Json written = Json::parse(read(*first));
  EXPECT_EQ(written["source_filename"], "Ranked Night.mp4");
  EXPECT_EQ(written["highlights"].size(), 1u);
  EXPECT_FALSE(read(*first).ends_with("\n"));
  // Job id and source name stay the same, so the path does too, and the new content must replace
  // the old file instead of adding one.
  request.artifacts.manifest = Json{{"job_id", "local:42"}, {"duration_sec", 9}};
  auto second = export_task_manifest(request);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(Json::parse(read(*first))["duration_sec"], 9);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A manifest that is not an object is read as it is; the file name still
  // follows sourceFilename.
  const auto read_request = json::from_value<ExportTaskManifestRequest>(
      Json{{"outputDir", dir.path().string()}, {"artifacts", {{"manifest", Json::array({1, 2})}}},
           {"sourceFilename", "Other.mp4"}});
  ASSERT_TRUE(read_request) << read_request.error();
  EXPECT_EQ(read_request->artifacts.manifest, Json::array({1, 2}));
  auto listed = export_task_manifest(*read_request);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(fs::path(*listed).filename(), "unknown_job_Other_analysis.json");
  // The request's name reaches the file name but not the document, where source_filename reads as
  // null.
  EXPECT_EQ(Json::parse(read(*listed))["source_filename"], nullptr);
  // Parsing accepts a manifest of another JSON type, and artifacts that are null or absent.
  for (const char* text : {R"({"outputDir":"x","artifacts":{"manifest":"text"}})",
                           R"({"outputDir":"x","artifacts":{"manifest":[{"a":1}],"highlightScript":null}})"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(json::from_text<ExportTaskManifestRequest>(text));
  }
  // Without a source name "manifest" takes its place, and a job_id that is a number counts as
  // unknown.
  request.sourceFilename.reset();
  request.artifacts.manifest = Json{{"job_id", 7}};
  EXPECT_EQ(fs::path(*export_task_manifest(request)).filename(), "unknown_job_manifest_analysis.json");
  request.outputDir = (dir.path() / "nope").string();
  EXPECT_EQ(export_task_manifest(request).error(), "Invalid export directory");
}

}  // namespace
}  // namespace qv::clip_export
