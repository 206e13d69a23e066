// The media-server calls of the core (upload, analysis job, manifest) against
// the loopback media-server stub: chunks and their ranges, resume after a cut,
// the exact failure texts, and a manifest that only ever holds manifest bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "core_fixtures.h"
#include "quorvane_core.h"
#include "quorvane_test/stub_server.h"

using namespace qvtest;
using nlohmann::json;
using qv::test::recorded_header;
using qv::test::StubOptions;
using qv::test::StubServer;

namespace {

// 2^20 = 1048576, so 10 * kMiB is the 10485760 that ends each Content-Range expected below.
constexpr uint64_t kMiB = 1ULL << 20;

// Keeps the callbacks in the order they came, with each stage copied into a string, so the
// comparison after the call does not depend on the pointer the library passed.
struct Progress {
  std::vector<std::pair<double, std::string>> calls;
};

// user must point to a live Progress, since the cast checks nothing. upload() therefore passes
// this callback only together with a recorder.
void on_progress(double fraction, const char* stage, void* user) {
  static_cast<Progress*>(user)->calls.emplace_back(fraction, stage);
}

// The fixed seed gives the same bytes on each run, so a failure repeats. Varied content matters
// too: a file of equal bytes would still compare equal if two chunks were swapped or written at
// the wrong offset.
std::string random_bytes(size_t size) {
  std::mt19937 gen(42);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Replaces an existing file. The temporary stream is closed at the end of the statement, so the
// bytes are flushed before the next line hands the path to the library.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One call's status and result text (freed here).
struct Answer {
  int status = 0;
  std::string text;
  // Tells a null result pointer from an empty string, which both leave text empty.
  bool has_text = false;
};

// options is a copy, but the strings it points to belong to the caller and must live until the
// call returns.
Answer upload(const std::string& url, const fs::path& file, UploadOptions options, Progress* progress = nullptr) {
  char* text = nullptr;
  Answer a;
  a.status = qv_upload(url.c_str(), file.c_str(), &options, progress != nullptr ? on_progress : nullptr, progress, &text);
  // text started as null, so a non-null value here came from the library. It is copied before
  // qv_free releases it.
  if (text != nullptr) {
    a.text = text;
    a.has_text = true;
    qv_free(text);
  }
  return a;
}

// token, file and strategy stay C strings so that a test can pass a null strategy through to the
// library, which std::string could not express.
Answer start_job(const std::string& url, const char* token, const char* file, const char* strategy) {
  char* text = nullptr;
  Answer a;
  a.status = qv_start_analysis(url.c_str(), token, file, strategy, &text);
  if (text != nullptr) {
    a.text = text;
    a.has_text = true;
    qv_free(text);
  }
  return a;
}

// Keeps the order in which the stub lists its requests, so tests can index the result. The prefix
// "/api/uploads" with POST finds the create call and also "/api/uploads/up-1/complete".
std::vector<json> requests_with(const StubServer& stub, const std::string& method, const std::string& prefix) {
  std::vector<json> out;
  for (const json& r : stub.requests()) {
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // scan the rest of the path.
    if (r["method"] == method && r["path"].get<std::string>().rfind(prefix, 0) == 0) out.push_back(r);
  }
  return out;
}

size_t state_files(const fs::path& dir) {
  // directory_iterator throws on a missing folder, so a folder that was never made counts as
  // holding no state.
  if (!fs::exists(dir)) return 0;
  return static_cast<size_t>(std::count_if(fs::directory_iterator(dir), fs::directory_iterator(), [](const auto& e) {
    return e.path().string().ends_with(".upload.json");
  }));
}

}  // namespace

TEST(Upload, TenMebibytesInThreeChunksThenComplete) {
  TempDir tmp;
  fs::path store = tmp.dir / "store";
  fs::create_directories(store);
  StubServer stub(StubOptions{.script = "media_server_stub.py", .args = {"--store", store.string()}});
  fs::path file = tmp.dir / "match.mp4";
  std::string bytes = random_bytes(10 * kMiB);
  write_file(file, bytes);
  Progress progress;
  fs::path state = tmp.dir / "state";
  // The leading 0 goes with chunks of 4194304 bytes, as the ranges below show; the shrinking-file
  // test sets 1000 there instead.
  Answer a = upload(stub.base_url(), file, {0, state.c_str(), "tok-1", nullptr}, &progress);
  ASSERT_EQ(a.status, 0) << qv_last_error();
  EXPECT_EQ(a.text, "stored-match.mp4");
  EXPECT_EQ(read_file(store / "stored-match.mp4"), bytes);

  auto creates = requests_with(stub, "POST", "/api/uploads");
  ASSERT_EQ(creates.size(), 2u) << "create and complete";
  // Parsed JSON is compared, so key order and spacing are free. The null strategy has to arrive as
  // "auto", and the filename without its folders.
  EXPECT_EQ(json::parse(creates[0]["body"].get<std::string>()),
            (json{{"candidateStrategy", "auto"}, {"filename", "match.mp4"}, {"total_size", 10 * kMiB}}));
  EXPECT_EQ(recorded_header(creates[0], "Authorization"), "Bearer tok-1");
  EXPECT_EQ(creates[1]["path"], "/api/uploads/up-1/complete");
  auto chunks = requests_with(stub, "PUT", "/api/uploads/");
  ASSERT_EQ(chunks.size(), 3u);
  // Both ends of a range are inclusive: 4194304 bytes from 0 end at 4194303. The last chunk is the
  // rest, 10485760 - 8388608 = 2097152 bytes.
  const char* ranges[] = {"bytes 0-4194303/10485760", "bytes 4194304-8388607/10485760",
                          "bytes 8388608-10485759/10485760"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorded_header(chunks[i], "Content-Range"), ranges[i]);
    EXPECT_EQ(recorded_header(chunks[i], "Authorization"), "Bearer tok-1");
  }
  // Bytes sent over the total: 4194304 / 10485760 = 0.4, then 8388608 / 10485760 = 0.8. Exact
  // comparison works because a single division rounds to the same double as the literal. 1.0 comes
  // twice, once for the last chunk and once for the completed upload.
  std::vector<std::pair<double, std::string>> expected = {
      {0.4, "uploading"}, {0.8, "uploading"}, {1.0, "uploading"}, {1.0, "upload complete"}};
  EXPECT_EQ(progress.calls, expected);
  EXPECT_EQ(state_files(state), 0u) << "the state file goes after success";
  // The token never reaches the log.
  for (const std::string& line : log_texts(tmp.log())) EXPECT_EQ(line.find("tok-1"), std::string::npos) << line;
}

