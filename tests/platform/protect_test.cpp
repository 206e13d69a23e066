// Secrets at rest: sealing round trip, clear text of older files, tampering,
// a wrong key, the key file's mode and concurrent first use. The Secret
// Service is never asked (use_secret_service = false), so no keyring is touched.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvane/platform/protect.h"
#include "quorvane/records.h"
#include "quorvane_test/temp_env.h"

namespace qv::platform {
namespace {

// The key folder is a subfolder of the scratch directory, with a space in its name. root_ is
// initialised from scratch_, so it must stay declared after it.
class ProtectTest : public ::testing::Test {
 protected:
  ProtectOptions options() const { return {root_ / "app data", false}; }
  test::ScratchDir scratch_{"protect"};
  const std::filesystem::path& root_ = scratch_.path();
};

TEST_F(ProtectTest, RoundTripThroughANewKeyFile) {
  auto p = Protector::open(options());
  ASSERT_TRUE(p) << p.error();
  const std::filesystem::path key_file = root_ / "app data" / kProtectKeyFileName;
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const std::string& clear : {std::string("sk-live-abc123"), std::string(), std::string(5000, 'x')}) {
    auto sealed = p->protect(clear);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(sealed->starts_with("qvprot:v1:"));
    // Searching for an empty string matches at position 0, so this check could not pass for the
    // empty secret.
    if (!clear.empty()) {
      EXPECT_EQ(sealed->find(clear), std::string::npos);
    }
    EXPECT_NE(*sealed, *p->protect(clear));  // a fresh nonce every time

    // A later process opens the same key file.
    auto again = Protector::open(options());
    ASSERT_TRUE(again) << again.error();
    auto opened = again->unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->text, clear);
    EXPECT_FALSE(opened->was_clear);
  }
}

// A value without the "qvprot:v1:" prefix comes back unchanged, and was_clear tells the caller
// that it was not sealed.
TEST_F(ProtectTest, ClearTextOfOlderFilesPassesThrough) {
  auto p = Protector::open(options());
  ASSERT_TRUE(p) << p.error();
  auto opened = p->unprotect("sk-old-clear");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->text, "sk-old-clear");
  EXPECT_TRUE(opened->was_clear);
}

TEST_F(ProtectTest, TamperedMalformedAndForeignValuesFail) {
  auto p = Protector::open(options());
  ASSERT_TRUE(p) << p.error();
  const std::string sealed = *p->protect("sk-live-abc123");
  std::string flipped = sealed;
  // Swapping one character for 'A' or 'B' changes the value yet stays within the base64 alphabet,
  // so the failure comes from the integrity check and not from decoding.
  char& c = flipped[flipped.size() / 2];
  c = c == 'A' ? 'B' : 'A';
  // The array's remaining 29 bytes are zero, giving a fixed key that does not come from the key
  // file.
  const Protector other = Protector::with_key(std::array<std::uint8_t, 32>{1, 2, 3});
  // Two errors are told apart: "malformed" for text that does not decode or is too short ("AAAA"
  // is only 3 bytes), and "wrong key or damaged" for text that decodes but does not verify.
  // Cutting 4 characters removes one whole base64 group, so the rest still decodes and falls in
  // the second kind.
  const struct {
    const char* name;
    const Protector& protector;
    std::string stored;
    std::string error;
  } cases[] = {
      {"one byte changed", *p, flipped, "cannot unprotect secret: wrong key or damaged value"},
      {"another key", other, sealed, "cannot unprotect secret: wrong key or damaged value"},
      {"not base64", *p, "qvprot:v1:@@@@", "cannot unprotect secret: malformed protected value"},
      {"too short", *p, "qvprot:v1:AAAA", "cannot unprotect secret: malformed protected value"},
      {"cut off", *p, sealed.substr(0, sealed.size() - 4), "cannot unprotect secret: wrong key or damaged value"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = k.protector.unprotect(k.stored);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), k.error);
  }
}

// A directory occupies the key file's path, so open() has to report an error instead of creating a
// key there.
TEST_F(ProtectTest, KeyFileThatIsNotAFileFails) {
  std::filesystem::create_directories(root_ / "app data" / kProtectKeyFileName);
  auto p = Protector::open(options());
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().starts_with("cannot load data protection key: ")) << p.error();
}

TEST_F(ProtectTest, KeyFileThatIsAFifoOrDeviceFailsAtOnce) {
  const auto key_file = root_ / "app data" / kProtectKeyFileName;
  std::filesystem::create_directories(key_file.parent_path());
  // Opening a FIFO for reading normally blocks until a writer appears, so a hang here would mean
  // the type was not checked without waiting.
  ASSERT_EQ(::mkfifo(key_file.c_str(), 0600), 0);
  auto fifo = Protector::open(options());
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error(), "cannot load data protection key: " + key_file.string() + " is not a regular file");
  std::filesystem::remove(key_file);
  // /dev/zero would supply as many key bytes as asked for, so a successful read proves nothing;
  // the link's target must be rejected by its type. The FIFO is removed first because
  // create_symlink fails on an existing path.
  std::filesystem::create_symlink("/dev/zero", key_file);
  EXPECT_FALSE(Protector::open(options()));
}

TEST_F(ProtectTest, ConcurrentFirstUseAgreesOnOneKey) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Each thread writes only its own
    // element and the vector is never resized, so no lock is needed.
    threads.emplace_back([&, i] {
      auto p = Protector::open(options());
      // A failed open or protect leaves the element empty, which the checks after the join then
      // report, so the threads need no assertions.
      if (p) sealed[i] = p->protect("k" + std::to_string(i)).value_or("");
    });
  }
  for (auto& t : threads) t.join();
  auto p = Protector::open(options());
  ASSERT_TRUE(p) << p.error();
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    // One key has to open all eight values; had two threads kept different keys, some of these
    // would fail.
    auto opened = p->unprotect(sealed[i]);
    ASSERT_TRUE(opened) << i << ": " << opened.error();
    EXPECT_EQ(opened->text, "k" + std::to_string(i));
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root_ / "app data")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary key file left behind
}

TEST_F(ProtectTest, StoreDocumentHoldsNoClearKeyAndReadsBackEqual) {
  auto p = Protector::open(options());
  ASSERT_TRUE(p) << p.error();
  StoreData data;
  data.config = default_app_config();
  data.config->providerApiKey = "sk-live-abc123";

  StoreData at_rest = data;
  // Only the copy is sealed; data keeps the clear key for the final comparison.
  at_rest.config->providerApiKey = *p->protect(data.config->providerApiKey);
  const std::string text = write_store_data_pretty(at_rest);
  EXPECT_EQ(text.find("sk-live-abc123"), std::string::npos);

  auto back = read_store_data(text);
  ASSERT_TRUE(back) << back.error();
  auto key = p->unprotect(back->config->providerApiKey);
  ASSERT_TRUE(key) << key.error();
  // The document read back holds the sealed key, so the clear one is put back before comparing
  // whole documents.
  back->config->providerApiKey = key->text;
  EXPECT_EQ(*back, data);
}

}  // namespace
}  // namespace qv::platform
