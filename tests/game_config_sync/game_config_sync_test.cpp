/*
 * Tests the game config sync from its parts up to whole runs: the rules of the version record, the
 * unpacking of archives, then full syncs against a local stub host. The fixture serves a folder
 * through that stub and points the base address variable at it. A test first publishes an archive
 * with its version.json into the folder, then calls sync() and looks at the installed tree and at
 * the requests the host recorded. The check for leftovers runs after successes and failures alike,
 * because neither may leave anything beside the tree.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "game_config_sync/game_config_sync.h"
#include "game_config_sync/remote_version.h"
#include "sync_fixtures.h"

namespace qv::game_config {
namespace {
namespace fs = std::filesystem;
using testing::PublishedTree;
using testing::complete_tree;
using testing::make_zip;

TEST(RemoteVersionRecord, ReadValidateAndWrite) {
  // Upper-case digits, so the two valid rows also show that validation accepts either case.
  const std::string hex(64, 'A');
  struct Case {
    RemoteVersion record;
    std::string error;  // empty: valid
  };
  // Sizes are valid from 1 to kMaxArchiveBytes inclusive: the last row is one over and prints
  // 104857601, so the limit is 104857600 (100 * 1024 * 1024). The archive must be a bare file
  // name: both kinds of slash, a drive prefix and a trailing blank are refused, while the
  // extension may be in upper case.
  const Case cases[] = {
      {{"v1", "X.ZIP", hex, 1}, ""},
      {{"v1", ".zip", hex, kMaxArchiveBytes}, ""},
      {{"  ", "x.zip", hex, 1}, "remote game config version is empty"},
      {{"v1", "games/x.zip", hex, 1}, "remote game config archive name is unsafe"},
      {{"v1", "..\\x.zip", hex, 1}, "remote game config archive name is unsafe"},
      {{"v1", "C:x.zip", hex, 1}, "remote game config archive name is unsafe"},
      {{"v1", "x.zip ", hex, 1}, "remote game config archive name is unsafe"},
      {{"v1", "x.zip/", hex, 1}, "remote game config archive name is unsafe"},
      {{"v1", "x.zip", std::string(63, 'a'), 1}, "remote game config sha256 must contain 64 hexadecimal characters"},
      {{"v1", "x.zip", std::string(63, 'a') + "g", 1}, "remote game config sha256 must contain 64 hexadecimal characters"},
      {{"v1", "x.zip", hex, 0}, "remote game config archive size 0 is outside the allowed range"},
      {{"v1", "x.zip", hex, kMaxArchiveBytes + 1}, "remote game config archive size 104857601 is outside the allowed range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.archive + "/" + std::to_string(c.record.size));
    const auto result = validate_remote_version(c.record);
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
  }
  // Writing neither validates nor trims: the blanks around the version and a two-character digest
  // come out as given.
  EXPECT_EQ(write_remote_version({" v1 ", "a.zip", "ab", 5}),
            "{\n  \"version\": \" v1 \",\n  \"archive\": \"a.zip\",\n  \"sha256\": \"ab\",\n  \"size\": 5\n}");
  // Reading checks only the shape, so a digest of "x" passes here and is left to validation.
  // Unknown fields are ignored; a missing field, a negative size or a repeated field is refused.
  EXPECT_TRUE(read_remote_version(R"({"version":"v","archive":"a.zip","sha256":"x","size":3,"extra":1})"));
  // The text is 46 characters long, so the column is that of the closing brace, where the absence
  // becomes certain.
  EXPECT_EQ(read_remote_version(R"({"version":"v","archive":"a.zip","sha256":"x"})").error(),
            "missing field `size` at line 1 column 46");
  EXPECT_FALSE(read_remote_version(R"({"version":"v","archive":"a.zip","sha256":"x","size":-1})"));
  EXPECT_FALSE(read_remote_version(R"({"version":"v","version":"w","archive":"a.zip","sha256":"x","size":1})"));
  // A different archive name and size still count as the same version, but the digests are
  // compared as written, so AB and ab differ.
  EXPECT_TRUE(same_game_config_version({"v", "a.zip", "AB", 1}, {"v", "b.zip", "AB", 2}));
  EXPECT_FALSE(same_game_config_version({"v", "a.zip", "AB", 1}, {"v", "a.zip", "ab", 1}));
}

TEST(GameConfigArchive, UnsafeEntriesStopTheUnpackingAndNothingLandsOutside) {
  test::ScratchDir dir("zip");
  // The target lies two levels down, so an entry that climbs one level would land in out/ and one
  // that climbs two in the scratch folder, both of which are looked at below.
  const fs::path target = dir.path() / "out" / "content";
  struct Case {
    std::vector<std::string> entries;
    std::string error;
  };
  // A path may contain ".." as long as it stays inside: a/../x.json is accepted, a/../../x.json is
  // not. The last two rows falsify the declared size. huge.bin declares 314572801 bytes (300 *
  // 1024 * 1024 + 1) and is refused for that number alone, though it holds little; small.bin
  // declares 10 but holds 5000, which shows only while unpacking.
  const Case cases[] = {
      {{"a/../x.json=1", "./y.json=2", "d\\e.json=3"}, ""},
      {{"../x.json=1"}, "unsafe ZIP entry: ../x.json"},
      {{"a/../../x.json=1"}, "unsafe ZIP entry: a/../../x.json"},
      {{"/x.json=1"}, "unsafe ZIP entry: /x.json"},
      {{"C:\\x.json=1"}, "unsafe ZIP entry: C:\\x.json"},
      {{"link:evil=/etc"}, "unsafe ZIP entry: evil"},
      {{"big:huge.bin=10", "--lie", "huge.bin=314572801"}, "extracted game config exceeds the allowed size"},
      {{"big:small.bin=5000", "--lie", "small.bin=10"}, "ZIP entry holds more data than its declared size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries.front());
    // A fresh folder for each case, so that a file left by one cannot be blamed on the next.
    fs::remove_all(dir.path() / "out");
    fs::create_directories(target);
    make_zip(dir.path() / "a.zip", c.entries);
    const auto result = extract_game_config_archive(dir.path() / "a.zip", target);
    EXPECT_EQ(result ? std::string() : result.error(), c.error);
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "x.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "x.json"));
    // is_symlink examines the entry itself without following it, so a link would be found whatever
    // it points to.
    EXPECT_FALSE(fs::is_symlink(target / "evil"));
  }
  // The accepted entries once more, this time for where they land: a/../x.json collapses to
  // x.json, and the backslash in d\e.json separates a folder from a file.
  fs::remove_all(dir.path() / "out");
  fs::create_directories(target);
  make_zip(dir.path() / "ok.zip", {"a/../x.json=1", "./y.json=2", "d\\e.json=3"});
  ASSERT_TRUE(extract_game_config_archive(dir.path() / "ok.zip", target));
  EXPECT_TRUE(fs::is_regular_file(target / "x.json"));
  EXPECT_TRUE(fs::is_regular_file(target / "y.json"));
  EXPECT_TRUE(fs::is_regular_file(target / "d" / "e.json"));
}

// Gives each test its own host folder, stub and root, so it starts with nothing published and
// nothing installed.
class GameConfigSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    published_.folder = dir_.path() / "host";
    fs::create_directories(published_.folder);
    host_ = std::make_unique<test::StubServer>(
        test::StubOptions{.script = "content_host_stub.py", .args = {"--root", published_.folder.string()}});
    // The blanks and extra slashes are deliberate: each sync here also depends on their being
    // trimmed, or the recorded paths would not match.
    env_.set(kBaseUrlVariable, "  " + host_->base_url() + "/game_config/// ");
  }

  // Three outcomes: an error, an empty optional when the tree is already current, or the version
  // just installed.
  Result<std::optional<std::string>> sync() { return sync_game_config(root(), {.app_version = "9.9.9"}); }
  fs::path root() const { return dir_.path() / "app"; }
  fs::path tree() const { return root() / kTreeFolderName; }
  // Entries of the root other than the tree.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // The iterator throws if the root does not exist, so a check after a failed sync also needs
    // the root to have been created.
    for (const auto& entry : fs::directory_iterator(root())) {
      if (entry.path().filename() != kTreeFolderName) out.push_back(entry.path().filename().string());
    }
    return out;
  }

  // Members are destroyed in reverse order, so the stub goes first and the folder it serves last.
  test::ScratchDir dir_{"sync"};
  test::EnvScope env_;
  PublishedTree published_;
  std::unique_ptr<test::StubServer> host_;
};

TEST_F(GameConfigSyncTest, InstallsThenFindsTheTreeCurrent) {
  published_.publish("2026.1", complete_tree());
  auto first = sync();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "2026.1");
  EXPECT_TRUE(fs::is_regular_file(tree() / "games" / "fortnite" / "highlight-prompt.md"));
  std::ifstream installed(tree() / "version.json");
  // The installed version.json must equal the writer's output byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), write_remote_version(published_.record));
  EXPECT_TRUE(leftovers().empty());

  auto second = sync();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, std::nullopt);
  const auto requests = host_->requests();
  // Two requests for the install and one for the second sync, which reads version.json and does
  // not fetch the archive again.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], "/game_config/version.json");
  EXPECT_EQ(requests[1]["path"], "/game_config/tree.zip");
  EXPECT_EQ(test::recorded_header(requests[0], "User-Agent"), "Quorvane/9.9.9");

  // A new version whose archive lacks a folder: the old tree stays, no update folder is left.
  published_.publish("2026.2", {"genre-map.json={}", "games/", "genres/"});
  // publish() records the true digest and size, so the transfer checks pass and only the absent
  // tags/ stops this sync.
  EXPECT_EQ(sync().error(), "downloaded game config is missing required entries");
  EXPECT_TRUE(fs::is_regular_file(tree() / "games" / "fortnite" / "highlight-prompt.md"));
  EXPECT_TRUE(leftovers().empty());

  // A complete new version replaces it through a backup that is then removed.
  published_.publish("2026.3", {"genre-map.json={}", "games/", "genres/", "tags/"}, "next archive.zip");
  auto third = sync();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, "2026.3");
  // The new archive has no games/fortnite, so its absence shows that the tree was replaced as a
  // whole and not merged.
  EXPECT_FALSE(fs::exists(tree() / "games" / "fortnite"));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(host_->requests().back()["path"], "/game_config/next%20archive.zip");
}

// Each case overrides only the answers it names; a request the script does not match is still
// served from the published folder. That is how the wrong digest row gets the real archive and can
// report its real digest.
TEST_F(GameConfigSyncTest, HostFaults) {
  published_.publish("v", complete_tree());
  const std::string archive_url = host_->base_url() + "/game_config/tree.zip";
  struct Case {
    const char* name;
    nlohmann::json answers;
    std::string error;
  };
  std::string upper = published_.record.sha256;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string wrong_digest(64, 'F');
  auto version_body = [&](const std::string& sha, std::uint64_t size) {
    return write_remote_version({"v", "tree.zip", sha, size});
  };
  // The expected digest was given as F but is reported as f, so it is lowered before comparing. A
  // declared size one byte too large is caught by Content-Length; a chunked answer has no such
  // header, so there the received bytes are counted, 100 against 10.
  const Case cases[] = {
      {"version 404", {{{"match", {{"path", "/game_config/version.json"}}}, {"status", 404}}},
       "HTTP request failed status=404"},
      {"archive 404", {{{"match", {{"path", "/game_config/tree.zip"}}}, {"status", 404}}},
       "download " + archive_url + " failed status=404"},
      {"wrong digest",
       {{{"match", {{"path", "/game_config/version.json"}}}, {"body", version_body(wrong_digest, published_.record.size)}}},
       "game config archive SHA-256 mismatch expected=" + std::string(64, 'f') + " actual=" + published_.record.sha256},
      {"Content-Length differs",
       {{{"match", {{"path", "/game_config/version.json"}}}, {"body", version_body(upper, published_.record.size + 1)}}},
       "game config archive Content-Length does not match version.json"},
      {"chunked archive longer than its size",
       {{{"match", {{"path", "/game_config/version.json"}}}, {"body", version_body(upper, 10)}},
        {{"match", {{"path", "/game_config/tree.zip"}}}, {"body", std::string(100, 'z')}, {"chunked", true}}},
       "game config archive size mismatch expected=10 actual=100"},
      {"version.json of 65,537 bytes",
       {{{"match", {{"path", "/game_config/version.json"}}}, {"body", std::string(65537, ' ')}}},
       "HTTP response exceeds 65536 bytes"},
      {"version.json not a record", {{{"match", {{"path", "/game_config/version.json"}}}, {"body", "[]"}}},
       "invalid remote version.json: invalid length 0, expected struct RemoteVersion with 4 elements at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->set_script(c.answers);
    auto result = sync();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(fs::exists(tree()));
    EXPECT_TRUE(leftovers().empty());
  }
  // An upper-case digest that matches, in a version.json of exactly 65,536 bytes, installs.
  std::string padded = version_body(upper, published_.record.size);
  // Blanks after the closing brace are still valid JSON, so the body reaches the limit exactly
  // without changing the record.
  padded.append(65536 - padded.size(), ' ');
  host_->set_script({{{"match", {{"path", "/game_config/version.json"}}}, {"body", padded}}});
  auto accepted = sync();
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(*accepted, "v");
}

TEST_F(GameConfigSyncTest, BaseAddressRules) {
  struct Case {
    std::string value;
    std::string expected;  // the base, or the refusal
  };
  const std::string refusal =
      "game config base URL must be an https address (or http to this machine) without user information";
  // Trimming comes before the test for emptiness, so " / " falls back to the default just as ""
  // does. Plain http is accepted for loopback addresses only, and 127.evil.example is a name that
  // merely begins like one.
  const Case cases[] = {
      {"  https://cdn.example.com/game_config/// ", "https://cdn.example.com/game_config"},
      {" / ", kDefaultBaseUrl},
      {"", kDefaultBaseUrl},
      {"http://example.com/game_config", refusal},
      {"https://user:pw@cdn.example.com/x", refusal},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://127.evil.example/x", refusal},
      {"ftp://cdn.example.com/x", refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    env_.set(kBaseUrlVariable, c.value);
    const auto base = game_config_base_url();
    EXPECT_EQ(base ? *base : base.error(), c.expected);
  }
}

TEST_F(GameConfigSyncTest, ConcurrentSyncsRunOneAfterTheOther) {
  published_.publish("v", complete_tree());
  // The delay holds the first sync at version.json long enough for the second to start. Without
  // the lock both would see no tree and both would download.
  host_->set_script({{{"match", {{"path", "/game_config/version.json"}}}, {"repeat", true}, {"delay_ms", 200},
                      {"body", write_remote_version(published_.record)}}});
  Result<std::optional<std::string>> a, b;
  std::thread first([&] { a = sync(); });
  std::thread second([&] { b = sync(); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  // One installed, the other found it current.
  EXPECT_NE(a->has_value(), b->has_value());
  // Two reads of version.json and a single archive download.
  EXPECT_EQ(host_->requests().size(), 3u);
}

}  // namespace
}  // namespace qv::game_config