// The stub breaks off the second PUT, so the first call ends with one chunk stored. The second
// call has to find the upload through the state folder, ask the server how much it holds and send
// the remaining two chunks.
TEST(Upload, ResumesAfterACutFromTheServersCount) {
  TempDir tmp;
  fs::path store = tmp.dir / "store";
  fs::create_directories(store);
  StubServer stub(StubOptions{.script = "media_server_stub.py",
                              .args = {"--store", store.string(), "--cut-put", "2"}});
  fs::path file = tmp.dir / "v.mp4";
  std::string bytes = random_bytes(10 * kMiB);
  write_file(file, bytes);
  fs::path state = tmp.dir / "state";
  // Both calls use the same options. The state folder is what links them, so changing it between
  // the calls would leave the second one nothing to resume.
  UploadOptions options{0, state.c_str(), "tok", "highlights"};
  Answer first = upload(stub.base_url(), file, options);
  EXPECT_EQ(first.status, -6);
  // Only the prefix is checked, because the rest is libcurl's own wording, which differs between
  // its versions.
  EXPECT_TRUE(first.text.rfind("curl: ", 0) == 0) << first.text;
  EXPECT_EQ(qv_last_error(), "upload: " + first.text);
  EXPECT_EQ(state_files(state), 1u);

  Progress progress;
  Answer second = upload(stub.base_url(), file, options, &progress);
  ASSERT_EQ(second.status, 0) << qv_last_error();
  EXPECT_EQ(read_file(store / "stored-v.mp4"), bytes);
  // The stub keeps running across both calls, so this count covers them together.
  EXPECT_EQ(requests_with(stub, "POST", "/api/uploads").size(), 2u) << "one create, one complete: no second create";
  auto status = requests_with(stub, "GET", "/api/uploads/up-1");
  ASSERT_EQ(status.size(), 1u);
  auto chunks = requests_with(stub, "PUT", "/api/uploads/");
  // Two PUTs from the first call, the second of them cut, and two from the resumed one. Index 2 is
  // therefore the first chunk after the resume.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(recorded_header(chunks[2], "Content-Range"), "bytes 4194304-8388607/10485760") << "resumed at the server's count";
  ASSERT_FALSE(progress.calls.empty());
  // The resumed call reports nothing for the 0.4 already stored. Its first report follows the
  // chunk that ends at 8388608 of 10485760 bytes.
  EXPECT_EQ(progress.calls.front(), std::make_pair(0.8, std::string("uploading")));
  // state_files also returns 0 for a missing folder, so the folder's existence is checked
  // separately to show that the file itself was removed.
  EXPECT_TRUE(fs::exists(tmp.dir / "state") && state_files(state) == 0u);
}

