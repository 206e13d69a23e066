// The installer download against a loopback stub: how often it writes its
// progress, the bounds of a body of unknown size, and the release notes the
// progress writes carry.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "download.h"
#include "quorvane_test/rename_counter.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "update_state.h"

namespace qv::update {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using qv::test::StubOptions;
using qv::test::StubServer;

// `installer` is built from `dir`, so `dir` has to stay declared before it.
struct Download : ::testing::Test {
  qv::test::ScratchDir dir{"download"};
  fs::path installer = dir.path() / "Quorvane-0.1.34";

  // A missing or half-written state file makes the parse throw, which fails the test that asked.
  json state() const { return json::parse(qv::test::read_file(dir.path() / std::string(kStateFileName))); }
};

TEST_F(Download, WritesItsProgressAtMostOncePerIntervalAndAlwaysAtTheEnd) {
  const std::string body(3 << 20, 'q');  // 24 reads of the 128 KiB buffer
  StubServer stub(StubOptions{.answers = json::array({{{"body", body}}})});
  const UpdateRequest request{.targetVersion = "0.1.34", .downloadUrl = stub.base_url() + "/q.run",
                              .releaseNotes = "Faster clips"};
  // The counter is set up before the download starts, so that an early write of the state file is
  // counted too.
  qv::test::RenameCounter writes(dir.path(), std::string(kStateFileName));
  // An hour is far longer than the download takes, so a write made because the interval had passed
  // can't occur here; the one counted is the write at the end.
  ASSERT_TRUE(download_update(request, installer, dir.path(), {.progress_interval = std::chrono::hours(1)}));
  EXPECT_EQ(writes.take(), 1) << "only the end of the download is written within the interval";
  EXPECT_EQ(qv::test::read_file(installer), body);
  const json last = state();
  EXPECT_EQ(last["state"], "downloading");
  EXPECT_EQ(last["receivedBytes"], body.size());
  // The request declares no `sizeBytes`, so this total has to come from the server's answer.
  EXPECT_EQ(last["totalBytes"], body.size());
  EXPECT_EQ(last["progress"], 1.0);
  EXPECT_EQ(last["releaseNotes"], "Faster clips");

  // A slow body is shown while it comes, once per interval at most.
  StubServer slow(StubOptions{.answers = json::array({{{"body", std::string(2000, 's')}, {"drip_ms", 1}}})});
  const UpdateRequest dripped{.targetVersion = "0.1.34", .downloadUrl = slow.base_url() + "/q.run"};
  const auto start = std::chrono::steady_clock::now();
  // 2000 bytes with a pause of 1 ms between pieces take long enough to span several intervals of
  // 200 ms.
  ASSERT_TRUE(download_update(dripped, installer, dir.path(), {.progress_interval = std::chrono::milliseconds(200)}));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The write of the first download was taken above, so this count belongs to the second one; the
  // 1 subtracted is its closing write.
  const int during = writes.take() - 1;
  EXPECT_GE(during, 2);
  // One write may come at once and one more after each full interval. If the call took 2.1 s, the
  // division gives 10 and the bound is 11. `elapsed` spans the whole call, so it can't be shorter
  // than the download itself.
  EXPECT_LE(during, 1 + elapsed / std::chrono::milliseconds(200));
  EXPECT_EQ(state()["receivedBytes"], 2000);
}

TEST_F(Download, ABodyOfUnknownSizeStopsAtTheCap) {
  constexpr std::uint64_t kCap = 200000;
  struct Case {
    const char* name;
    // A chunked answer announces no length, so the limit can be noticed only by counting bytes as
    // they arrive. The other body does announce its length, 200001, which is one byte too many.
    json answer;
  } cases[] = {
      {"no length", {{"body", std::string(600000, 'z')}, {"chunked", true}}},
      {"a length past the cap", {{"body", std::string(kCap + 1, 'z')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer stub(StubOptions{.answers = json::array({c.answer})});
    const UpdateRequest request{.targetVersion = "0.1.34", .downloadUrl = stub.base_url() + "/q.run"};
    auto done = download_update(request, installer, dir.path(), {.size_cap = kCap});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "update is larger than 200000 bytes, the most a download of unknown size may bring");
    std::error_code ec;
    // For a missing file this overload of `file_size` returns the largest `uintmax_t`, so the
    // check also demands that an installer file is there, with no more than 200000 bytes in it.
    EXPECT_LE(fs::file_size(installer, ec), kCap);
  }
}

// A declared size never lifts the cap: above it nothing is fetched at all.
TEST_F(Download, ADeclaredSizeAboveTheCapIsRefusedBeforeTheDownload) {
  constexpr std::uint64_t kCap = 200000;
  StubServer stub(StubOptions{.answers = json::array({{{"body", std::string(3 * kCap, 'z')}, {"chunked", true}}})});
  // 200001 is the smallest size that must be refused; 2^62 doesn't fit in 32 bits, so a narrowed
  // comparison would show up here.
  for (const std::uint64_t declared : {kCap + 1, std::uint64_t{1} << 62}) {
    SCOPED_TRACE(declared);
    const UpdateRequest request{
        .targetVersion = "0.1.34", .downloadUrl = stub.base_url() + "/q.run", .sizeBytes = declared};
    auto done = download_update(request, installer, dir.path(), {.size_cap = kCap});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "update is refused: its declared size of " + std::to_string(declared) +
                                " bytes is larger than 200000 bytes, the most an update may bring");
  }
  // This has to be checked before the download at the cap below, which does reach the stub and
  // creates the file.
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_FALSE(fs::exists(installer));
  // At the cap itself the download goes ahead, bounded by the declared size.
  const UpdateRequest at_cap{.targetVersion = "0.1.34", .downloadUrl = stub.base_url() + "/q.run", .sizeBytes = kCap};
  auto done = download_update(at_cap, installer, dir.path(), {.size_cap = kCap});
  ASSERT_FALSE(done);
  // The stub sends 600000 bytes against a declared 200000. The received count is left open,
  // because it depends on where the reading stops.
  EXPECT_TRUE(done.error().starts_with("update size mismatch: expected 200000, received ")) << done.error();
  EXPECT_LE(fs::file_size(installer), kCap);
}

// Covers absent notes, notes under the limit, notes exactly at it, and notes beyond it.
TEST(ProgressNotes, LongNotesAreCutAtACharacterBoundary) {
  const std::string ascii(kProgressNotesBytes + 10, 'a');
  // A two-byte character straddling the cut.
  const std::string straddling = std::string(kProgressNotesBytes - 1, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(progress_notes(std::nullopt), std::nullopt);
  EXPECT_EQ(progress_notes(std::string("short")), "short");
  EXPECT_EQ(progress_notes(std::string(kProgressNotesBytes, 'a'))->size(), kProgressNotesBytes);
  EXPECT_EQ(progress_notes(ascii), ascii.substr(0, kProgressNotesBytes));
  // The two bytes of the character sit at offsets kProgressNotesBytes - 1 and kProgressNotesBytes.
  // A cut at the limit would keep 0xC3 alone, which is invalid UTF-8, so the cut moves back one
  // byte and the whole character goes.
  EXPECT_EQ(progress_notes(straddling), straddling.substr(0, kProgressNotesBytes - 1));
}

}  // namespace
}  // namespace qv::update
