/*
 * Checks how the packed, Brotli-compressed UI files are found, unpacked, given a content type and
 * covered by the content security policy. A request path is first resolved to a key, with
 * fallbacks for page routes, and serving then decompresses that entry and adds its type. Some
 * tests pack a few short strings into a store of their own, and others read the store embedded in
 * the build. Table entries point at compressed bytes they do not own, so those bytes must outlive
 * the store.
 */
#include "asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane_test/temp_env.h"

namespace qv {
namespace {

// A small store made in the test: the fixture shows the fallbacks and the
// corrupt-stream path without depending on the UI's build output.
struct Fixture {
  // The first three vectors run in parallel: index i describes the same asset in each.
  std::vector<std::string> keys;
  std::vector<std::string> streams;
  std::vector<std::size_t> plain_sizes;
  std::vector<PackedAsset> table;

  void add(std::string key, const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // Goes in as the room available and comes back as the number of bytes written, which the
    // resize below then cuts the buffer to.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    keys.push_back(std::move(key));
    streams.push_back(std::move(out));
    plain_sizes.push_back(plain.size());
  }
  // Call after the last add: the table points into the vectors.
  AssetStore store() {
    // Starting from empty lets store() run again after further adds without repeating rows. A
    // store made earlier must not be used after that.
    table.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Each row points at the characters of a string inside the vectors. Another add may move
      // those strings, and short ones carry their characters along, which would leave the row
      // dangling.
      table.push_back({keys[i], reinterpret_cast<const unsigned char*>(streams[i].data()), streams[i].size(),
                       plain_sizes[i]});
    }
    // Puts the rows in key order whatever the order of the adds; here "/about.html" is added
    // second but comes first. Only the table is sorted, so afterwards row i no longer belongs to
    // keys[i].
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    return AssetStore(table, {});
  }
};

TEST(AssetStore, FallbacksResolveInOrder) {
  Fixture f;
  f.add("/index.html", "<html>root</html>");
  f.add("/about.html", "<html>about</html>");
  f.add("/docs/index.html", "<html>docs</html>");
  f.add("/assets/App-x1.js", "export {};");
  AssetStore store = f.store();
  struct Case {
    const char* name;
    const char* path;
    const char* key;
    bool fallback;
  };
  // An exact key wins and is not a fallback. "/about" becomes "/about.html", "/docs" becomes
  // "/docs/index.html", and a path that matches nothing, such as "/auth", ends at the root page so
  // that the UI can handle the route itself.
  const Case cases[] = {
      {"exact key", "/assets/App-x1.js", "/assets/App-x1.js", false},
      {"page root", "/", "/index.html", true},
      {"index itself", "/index.html", "/index.html", false},
      {"html appended", "/about", "/about.html", true},
      {"folder index", "/docs", "/docs/index.html", true},
      {"page route", "/auth", "/index.html", true},
      {"case-changed key misses", "/assets/app-x1.js", "/index.html", true},
      {"case-changed page misses", "/Index.html", "/index.html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so a true left by the previous one cannot pass for an answer.
    bool fallback = false;
    EXPECT_EQ(store.resolve(c.path, &fallback), c.key);
    EXPECT_EQ(fallback, c.fallback);
  }
  // get takes exact keys only: where resolve would end at the root page, it returns null.
  EXPECT_EQ(store.get("/ASSETS/App-x1.js"), nullptr);
  auto root = store.serve("/");
  auto index = store.serve("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->bytes, "<html>root</html>");
  EXPECT_EQ(root->bytes, index->bytes);
  EXPECT_EQ(root->content_type, "text/html");
}

TEST(AssetStore, NotFoundAndCorruptStreamsAreErrors) {
  Fixture f;
  f.add("/app.js", "let a = 1;");
  AssetStore store = f.store();
  // This store has no "/index.html", so the last fallback has nothing to land on. With one, the
  // same path would be answered with the root page.
  EXPECT_EQ(store.serve("/nope").error(), "asset not found: /nope");

  const unsigned char garbage[] = {0xde, 0xad, 0xbe, 0xef};
  PackedAsset broken{"/index.html", garbage, sizeof garbage, 10};
  AssetStore bad(std::span<const PackedAsset>(&broken, 1), {});
  // The message names the key that was resolved, "/index.html", and not the requested "/".
  EXPECT_EQ(bad.serve("/").error(), "asset /index.html is corrupt");
}

TEST(AssetStore, ContentTypesByExtensionThenContent) {
  using namespace std::string_literals;
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  };
  // The byte strings use the s suffix because the WAV and TTF samples contain zero bytes; built
  // from a plain literal, they would end at the first one.
  const Case cases[] = {
      {"/index.html", "<!doctype html>", "text/html"},
      {"/assets/App-CrbCekSb.js", "export{}", "text/javascript"},
      {"/assets/index-BGsCqekw.css", "body{}", "text/css"},
      {"/brand/motion/quorvane-loader.json", "{}", "application/json"},
      {"/brand/quorvane-icon.svg", "<svg/>", "image/svg+xml"},
      {"/auth/project-library.jpg", "\xFF\xD8\xFF\xE0"s + "JFIF", "image/jpeg"},
      {"/audio/demo-beat.wav", "RIFF\x24\x00\x00\x00WAVEfmt "s, "audio/x-wav"},
      {"/assets/Anton-Regular-DDTWnLuj.ttf", "\x00\x01\x00\x00\x00\x10"s, "application/font-sfnt"},
      {"/assets/geist-latin-wght-normal-BgDaEnEv.woff2", "wOF2\x00\x01"s, "application/font-woff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_content_type(c.key, c.bytes), c.type);
  }
}

// The build's hash list against OpenSSL's command line on the same bytes.
TEST(AssetStore, EmbeddedScriptHashesMatchOpensslDigest) {
  const AssetStore& store = AssetStore::embedded();
  test::ScratchDir scratch("desktop-host");
  std::vector<std::string> expected;
  for (const PackedAsset& asset : store.assets()) {
    if (!asset.key.ends_with(".js")) continue;
    auto plain = store.decompress(asset);
    ASSERT_TRUE(plain) << plain.error();
    // Both files are overwritten for each script, so every digest has to be read before the next
    // pass.
    std::filesystem::path file = scratch.path() / "script.js", digest = scratch.path() / "digest.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // openssl opens the file. Binary mode keeps them exactly as they are hashed.
    std::ofstream(file, std::ios::binary) << *plain;
    auto dgst = platform::run_process(
        {.argv = {"openssl", "dgst", "-sha256", "-binary", "-out", digest.string(), file.string()}});
    ASSERT_TRUE(dgst && dgst->status.success());
    // With -A the text comes out on one line without a newline, so it can go straight between the
    // quotes of a policy entry.
    auto b64 = platform::run_process({.argv = {"openssl", "base64", "-A", "-in", digest.string()}});
    ASSERT_TRUE(b64 && b64->status.success());
    expected.push_back("'sha256-" + b64->stdout_text + "'");
  }
  // Without any script both lists would be empty and compare equal, proving nothing.
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> carried(store.script_hashes().begin(), store.script_hashes().end());
  // Compared as lists, so the carried hashes must follow the order of the assets in the store,
  // without gaps or extras.
  EXPECT_EQ(carried, expected);

  std::string csp = store.content_security_policy();
  EXPECT_TRUE(csp.starts_with("script-src 'self' 'sha256-")) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  for (const auto& hash : expected) EXPECT_NE(csp.find(hash), std::string::npos);
}

TEST(AssetStore, EmbeddedIndexLoadsItsModuleScriptFromTheStore) {
  const AssetStore& store = AssetStore::embedded();
  auto index = store.serve("/");
  ASSERT_TRUE(index) << index.error();
  std::size_t src = index->bytes.find("type=\"module\"");
  ASSERT_NE(src, std::string::npos);
  EXPECT_EQ(index->bytes.find("<script>"), std::string::npos) << "no inline script";
  // The search starts at the type attribute, so src has to come after it in the tag.
  std::size_t at = index->bytes.find("src=\"/assets/", src);
  ASSERT_NE(at, std::string::npos);
  // Skips the five characters src=" to reach the leading slash, then takes all up to the closing
  // quote, giving a key such as "/assets/App-x1.js".
  std::string key = index->bytes.substr(at + 5, index->bytes.find('"', at + 5) - at - 5);
  auto script = store.serve(key);
  ASSERT_TRUE(script) << key;
  // A key missing from the store could still be answered with the root page, so success alone is
  // not enough: the served key must be the one asked for.
  EXPECT_EQ(script->key, key);
  EXPECT_EQ(script->content_type, "text/javascript");
}

}  // namespace
}  // namespace qv