// Each case drives the upload to a different stopping point and checks four things: the status,
// the result text, whether a text was handed out at all, and the last error.
TEST(Upload, FailuresAndTheirTexts) {
  TempDir tmp;
  fs::path file = tmp.dir / "f.bin";
  write_file(file, random_bytes(1000));
  fs::path empty = tmp.dir / "empty.bin";
  write_file(empty, "");
  fs::path state = tmp.dir / "state";
  // The status names the step that failed: -1 refused arguments, -2 the file, -4 create, -6 a
  // chunk, -8 complete, -9 a complete answer without its name. The two complete cases use a
  // zero-byte file, so an empty upload must reach that step as well.
  struct Case {
    const char* name;
    // Scripted stub answers. An entry with "match" applies to requests that fit it, which lets
    // create succeed before a later step is refused; an empty array leaves the stub to its normal
    // behaviour.
    json script;
    std::vector<std::string> args;
    fs::path file;
    const char* token;
    int status;
    const char* text;        // result text ("" = none handed out)
    const char* last_error;  // after "upload: "
  } cases[] = {
      {"create answers 500 with an empty body", json::array({{{"status", 500}, {"body", ""}}}), {}, file, "t", -4,
       "HTTP 500: ", "HTTP 500: "},
      {"create without upload_id", json::array({{{"status", 200}, {"body_json", {{"x", 1}}}}}), {}, file, "t", -4,
       "server did not return upload_id: {\"x\": 1}", "server did not return upload_id: {\"x\": 1}"},
      {"chunk refused", json::array({{{"match", {{"method", "PUT"}}}, {"status", 507}, {"body", "full"}}}), {}, file,
       "t", -6, "chunk upload HTTP 507: full", "chunk upload HTTP 507: full"},
      {"complete refused", json::array({{{"match", {{"path", "/api/uploads/up-1/complete"}}}, {"status", 409}}}), {},
       empty, "t", -8, "HTTP 409", "HTTP 409"},
      {"complete without fileName",
       json::array({{{"match", {{"path", "/api/uploads/up-1/complete"}}}, {"body_json", {{"name", "x"}}}}}), {}, empty,
       "t", -9, "", "complete response missing fileName"},
      {"server never advances", json::array(), {"--stall"}, file, "t", -6,
       "chunk upload made no progress: server received_bytes 0", "chunk upload made no progress: server received_bytes 0"},
      {"token with a line break", json::array(), {}, file, "t\r\nX-Evil: 1", -1, "", "access_token holds a line break"},
      {"empty token", json::array(), {}, file, "", -1, "", "missing access_token"},
      {"missing file", json::array(), {}, tmp.dir / "none.bin", "t", -2, "", "file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case can leave a state file behind, and the next upload of the same file must start fresh
    // rather than resume. It also makes the count after the loop speak for the last case alone.
    fs::remove_all(state);
    std::vector<std::string> args = c.args;
    // A new stub per case starts with an empty request list, which the "nothing sent" check needs.
    StubServer stub(StubOptions{.script = "media_server_stub.py", .args = args, .answers = c.script});
    Answer a = upload(stub.base_url(), c.file, {0, state.c_str(), c.token, nullptr});
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.text, c.text);
    // An expected "" means a null pointer, so an allocated empty string would fail here although
    // the text comparison above accepts it.
    EXPECT_EQ(a.has_text, *c.text != '\0');
    EXPECT_EQ(qv_last_error(), std::string("upload: ") + c.last_error);
    // Argument checks must come before any traffic. A token with CR LF, for example, would end the
    // Authorization line early and start a header of its own.
    if (c.status == -1) {
      EXPECT_TRUE(stub.requests().empty()) << "nothing sent";
    }
  }
  // A complete answer without fileName keeps the state file for a retry.
  EXPECT_EQ(state_files(state), 0u) << "the last case never got that far";

  // Null result pointer and null options.
  EXPECT_EQ(qv_upload("http://127.0.0.1:9", file.c_str(), nullptr, nullptr, nullptr, nullptr), -1);
  char* text = nullptr;
  // Null options carry no token, so they must give the same text as an empty one. No stub stands
  // behind this URL; the call has to fail before it needs a server.
  EXPECT_EQ(qv_upload("http://127.0.0.1:9", file.c_str(), nullptr, nullptr, nullptr, &text), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_STREQ(qv_last_error(), "upload: missing access_token");
  UploadOptions ftp{0, state.c_str(), "t", nullptr};
  EXPECT_EQ(qv_upload("ftp://127.0.0.1/x", file.c_str(), &ftp, nullptr, nullptr, &text), -1);
  EXPECT_STREQ(qv_last_error(), "upload: server_url must be http or https");
}

// A 3000-byte file goes out in chunks of 1000. The first progress report cuts it to 500 bytes, so
// the second chunk would start at offset 1000, past the new end. Cutting inside the callback
// avoids a race with a second thread.
TEST(Upload, FileThatShrinksMeanwhileFails) {
  TempDir tmp;
  fs::path file = tmp.dir / "f.bin";
  write_file(file, random_bytes(3000));
  StubServer stub(StubOptions{.script = "media_server_stub.py"});
  // The first chunk's answer arrives after the file was cut short.
  struct Cut {
    fs::path file;
  } cut{file};
  // Without a capture the lambda converts to the C callback type, so the path has to travel
  // through user. Further reports would resize 500 bytes to 500, which changes nothing.
  auto shrink = [](double, const char*, void* user) { fs::resize_file(static_cast<Cut*>(user)->file, 500); };
  char* text = nullptr;
  fs::path state = tmp.dir / "state";
  UploadOptions options{1000, state.c_str(), "t", nullptr};
  EXPECT_EQ(qv_upload(stub.base_url().c_str(), file.c_str(), &options, shrink, &cut, &text), -5);
  EXPECT_EQ(text, nullptr);
  EXPECT_STREQ(qv_last_error(), "upload: file changed during upload");
  // Completing here would make the server store a file that never existed in that form on disk.
  EXPECT_TRUE(requests_with(stub, "POST", "/api/uploads/up-1/complete").empty()) << "never completed";
}

TEST(AnalysisJob, StartAnswersAndTexts) {
  TempDir tmp;
  struct Case {
    const char* name;
    json script;
    // Null and "" must both be sent as "auto"; "x" must go out unchanged.
    const char* strategy;
    int status;
    const char* text;
    // Null skips the check, since a successful call is not asked about its error text.
    const char* last_error;
  } cases[] = {
      {"job id", json::array({{{"body_json", {{"jobid", "job-7"}}}}}), "", 0, "job-7", nullptr},
      {"403 with an empty body", json::array({{{"status", 403}}}), "auto", -4, "HTTP 403", "start_analysis: HTTP 403"},
      {"500 with a body", json::array({{{"status", 500}, {"body", "boom"}}}), nullptr, -4, "HTTP 500: boom",
       "start_analysis: HTTP 500: boom"},
      {"id under another key", json::array({{{"body_json", {{"jobId", "job-7"}}}}}), "x", -5, "",
       "start_analysis: response missing jobid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer stub(StubOptions{.script = "media_server_stub.py", .answers = c.script});
    // The extra slash at the end of the base URL checks that joining it with the path does not
    // produce "//v1".
    Answer a = start_job(stub.base_url() + "/", "tok", "stored-a.mp4", c.strategy);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.text, c.text);
    if (c.last_error != nullptr) {
      EXPECT_EQ(qv_last_error(), std::string(c.last_error));
    }
    auto sent = stub.requests();
    // Exactly one request also means that a 403 or 500 is not retried.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["path"], "/v1/quorvane/StartHighlightAnalysisJob") << "one slash at the seam";
    EXPECT_EQ(recorded_header(sent[0], "Authorization"), "Bearer tok");
    std::string strategy = c.strategy == nullptr || *c.strategy == '\0' ? "auto" : c.strategy;
    EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()),
              (json{{"candidateStrategy", strategy}, {"fileName", "stored-a.mp4"}}));
  }
  // Both calls below must fail on their arguments alone, as no stub listens for them: the first
  // lacks a token, the second a place for the result.
  EXPECT_EQ(start_job("http://127.0.0.1:9", "", "f", nullptr).status, -1);
  EXPECT_STREQ(qv_last_error(), "start_analysis: empty token or fileName");
  EXPECT_EQ(qv_start_analysis("http://127.0.0.1:9", "t", "f", nullptr, nullptr), -1);
}

