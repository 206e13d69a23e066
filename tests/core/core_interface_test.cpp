// The library-wide behaviour: version, last-error text, log lines and their
// file, guarded exit lines, and the resource probe.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "core_fixtures.h"
#include "quorvane_core.h"

using namespace qvtest;

// Checks the state the library keeps between calls: the last-error text of each thread and the
// place log lines go. A test makes a TempDir, calls an export, then compares status, error text
// and the log read back. Null paths are the cheapest failure and leave an enter, an error and an
// exit line. Success does not clear the error text, so this first test needs a thread on which no
// call has failed yet.
TEST(CoreInterface, VersionAndEmptyLastErrorBeforeAnyFailure) {
  TempDir tmp;
  EXPECT_STREQ(qv_version(), "0.1.0");
  const char* text = qv_last_error();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  qv_free(nullptr);
}

// The whole list is compared, so an extra line fails too. The range 1 to 2 s is valid, which
// leaves the absent file as the cause.
TEST(CoreInterface, MissingInputLogsEnterErrorAndExitButNoDetailedEnter) {
  TempDir tmp;
  EXPECT_EQ(qv_export_highlight_clip(tmp.path("missing.mp4").c_str(), tmp.path("out.mp4").c_str(), 1, 2), -2);
  std::vector<std::string> expected = {
      "export_highlight_clip: enter",
      "error: export_highlight_clip: input not found",
      "export_highlight_clip: exit rc=-2 | export_highlight_clip: input not found",
  };
  EXPECT_EQ(log_texts(tmp.log()), expected);
  EXPECT_STREQ(qv_last_error(), "export_highlight_clip: input not found");
}

// A link whose target is gone is a missing input, not one that cannot be opened.
TEST(CoreInterface, DanglingLinkIsInputNotFound) {
  TempDir tmp;
  std::string link = tmp.path("gone.mp4");
  fs::create_symlink(tmp.dir / "no-such-target.mp4", link);
  std::string out = tmp.path("out");
  int count = 0;
  // The four calls run while this table is filled, in the order written, because a braced list is
  // evaluated left to right. The loops below only look at stored results.
  struct Case {
    const char* name;
    int status;
    int expected;
    const char* last_error;
  } cases[] = {
      {"clip", qv_export_highlight_clip(link.c_str(), (out + ".mp4").c_str(), 0, 1), -2,
       "export_highlight_clip: input not found"},
      {"thumbnail", qv_extract_thumbnail(link.c_str(), (out + ".jpg").c_str(), 0, 320), -3,
       "extract_thumbnail: input not found"},
      {"wav", qv_extract_audio_wav(link.c_str(), (out + ".wav").c_str(), 16000, nullptr), -3,
       "extract_audio_wav: input not found"},
      {"frames", qv_extract_analysis_frames(link.c_str(), out.c_str(), 1, 160, 0, nullptr, nullptr, nullptr, &count),
       -3, "extract_analysis_frames: input not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, c.expected);
  }
  // Each call replaced the text; the last one's stays.
  EXPECT_STREQ(qv_last_error(), cases[3].last_error);
  auto texts = log_texts(tmp.log());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lines are compared, so an exit line that carries the same text after its status is not
    // counted.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("error: ") + c.last_error), 1);
  }
}

TEST(CoreInterface, LogLineHasTimestampAndLevelTags) {
  TempDir tmp;
  qv_extract_thumbnail(nullptr, nullptr, 0, 0);
  auto lines = lines_of(tmp.log());
  ASSERT_FALSE(lines.empty());
  // "YYYY-MM-DD HH:MM:SS.mmm [info] [native] extract_thumbnail: enter"
  const std::string& line = lines[0];
  // The timestamp fills positions 0 to 22, so the tags begin at 23. The length check also keeps
  // substr from throwing on a short line.
  ASSERT_GE(line.size(), 24u);
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[10], ' ');
  EXPECT_EQ(line[19], '.');
  EXPECT_EQ(line.substr(23), " [info] [native] extract_thumbnail: enter");
}

TEST(CoreInterface, SuccessKeepsEarlierFailureTextAndLogsExitOk) {
  TempDir tmp;
  std::string video = fixture(Fixture::av_10s);
  EXPECT_EQ(qv_extract_thumbnail(video.c_str(), tmp.path("t.jpg").c_str(), -1, 320), -2);
  EXPECT_EQ(qv_extract_thumbnail(video.c_str(), tmp.path("t.jpg").c_str(), 1, 320), 0);
  // Still the text of the first call, which passed -1 s. Callers must go by the status and read
  // the text only after a failure.
  EXPECT_STREQ(qv_last_error(), "extract_thumbnail: invalid thumbnail time");
  EXPECT_EQ(log_texts(tmp.log()).back(), "extract_thumbnail: exit ok");
}

