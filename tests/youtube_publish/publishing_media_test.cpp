// Rendered masters for the service's publishing flow: the rendered-clips-only
// rule, the digest against sha256sum, the signed upload's URL, method and
// header checks and its streamed request against a loopback stub, and the
// clip preparation with a stand-in renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/platform/process.h"
#include "quorvane/text.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"
#include "youtube_publish/publishing_media.h"

namespace qv::app::youtube_publish {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own temporary app folder with one master in it. env_ has to stay declared
// above master_, because the initialiser of master_ calls env_.app_dir(). The folders "task" and
// "clip" are the task and clip IDs that the preparation test asks for, so this file is the master
// it finds.
class PublishingMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The odd 17 bytes make the size, 3145745, no multiple of a usual buffer size, so a reader
    // that works in blocks has to handle a short last block.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats after 256 bytes. The shifted term moves the pattern on by one every 4096
    // bytes: block 0 starts with 0, and block 1 with 4096 * 7 + 1 = 28673, which is 1 as a byte.
    // Swapped neighbouring blocks therefore change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    test::write_file(master_, bytes);
    // Lies in the app folder but outside rendered-clips. The dot-dot path and the symbolic link
    // below both lead here.
    test::write_file(env_.app_dir() / "state.json", "{}");
  }
  test::TempEnv env_{"publishing-media"};
  fs::path master_ = env_.app_dir() / "rendered-clips" / "task" / "clip" / "master.mp4";
};