// The media-server calls take the environment's proxies, except to this
// machine: a server here is asked directly whatever the environment names,
// also with no_proxy=localhost (which libcurl does not apply to 127.0.0.1)
// and after a redirect from elsewhere; another host still goes through the
// proxy. The proxy stub tells what reached it.
TEST(AnalysisJob, ProxiesNeverCarryCallsToThisMachine) {
  const std::string path = "/v1/quorvane/StartHighlightAnalysisJob";
  // The two stubs give different job ids, so the result text alone tells which one answered.
  StubServer local(StubOptions{.script = "media_server_stub.py",
                               .answers = json::array({{{"body_json", {{"jobid", "direct"}}}, {"repeat", true}}})});
  // The entry with a path comes first, because the one after it has no "match" and would answer
  // that request too. Status 307 makes the client repeat the POST with its body at the new
  // location.
  StubServer proxy(StubOptions{
      .script = "proxy_stub.py",
      .answers = json::array({{{"match", {{"path", "/to-this-machine" + path}}}, {"status", 307},
                               {"headers", {{"Location", local.base_url() + path}}}, {"repeat", true}},
                              {{"body_json", {{"jobid", "via proxy"}}}, {"repeat", true}}})});
  const std::string port = std::to_string(local.port());
  struct Case {
    const char* proxy_variable;
    const char* no_proxy;  // nullptr: unset
  } const cases[] = {
      {"http_proxy", nullptr},
      {"http_proxy", "localhost"},
      {"ALL_PROXY", "localhost,.example.com"},
      {"all_proxy", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxy_variable) + " no_proxy=" + (c.no_proxy ? c.no_proxy : "(unset)"));
    qv::test::EnvScope env;
    // Each spelling is cleared first, so that a proxy configured on the developer's machine cannot
    // decide the outcome.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env.unset(name);
    }
    env.set(c.proxy_variable, proxy.base_url());
    // Null leaves no_proxy unset, while "" sets it to an empty value; the cases cover both.
    if (c.no_proxy) env.set("no_proxy", c.no_proxy);
    // The proxy stub is shared by the cases and keeps its request list, so the checks compare
    // against the count at the start of this case.
    const size_t proxied_before = proxy.requests().size();

    for (const std::string& base : {local.base_url(), "http://localhost:" + port, "http://127.1:" + port}) {
      SCOPED_TRACE(base);
      Answer a = start_job(base, "tok", "f.mp4", nullptr);
      EXPECT_EQ(a.status, 0) << qv_last_error();
      EXPECT_EQ(a.text, "direct");
    }
    EXPECT_EQ(proxy.requests().size(), proxied_before) << "a call to this machine reached the proxy";

    // Names under .invalid are reserved and do not resolve, so an answer can only have come
    // through the proxy, which is given the host name unresolved.
    Answer remote = start_job("http://quorvane-proxy-test.invalid", "tok", "f.mp4", nullptr);
    EXPECT_EQ(remote.text, "via proxy") << qv_last_error();
    Answer redirected = start_job("http://quorvane-proxy-test.invalid/to-this-machine", "tok", "f.mp4", nullptr);
    EXPECT_EQ(redirected.text, "direct") << qv_last_error();
    // One request for the remote call and one for the first hop of the redirected call. The second
    // hop targets this machine and must go there directly.
    EXPECT_EQ(proxy.requests().size(), proxied_before + 2) << "only the first hop goes through the proxy";
  }
  // A client sends a proxy the full URL as request target but sends a server just the path, so a
  // target starting with "http" would reveal a proxied request.
  for (const json& r : local.requests()) EXPECT_EQ(r["target"].get<std::string>().rfind("http", 0), std::string::npos) << r;
}