TEST(CoreInterface, LogFollowsSwitchedPathAndFallsBackToDataHome) {
  TempDir tmp;
  unsetenv("QUORVANE_SESSION_LOG");
  qv_set_session_log_path(nullptr);  // back to the default: XDG_DATA_HOME
  qv_extract_thumbnail(nullptr, nullptr, 0, 0);
  fs::path fallback = tmp.dir / "data" / "Quorvane" / "logs" / "native.log";
  EXPECT_EQ(log_texts(fallback).size(), 3u);

  fs::path day2 = tmp.dir / "logs" / "day2.log";
  qv_set_session_log_path(day2.c_str());
  qv_extract_thumbnail(nullptr, nullptr, 0, 0);
  EXPECT_EQ(log_texts(day2).size(), 3u) << "missing folders are created";
  // Still three lines, so the second call wrote to the new file only.
  EXPECT_EQ(log_texts(fallback).size(), 3u) << "old file no longer written";
}

TEST(CoreInterface, NoLogLocationStillWorks) {
  TempDir tmp;
  unsetenv("QUORVANE_SESSION_LOG");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  qv_set_session_log_path(nullptr);
  // The usual status for null paths: having nowhere to log must not change the result.
  EXPECT_EQ(qv_extract_thumbnail(nullptr, nullptr, 0, 0), -1);
  EXPECT_STREQ(qv_last_error(), "extract_thumbnail: missing paths");
}

// The returned text belongs to the calling thread: failures elsewhere must not
// free or change it while it is read.
TEST(CoreInterface, LastErrorPointerSurvivesFailuresOnOtherThreads) {
  TempDir tmp;
  qv_set_session_log_path("");  // fallback under XDG_DATA_HOME, keeps tmp.log small
  EXPECT_EQ(qv_extract_audio_wav(nullptr, nullptr, 16000, nullptr), -1);
  const char* mine = qv_last_error();
  std::string before = mine;
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int i = 0; i < 200 && !stop; ++i) qv_extract_thumbnail("/nonexistent/x.mp4", "/tmp/x.jpg", 1e9 + i, 1);
  });
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(std::string(mine), before);
  stop = true;
  other.join();
  // Read after the join, so the end of the other thread must not take the text with it either.
  EXPECT_EQ(std::string(mine), "extract_audio_wav: missing paths");
}

TEST(CoreProbe, NullRecordAndMachineWithoutAdapter) {
  TempDir tmp;
  EXPECT_EQ(qv_query_system_resources(nullptr), -1);
  EXPECT_EQ(qv_query_system_resources_for_gpu("any", nullptr), -1);

  SystemResources r;
  // Filled with junk so that a field the probe leaves unwritten cannot pass as 0 or 1 by luck.
  std::memset(&r, 0x5a, sizeof r);
  ASSERT_EQ(qv_query_system_resources(&r), 0);
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  EXPECT_EQ(r.logical_cpu_count, static_cast<uint32_t>(CPU_COUNT(&usable)));
  EXPECT_EQ(r.memory_known, 1);
  EXPECT_GT(r.total_memory_bytes, 0u);
  EXPECT_LE(r.available_memory_bytes, r.total_memory_bytes);
  // A name that matches no adapter gives an empty adapter part with status 0.
  ASSERT_EQ(qv_query_system_resources_for_gpu(" No Such  GPU ", &r), 0);
  EXPECT_EQ(r.gpu_memory_known, 0);
  EXPECT_EQ(r.gpu_memory_architecture, 0);
  EXPECT_EQ(r.dedicated_gpu_memory_bytes + r.shared_gpu_memory_bytes + r.gpu_budget_bytes + r.gpu_usage_bytes, 0u);
  EXPECT_STREQ(r.gpu_adapter_name, "");
  EXPECT_FALSE(fs::exists(tmp.log())) << "the probe logs nothing";
}

// A process held to one processor (taskset, a container's cpuset) is told of
// one, not of the machine's: the model server's threads are sized from it.
TEST(CoreProbe, CountsOnlyTheProcessorsTheProcessMayUse) {
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
  // Processor 0 may lie outside the allowed set, so the first allowed one is looked up. The loop
  // ends because a running thread has at least one processor in its mask.
  int first = 0;
  while (!CPU_ISSET(first, &usable)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  SystemResources r;
  const int status = qv_query_system_resources(&r);
  // The mask is restored before the status is checked, since a failing ASSERT leaves the test at
  // once and would keep later tests on one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof usable, &usable), 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(r.logical_cpu_count, 1u);
}
