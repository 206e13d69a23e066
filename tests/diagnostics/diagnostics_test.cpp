/*
 * Checks how diagnostic text is redacted, how a log's day is read from its file name, and how
 * pending logs are uploaded. The upload tests share a fixture with a temporary home and a stub
 * server that answers the telemetry, prepare and upload requests. A test writes files under logs
 * or crashes, runs the upload, then compares the returned summary, the requests the stub recorded
 * and the lists of uploaded names left on disk.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "diagnostics/diagnostics.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane/text.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "task_store/app_folders.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Gives the local calendar day as YYYY-MM-DD, the form the log file names carry.
std::string date_days_ago(int days) {
  const std::time_t t = std::time(nullptr) - days * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

TEST(Redaction, ExamplesOfTheKeysAndTheirValues) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A value runs up to white space, a comma or a closing bracket or brace; a further "=" does not
  // end it, so "abc?d=1,e" keeps just ",e". Keys are case-sensitive: "Path=" stays as it is. The
  // ideographic and no-break spaces also end a value. The literal is split before "b" because the
  // compiler would otherwise read that letter as another digit of the \x80 escape.
  const Case cases[] = {
      {R"(source=C:\Videos\a.mp4 size=3)", "source=<redacted> size=3"},
      {"url=abc?d=1,e", "url=<redacted>,e"},
      {"trailing path=", "trailing path=<redacted>"},
      {R"(filepath=D:\x)", "filepath=<redacted>"},
      {R"(path="C:\My Files\a.mp4")", R"(path=<redacted> Files\a.mp4")"},
      {R"(model_path=C:\m.gguf)", "model_path=<redacted>"},
      {R"(Path=C:\x)", R"(Path=C:\x)"},
      {"{serverUrl=https://a.example/x} [log=/tmp/l]", "{serverUrl=<redacted>} [log=<redacted>]"},
      {"file=a\xE3\x80\x80" "b objectKey=k\xC2\xA0rest", "file=<redacted>\xE3\x80\x80" "b objectKey=<redacted>\xC2\xA0rest"},
      {"redirectUrl=x url=y", "redirectUrl=<redacted> url=<redacted>"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_diagnostic_text(c.in), c.out) << c.in;
}

TEST(DiagnosticFileDate, NamesThatCarryADate) {
  const auto& kinds = diagnostic_log_kinds();
  // Kinds are picked by position, so reordering the table changes what these checks and the upload
  // target test run against.
  const DiagnosticLogKind& client = kinds[0];
  const DiagnosticLogKind& dump = kinds[3];
  EXPECT_EQ(diagnostic_file_date(client, "client-2024-01-02.log"), "2024-01-02");
  // The whole name has to fit: an extra suffix, another separator or a two-digit year gives no
  // date.
  for (auto bad : {"client-2024-01-02.log.bak", "client_2024-01-02.log", "client-24-01-02.log"}) {
    EXPECT_FALSE(diagnostic_file_date(client, bad)) << bad;
  }
  EXPECT_EQ(diagnostic_file_date(dump, "quorvane_crash_2024-01-02_13-45-10_pid4242.dmp"), "2024-01-02");
  // With no written date, the number counts as Unix seconds: 1700000000 is 22:13:20 UTC on 14
  // November 2023. The expected day is the UTC one, since zones well east of it are already on the
  // 15th.
  EXPECT_EQ(diagnostic_file_date(dump, "quorvane_1700000000_x.dmp"), "2023-11-14");
  EXPECT_FALSE(diagnostic_file_date(dump, "quorvane_x.dmp"));
  EXPECT_FALSE(diagnostic_file_date(dump, "x.dmp"));
}

// Gives each test its own home, stub server and configuration. The default script lets an upload
// succeed; a test that needs another target replaces the script.
class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = *app_data_dir();
    fs::create_directories(data_);
    config_.installId = "install-1";
    // The surplus slashes must disappear when request paths are joined on, because requests_to
    // compares the recorded path exactly.
    config_.serverUrl = stub_.base_url() + "//";
    // The method is given in lower case on purpose: the upload is expected to arrive as "PUT".
    stub_.set_script(answers(stub_.base_url() + "/upload", "put", {{"x-meta", "1"}}));
  }
  // Builds the stub's script for a whole run: install key, telemetry events, upload preparation
  // and the upload itself. The url, method and headers go into the preparation reply, which is
  // where the client learns its upload target, so a test steers the upload through them.
  static nlohmann::json answers(const std::string& url, const std::string& method, nlohmann::json headers) {
    return {{{"status", 204}, {"repeat", true}, {"match", {{"path", "/v1/telemetry/install-key"}}}},
            {{"status", 200}, {"repeat", true}, {"match", {{"path", "/v1/telemetry/local-task-events"}}}},
            {{"status", 200},
             {"repeat", true},
             {"match", {{"path", "/v1/quorvane/diagnostics/client-log-uploads"}}},
             {"body_json", {{"uploadUrl", url}, {"uploadMethod", method}, {"headers", headers}}}},
            {{"status", 200}, {"repeat", true}, {"match", {{"path", "/upload"}}}}};
  }
  std::vector<nlohmann::json> requests_to(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (auto& r : stub_.requests()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }
  InstallKeyPlace place() const { return {data_, false}; }

  // Declared first, so the temporary home is in place before the other members are built and is
  // removed after they are gone.
  test::TempEnv env_{"diagnostics"};
  test::StubServer stub_;
  fs::path data_;
  AppConfig config_;
};

TEST_F(DiagnosticsTest, YesterdaysLogGoesUpAsARedactedOneEntryDeflatedZip) {
  const std::string yesterday = date_days_ago(1);
  // The path gives redaction something to replace, and the repeated lines give the compressor
  // something to shrink.
  std::string log = "2026 [info] [app] opened path=/home/u/v.mp4 ok\n";
  for (int i = 0; i < 200; ++i) log += "line " + std::to_string(i) + " of a repetitive session log\n";
  write_file(data_ / "logs" / ("client-" + yesterday + ".log"), log);
  // Today's log is left out altogether: the summary counts it neither as attempted nor as skipped.
  write_file(data_ / "logs" / ("client-" + date_days_ago(0) + ".log"), "today");

  auto summary = upload_pending_client_logs(config_, {}, place());
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(json::to_compact(*summary), R"({"attempted":1,"uploaded":1,"skipped":0})");

  auto prepared = requests_to("/v1/quorvane/diagnostics/client-log-uploads");
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(test::recorded_header(prepared[0], "X-Quorvane-Install-Id"), "install-1");
  auto uploads = requests_to("/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["method"], "PUT");
  // The named header and the framing alone: no Content-Type, Accept or User-Agent of ours.
  std::vector<std::string> names;
  // Lower-casing and sorting make the comparison independent of the spelling and order in which
  // headers were sent.
  for (const auto& h : uploads[0]["headers"]) names.push_back(ascii_lower(h[0].get<std::string>()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"content-length", "host", "x-meta"}));
  EXPECT_EQ(test::recorded_header(uploads[0], "x-meta"), "1");
  // The stub records a body either as base64 or as plain text, so the archive is taken from
  // whichever is present.
  const std::string archive = uploads[0].contains("body_b64") ? *base64_decode(uploads[0]["body_b64"].get<std::string>())
                                                              : uploads[0]["body"].get<std::string>();
  auto meta = nlohmann::json::parse(prepared[0]["body"].get<std::string>());
  EXPECT_EQ(meta["logDate"], yesterday);
  // The announced size is that of the zip, not of the log inside it.
  EXPECT_EQ(meta["sizeBytes"], archive.size());

  const fs::path zip = env_.root() / "upload.zip";
  write_file(zip, archive);
  // A separate unzip program reads the archive, so the zip code is not checked against itself. The
  // run of spaces in the expected text belongs to that program's listing.
  auto listing = platform::run_process({.argv = {"unzip", "-Z", "-v", zip.string()}});
  ASSERT_TRUE(listing);
  EXPECT_NE(listing->stdout_text.find("central directory contains 1 entry."), std::string::npos) << listing->stdout_text;
  EXPECT_NE(listing->stdout_text.find("compression method:                             deflated"), std::string::npos)
      << listing->stdout_text;
  EXPECT_NE(listing->stdout_text.find("client.log"), std::string::npos);
  auto content = platform::run_process({.argv = {"unzip", "-p", zip.string(), "client.log"}});
  ASSERT_TRUE(content);
  // Expected text comes from the same redaction function, so this shows that it was applied to the
  // whole log; its rules are covered by the Redaction test.
  EXPECT_EQ(content->stdout_text, redact_diagnostic_text(log));

  EXPECT_EQ(read_file(data_ / "logs" / "uploaded-client-logs.json"), "[\n  \"client-" + yesterday + ".log\"\n]");
}

TEST_F(DiagnosticsTest, EightPendingFilesGoFiveThenThreeCrashFilesFirst) {
  // Six logs, from two to seven days old, and two dumps make eight files. Unlike a client log, a
  // dump dated today is not held back.
  for (int day = 2; day <= 7; ++day) write_file(data_ / "logs" / ("client-" + date_days_ago(day) + ".log"), "x");
  write_file(data_ / "crashes" / ("quorvane_crash_" + date_days_ago(0) + "_10-00-00_pid1.dmp"), "dump-a");
  write_file(data_ / "crashes" / ("quorvane_crash_" + date_days_ago(9) + "_10-00-00_pid2.dmp"), "dump-b");
  fs::create_directories(data_ / "local-ai");

  // A token of blanks alone must not stop the uploads.
  auto first = upload_pending_client_logs(config_, {.accessToken = std::string("  ")}, place());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(json::to_compact(*first), R"({"attempted":5,"uploaded":5,"skipped":0})");
  // Both crash dumps went first, each followed by its crash event.
  auto events = requests_to("/v1/telemetry/local-task-events");
  int crash_events = 0;
  // Adds one for each request whose body names the event, however often the name occurs in it.
  for (auto& e : events) crash_events += e["body"].get<std::string>().find("app_crash_detected") != std::string::npos;
  EXPECT_EQ(crash_events, 2);
  EXPECT_EQ(nlohmann::json::parse(read_file(data_ / "crashes" / "uploaded-crash-dumps.json")).size(), 2u);
  // The folder exists but holds no logs, and its list is still written, as an empty array.
  EXPECT_EQ(read_file(data_ / "local-ai" / "uploaded-local-ai-logs.json"), "[]");

  // One run takes at most five files: first both dumps and three logs, now the other three logs.
  // The lists on disk keep the finished ones from being sent again, so a third run finds nothing.
  auto second = upload_pending_client_logs(config_, {}, place());
  ASSERT_TRUE(second);
  EXPECT_EQ(json::to_compact(*second), R"({"attempted":3,"uploaded":3,"skipped":0})");
  auto third = upload_pending_client_logs(config_, {}, place());
  EXPECT_EQ(json::to_compact(*third), R"({"attempted":0,"uploaded":0,"skipped":0})");
  EXPECT_EQ(nlohmann::json::parse(read_file(data_ / "logs" / "uploaded-client-logs.json")).size(), 6u);

  // The session event keeps its id across calls.
  std::set<std::string> session_ids;
  // The set drops repeats, so a single entry after three runs means the event was sent and its id
  // did not change.
  for (auto& e : requests_to("/v1/telemetry/local-task-events")) {
    auto event = nlohmann::json::parse(e["body"].get<std::string>())["events"][0];
    if (event["eventName"] == "app_session_started") session_ids.insert(event["eventId"]);
  }
  EXPECT_EQ(session_ids.size(), 1u);
}

TEST_F(DiagnosticsTest, UploadTargetsAreHeldToTheSafeForms) {
  write_file(data_ / "logs" / "client-2024-01-02.log", "x");
  const DiagnosticLogKind& client_kind = diagnostic_log_kinds()[0];
  // The file is described by hand and uploaded directly, so the test sees the error text itself
  // instead of a summary of counts.
  const PendingDiagnosticFile file{&client_kind, data_ / "logs" / "client-2024-01-02.log", "client-2024-01-02.log",
                                   "2024-01-02"};
  auto client = *http::Client::create({.follow_redirects = false});
  struct Case {
    std::string url;
    std::string method;
    nlohmann::json headers;
    std::string text;
  };
  const std::string upload = stub_.base_url() + "/upload";
  // A loopback address does not excuse another scheme, as the ftp case shows. Reserved header
  // names are matched in any letter case but quoted as received. The method is upper-cased without
  // trimming, so "Put " is refused as "PUT ".
  const Case cases[] = {
      {"http://example.com/upload", "PUT", nlohmann::json::object(), "upload failed: upload target must use HTTPS"},
      {"ftp://127.0.0.1/x", "PUT", nlohmann::json::object(), "upload failed: upload target must use HTTPS"},
      {upload, "PUT", {{"Host", "evil"}}, "upload failed: upload target may not set the header Host"},
      {upload, "PUT", {{"content-length", "1"}}, "upload failed: upload target may not set the header content-length"},
      {upload, "PUT", {{"bad name", "1"}}, "upload failed: invalid HTTP header name"},
      {upload, "PUT", {{"x", "a\u0001b"}}, "upload failed: failed to parse header value"},
      {upload, "Put ", nlohmann::json::object(), "upload failed: unsupported upload method PUT "},
  };
  for (const Case& c : cases) {
    // Each round replaces the script, so the preparation reply carries this case's target.
    stub_.set_script(answers(c.url, c.method, c.headers));
    auto done = upload_client_log_file(*client, config_, {.accessToken = "tok"}, file, place());
    ASSERT_FALSE(done) << c.url;
    EXPECT_EQ(done.error(), c.text);
  }
  // The cases aimed at the stub must be refused before the upload request is sent.
  EXPECT_TRUE(requests_to("/upload").empty());
}

TEST_F(DiagnosticsTest, AnalyticsOffTouchesNothing) {
  // A log old enough to upload is waiting, so the zero count below comes from the setting and not
  // from a lack of files.
  write_file(data_ / "logs" / "client-2024-01-02.log", "x");
  config_.usageAnalytics = false;
  auto summary = upload_pending_client_logs(config_, {}, place());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->attempted, 0u);
  // Not even the install key or a session event may be sent.
  EXPECT_TRUE(stub_.requests().empty());
  EXPECT_FALSE(fs::exists(data_ / "logs" / "uploaded-client-logs.json"));
  EXPECT_FALSE(fs::exists(data_ / "telemetry-install-key.json"));
}

}  // namespace
}  // namespace qv::app