// Manifest text: JSON-like lines, so a scripted answer can carry it whole.
std::string manifest_text(size_t size) {
  std::string out;
  // The running number makes each line different, so bytes joined at the wrong offset show up in a
  // comparison. The last line is then cut to give exactly the requested size.
  for (int i = 0; out.size() < size; ++i) out += "{\"clip\": " + std::to_string(i) + ", \"score\": 0.5}\n";
  out.resize(size);
  return out;
}

// The steps build on each other: partial.json is completed, refused, reset to its first 1000 bytes
// and replaced in turn, and each set_script decides what the following download gets. Reordering
// them changes what they test.
TEST(Manifest, RangedDownloadWithResumeAndCleanOutput) {
  TempDir tmp;
  std::string manifest = manifest_text(300000);
  fs::path source = tmp.dir / "manifest.src";
  write_file(source, manifest);
  StubServer stub(StubOptions{.script = "media_server_stub.py", .args = {"--manifest", source.string()}});
  auto get = [&](const fs::path& out, const char* job = "job-1") {
    return qv_download_manifest(stub.base_url().c_str(), job, out.c_str(), nullptr, nullptr, nullptr);
  };

  // Fresh: folders made, no range asked.
  fs::path out = tmp.dir / "a" / "b" / "manifest.json";
  Progress progress;
  ASSERT_EQ(qv_download_manifest(stub.base_url().c_str(), "job-1", out.c_str(), nullptr, on_progress, &progress), 0)
      << qv_last_error();
  EXPECT_EQ(read_file(out), manifest);
  // One report in total, for the finished download.
  EXPECT_EQ(progress.calls, (std::vector<std::pair<double, std::string>>{{1.0, "manifest downloaded"}}));
  EXPECT_EQ(recorded_header(stub.requests().back(), "Range"), "");
  EXPECT_FALSE(fs::exists(out.string() + ".part"));

  // An existing beginning of 1000 bytes: range from 1000, 206 appended.
  fs::path partial = tmp.dir / "partial.json";
  // Bytes 0 to 999 are present, so the first missing one is at offset 1000.
  write_file(partial, manifest.substr(0, 1000));
  ASSERT_EQ(get(partial), 0) << qv_last_error();
  EXPECT_EQ(recorded_header(stub.requests().back(), "Range"), "bytes=1000-");
  EXPECT_EQ(read_file(partial), manifest);

  // Already complete: the server's 416 is a failure and the file stays whole.
  EXPECT_EQ(get(partial), -5);
  EXPECT_STREQ(qv_last_error(), "download_manifest: HTTP 416");
  EXPECT_EQ(read_file(partial), manifest);

  // An error answer never lands in the output.
  stub.set_script(json::array({{{"status", 404}, {"body", "<html>not found</html>"}}}));
  fs::path missing = tmp.dir / "missing.json";
  EXPECT_EQ(get(missing), -5);
  EXPECT_STREQ(qv_last_error(), "download_manifest: HTTP 404");
  EXPECT_FALSE(fs::exists(missing));
  write_file(partial, manifest.substr(0, 1000));
  stub.set_script(json::array({{{"status", 500}, {"body", "oops"}}}));
  EXPECT_EQ(get(partial), -5);
  // The body "oops" must neither be appended to the 1000 bytes already there nor replace them.
  EXPECT_EQ(read_file(partial), manifest.substr(0, 1000));

  // A range request answered with the whole manifest replaces the output.
  stub.set_script(json::array({{{"status", 200}, {"body", manifest}}}));
  ASSERT_EQ(get(partial), 0) << qv_last_error();
  // A 200 means the server ignored the range. Appending its body would give 1000 + 300000 = 301000
  // bytes with the beginning doubled.
  EXPECT_EQ(read_file(partial), manifest) << "not the old beginning followed by the whole manifest";

  // A 206 for another range than asked is refused.
  write_file(partial, manifest.substr(0, 1000));
  // The call asks from offset 1000, but this answer covers 0 to 9. Appending it would put ten
  // wrong bytes after the good ones.
  stub.set_script(json::array({{{"status", 206}, {"headers", {{"Content-Range", "bytes 0-9/300000"}}}, {"body", "0123456789"}}}));
  EXPECT_EQ(get(partial), -5);
  EXPECT_EQ(read_file(partial), manifest.substr(0, 1000));

  // A transfer cut midway keeps the good bytes; the next call resumes after them.
  fs::path cut = tmp.dir / "cut.json";
  stub.set_script(json::array({{{"status", 200}, {"body", manifest}, {"cut_after", 120000}}}));
  int rc = get(cut);
  // -4 stands for a transfer that broke, as opposed to -5 for an answer the download refuses.
  EXPECT_EQ(rc, -4);
  EXPECT_TRUE(std::string(qv_last_error()).rfind("download_manifest: curl: ", 0) == 0) << qv_last_error();
  EXPECT_EQ(fs::file_size(cut), 120000u);
  // An empty script returns the stub to serving the manifest file, so the rest can be fetched by
  // range.
  stub.set_script(json::array());
  ASSERT_EQ(get(cut), 0) << qv_last_error();
  EXPECT_EQ(read_file(cut), manifest);

  // Job ids are one path segment.
  stub.set_script(json::array({{{"status", 404}}}));
  EXPECT_EQ(get(tmp.dir / "x.json", "../a/b?c#d"), -5);
  // Left unescaped, "/" would add path segments, "?" would start a query and "#" would cut the URL
  // off. The dots need no escape, and with "%2F" after them they are no longer a segment of their
  // own.
  EXPECT_EQ(stub.requests().back()["target"], "/api/jobs/..%2Fa%2Fb%3Fc%23d/manifest");
}