TEST_F(PublishingMediaTest, TheDigestEqualsSha256sumAndOnlyRenderedMastersAreRead) {
  auto digest = compute_file_sha256(master_.string());
  ASSERT_TRUE(digest) << digest.error();
  // An independent reference, so the machine needs sha256sum on its path. The tool prints 64
  // lowercase hex digits before the file name, hence the substr below; a digest in upper case
  // would not match.
  auto reference = platform::run_process({.argv = {"sha256sum", master_.string()}});
  ASSERT_TRUE(reference);
  EXPECT_EQ(*digest, reference->stdout_text.substr(0, 64));

  // Hashing accepts an empty master, while the upload test below expects an empty one to be
  // refused.
  const fs::path empty = master_.parent_path() / "empty.mp4";
  test::write_file(empty, "");
  EXPECT_EQ(compute_file_sha256(empty.string()).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The text of this path starts inside rendered-clips, yet it leads to state.json. Comparing the
  // unresolved text by prefix would let it through.
  const std::string escape = (env_.app_dir() / "rendered-clips" / ".." / "state.json").string();
  EXPECT_EQ(compute_file_sha256(escape).error(), "Only Quorvane rendered masters can be hashed for publishing");
  // The link itself sits beside the master. It is refused because of where it points, so the
  // location has to be judged after links are followed.
  fs::create_symlink(env_.app_dir() / "state.json", master_.parent_path() / "link.mp4");
  EXPECT_EQ(compute_file_sha256((master_.parent_path() / "link.mp4").string()).error(),
            "Only Quorvane rendered masters can be hashed for publishing");
  // A missing file fails while its path is being resolved, before the location rule can apply, so
  // the system's reason appears in place of the rendered-masters text.
  EXPECT_TRUE(compute_file_sha256((master_.parent_path() / "none.mp4").string())
                  .error()
                  .starts_with("Failed to resolve publication video: No such file or directory"));
}

TEST_F(PublishingMediaTest, SignedUploadsRefuseUnsafeTargetsAndHeaders) {
  const std::string path = master_.string();
  const struct {
    const char* url;
    const char* method;
    std::map<std::string, std::string> headers;
    std::string error;
  } cases[] = {
      {"http://192.168.1.20/u", "PUT", {}, "Release builds require HTTPS for publication uploads"},
      {"ftp://host/u", "PUT", {}, "Signed uploads require an http(s) URL"},
      {"file:///etc/passwd", "PUT", {}, "Signed uploads require an http(s) URL"},
      {"http://127.0.0.1:9/u", "", {}, "Invalid signed upload method: invalid HTTP method"},
      {"http://127.0.0.1:9/u", "PU T", {}, "Invalid signed upload method: invalid HTTP method"},
      {"http://127.0.0.1:9/u", "PUT", {{"Host", "evil"}}, "Failed to upload publication video: the header Host is set by Quorvane"},
      {"http://127.0.0.1:9/u", "PUT", {{"content-length", "1"}},
       "Failed to upload publication video: the header content-length is set by Quorvane"},
      {"http://127.0.0.1:9/u", "PUT", {{"Transfer-Encoding", "chunked"}},
       "Failed to upload publication video: the header Transfer-Encoding is set by Quorvane"},
      {"http://127.0.0.1:9/u", "PUT", {{"x-goog-meta", "a\r\nInjected: 1"}},
       "Failed to upload publication video: invalid HTTP header value for x-goog-meta"},
      {"http://127.0.0.1:9/u", "PUT", {{"x-nul", std::string("a\0b", 3)}},
       "Failed to upload publication video: invalid HTTP header value for x-nul"},
  };
  // The master exists and is not empty, so a refusal here comes from the URL, the method or the
  // headers and not from the file.
  for (const auto& c : cases) {
    EXPECT_EQ(upload_file_to_signed_url("none", path, c.url, c.method, c.headers).error(), c.error) << c.url;
  }
  // The target is checked before the file: an outside file with a refused URL names the URL.
  EXPECT_EQ(upload_file_to_signed_url("none", "/etc/passwd", "http://10.0.0.1/", "PUT", {}).error(),
            "Release builds require HTTPS for publication uploads");
  EXPECT_TRUE(upload_file_to_signed_url("none", path, "not a url", "PUT", {}).error().starts_with("Invalid signed upload URL: "));
  // The https address passes the target check, which leaves the file's location to decide. The
  // refusal comes before sending, so the host need not exist.
  EXPECT_EQ(upload_file_to_signed_url("none", "/etc/passwd", "https://storage.example/u", "PUT", {}).error(),
            "Only Quorvane rendered masters can be uploaded for publishing");
  // This file is in the right folder and passes the location rule, so its size is what gets it
  // refused.
  const fs::path empty = master_.parent_path() / "empty.mp4";
  test::write_file(empty, "");
  EXPECT_EQ(upload_file_to_signed_url("none", empty.string(), "https://storage.example/u", "PUT", {}).error(),
            "Publication video is empty; cannot upload");
}

TEST_F(PublishingMediaTest, SignedUploadsStreamTheMasterWithTheGivenMethodAndHeaders) {
  // The answers are used in order: the first upload below gets the 200 and the last one the 403.
  test::StubServer stub{{.script = "http_stub.py",
                         .args = {"--log-body-max", "0"},
                         .answers = json::array({{{"status", 200}}, {{"status", 403}, {"body", "<Error>Denied</Error>"}}})}};
  const auto size = fs::file_size(master_);
  // The blanks around the URL and the method are deliberate. The recorded target and method below
  // show that both are trimmed before use.
  auto sent = upload_file_to_signed_url("none", master_.string(), "  " + stub.base_url() + "/bucket/o?sig=1 ", " POST ",
                                        {{"x-goog-content-sha256", "abc"}, {"Content-Type", "video/mp4"}});
  ASSERT_TRUE(sent) << sent.error();
  // The result is the number of bytes sent, here the full 3145745.
  EXPECT_EQ(*sent, size);
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/bucket/o?sig=1");
  EXPECT_EQ(requests[0]["body_size"], size);
  // The length is announced up front from the file's size. Chunked framing would show up as a
  // transfer-encoding entry in the list of names below.
  EXPECT_EQ(test::recorded_header(requests[0], "Content-Length"), std::to_string(size));
  EXPECT_EQ(test::recorded_header(requests[0], "x-goog-content-sha256"), "abc");
  EXPECT_EQ(test::recorded_header(requests[0], "Content-Type"), "video/mp4");
  // The given headers and the framing alone: no User-Agent or Accept of ours.
  std::vector<std::string> names;
  // Lower case and sorting make the comparison independent of spelling and order. Comparing whole
  // lists also catches an additional or repeated header.
  for (const auto& h : requests[0]["headers"]) names.push_back(qv::ascii_lower(h[0].get<std::string>()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"content-length", "content-type", "host", "x-goog-content-sha256"}));
  // An HTTP error status becomes an error that carries both the status and the body of the answer.
  EXPECT_EQ(upload_file_to_signed_url("system", master_.string(), stub.base_url() + "/o", "PUT", {}).error(),
            "Failed to upload publication video (HTTP 403): <Error>Denied</Error>");
}

