// The build's check of the trusted update key: small-order points refused,
// a real key and nothing else accepted.
#include <gtest/gtest.h>

#include "quorvane/platform/process.h"
#include "quorvane/text.h"
#include "quorvane_test/temp_env.h"

namespace qv::test {
namespace {

// Reads two digits a turn, so "302a" becomes the bytes 0x30 and 0x2a. An odd last digit is dropped
// without a word, and a pair that does not start with a hex digit makes std::stoi throw.
std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// A PEM public key holding these 32 bytes as an Ed25519 point.
std::string ed25519_pem(std::string_view point_hex) {
  // The first 12 bytes are a fixed header whose lengths are right for a 32-byte point only: 0x2a
  // is 42, the size of all that follows the first two bytes of the 44. The base64 of 44 bytes is
  // 60 characters, so it fits on one PEM line.
  const std::string der = hex_bytes("302a300506032b6570032100") + hex_bytes(point_hex);
  return "-----BEGIN PUBLIC KEY-----\n" + base64_encode(der) + "\n-----END PUBLIC KEY-----\n";
}

// CMake wraps its messages: the text with every run of white space as one blank.
std::string flat(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t';
    // Blanks at the start are dropped, a later run becomes one blank and a run at the end leaves
    // one: "\na\n  b\n" gives "a b ". Without this, a message that CMake broke between two words
    // would not be found.
    if (!blank) out.push_back(c);
    else if (!out.empty() && out.back() != ' ') out.push_back(' ');
  }
  return out;
}

// Each call writes the same key.pem in `dir`, so the calls must follow one another. CMake needs
// the -D definitions before -P, or the script does not see them.
platform::ProcessOutput check(const ScratchDir& dir, const std::string& pem) {
  const auto file = dir.path() / "key.pem";
  write_file(file, pem);
  auto out = platform::run_process({.argv = {QV_CMAKE_COMMAND, "-DQV_OPENSSL=openssl", "-DQV_KEY_FILE=" + file.string(),
                                             "-P", QV_KEY_CHECK_SCRIPT},
                                    .working_dir = dir.path()});
  // A refused key is not an error here: it comes back as an exit code and text for the caller to
  // judge. Only a run that gave no output at all throws.
  if (!out) throw std::runtime_error(out.error());
  return *out;
}

TEST(UpdateKeyCheck, RefusesSmallOrderPointsAndAnythingButAnEd25519Key) {
  ScratchDir dir("update-key-check");
  struct Case {
    const char* name;
    std::string point;
  } small[] = {
      {"the neutral point", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"the neutral point with the sign bit", "0100000000000000000000000000000000000000000000000000000000000080"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 4", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"order 8, the other sign", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
      {"y = p, the neutral point's y past the field", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  for (const auto& c : small) {
    SCOPED_TRACE(c.name);
    const auto out = check(dir, ed25519_pem(c.point));
    // The exit code alone would also be satisfied by a script that failed for another cause, such
    // as a missing openssl, so the message is looked for too.
    EXPECT_NE(out.status.code, 0);
    EXPECT_NE(flat(out.stderr_text).find("is a point of small order"), std::string::npos) << out.stderr_text;
  }

  // The test build's own key passes; a key of another kind does not.
  const auto good = check(dir, read_file(QV_TEST_UPDATE_PUB));
  EXPECT_TRUE(good.status.success()) << good.stderr_text;
  // The shell is there for the pipe, whose status is that of its last command, `openssl pkey`.
  auto ec = platform::run_process({.argv = {"sh", "-c",
                                            "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 | "
                                            "openssl pkey -pubout"}});
  ASSERT_TRUE(ec && ec->status.success());
  // This is a well-formed PEM public key, so its refusal comes from the kind of key and not from
  // broken text.
  const auto other = check(dir, ec->stdout_text);
  EXPECT_NE(other.status.code, 0);
  EXPECT_NE(flat(other.stderr_text).find("is not an Ed25519 key"), std::string::npos) << other.stderr_text;
}

}  // namespace
}  // namespace qv::test