TEST(Manifest, FullDiskFailsAndRedirectsLeaveHttp) {
  TempDir tmp;
  std::string manifest = manifest_text(200000);
  fs::path source = tmp.dir / "manifest.src";
  write_file(source, manifest);
  StubServer stub(StubOptions{.script = "media_server_stub.py", .args = {"--manifest", source.string()}});
  // The download's part file on a device that is always full.
  fs::path out = tmp.dir / "m.json";
  // Writes to /dev/full fail with "no space left". The link sits at the name the download uses for
  // its part file, so the test depends on that name staying out + ".part".
  fs::create_symlink("/dev/full", out.string() + ".part");
  EXPECT_EQ(qv_download_manifest(stub.base_url().c_str(), "job-1", out.c_str(), nullptr, nullptr, nullptr), -4);
  EXPECT_TRUE(std::string(qv_last_error()).rfind("download_manifest: curl: ", 0) == 0) << qv_last_error();
  EXPECT_FALSE(fs::exists(out)) << "a download that lost data is no success";

  // A redirect to another scheme is not followed.
  stub.set_script(json::array({{{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}}));
  fs::path redirected = tmp.dir / "r.json";
  // libcurl itself refuses the file scheme here, so the failure counts as a broken transfer (-4)
  // and not as an HTTP answer (-5).
  EXPECT_EQ(qv_download_manifest(stub.base_url().c_str(), "job-1", redirected.c_str(), nullptr, nullptr, nullptr), -4);
  EXPECT_TRUE(std::string(qv_last_error()).rfind("download_manifest: curl: ", 0) == 0) << qv_last_error();
  EXPECT_FALSE(fs::exists(redirected));
}