TEST_F(PublishingMediaTest, PreparingAClipReusesAFreshMasterAndRendersAStaleOne) {
  auto store = TaskStore::load_state_file(env_.app_dir() / "tasks.json");
  const fs::path source = env_.root() / "source.mp4";
  test::write_file(source, "video");
  const fs::path spec = env_.app_dir() / "tasks" / "task" / "clips" / "clip" / "video-spec.json";
  ClipTask task;
  task.localId = "task";
  task.sourceVideoPath = source.string();
  ASSERT_TRUE(store->update_data([&](StoreData& d) { d.tasks.push_back(task); }));
  int renders = 0;
  // Counts its calls and writes 8 bytes, so the size in the answer tells a new rendering from the
  // fixture's 3 MiB master.
  const MasterRenderer render = [&](const fs::path&, const fs::path&, const fs::path& out) -> Result<void> {
    ++renders;
    test::write_file(out, "rendered");
    return {};
  };
  // The padded task ID has to be trimmed for the lookup to find "task".
  PrepareProjectPublishingClipRequest request{.localId = " task ", .clipId = "clip"};
  // Blanks count as no clip ID, and 161 characters as an invalid one. Both are refused although
  // the task exists; the unknown task after them comes with a usable clip ID.
  EXPECT_EQ(prepare_project_publishing_clip(*store, {.localId = "task", .clipId = "  "}, render).error(),
            "Clip ID is required");
  EXPECT_EQ(prepare_project_publishing_clip(*store, {.localId = "task", .clipId = std::string(161, 'c')}, render).error(),
            "Invalid clip ID");
  EXPECT_EQ(prepare_project_publishing_clip(*store, {.localId = "nope", .clipId = "clip"}, render).error(),
            "Task not found");

  // The source gone: the existing master is answered as it is.
  fs::remove(source);
  // Without the source nothing could be rendered, so the master is answered without asking whether
  // it is stale, and the renderer is not called.
  auto kept = prepare_project_publishing_clip(*store, request, render);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->sourceVideoPath, master_.string());
  EXPECT_EQ(kept->sizeBytes, fs::file_size(master_));
  EXPECT_EQ(renders, 0);

  test::write_file(source, "video");
  test::write_file(spec, R"({"segments":[]})");  // newer than the master
  // Files written in quick succession can carry the same time. Moving the master a full hour
  // behind the spec makes it stale whatever the resolution of the file system's clock.
  fs::last_write_time(master_, fs::last_write_time(spec) - std::chrono::hours(1));
  auto rendered = prepare_project_publishing_clip(*store, request, render);
  ASSERT_TRUE(rendered) << rendered.error();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(rendered->sizeBytes, 8U);
  // The renderer wrote the master after the spec, so this call finds it fresh and the counter
  // stays at 1.
  ASSERT_TRUE(prepare_project_publishing_clip(*store, request, render));
  EXPECT_EQ(renders, 1);  // fresh now

  // With master and source both gone there is neither something to answer nor something to render
  // from.
  fs::remove(master_);
  fs::remove(source);
  EXPECT_EQ(prepare_project_publishing_clip(*store, request, render).error(),
            "Original video not found; cannot prepare publishing clip");
  test::write_file(source, "video");
  // This renderer reports success without writing a file. The output is still looked at
  // afterwards, so the missing file turns into an error instead of an answer that names it.
  const MasterRenderer silent = [](const fs::path&, const fs::path&, const fs::path&) -> Result<void> { return {}; };
  EXPECT_TRUE(prepare_project_publishing_clip(*store, request, silent)
                  .error()
                  .starts_with("Failed to read rendered clip: No such file or directory"));
}

}  // namespace
}  // namespace qv::app::youtube_publish
