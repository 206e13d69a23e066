// Per-user protection of secrets at rest (API keys, OAuth tokens, the
// telemetry key) inside the application's state files.
//
// Owns: the data-protection key (kept in the Secret Service through libsecret
// when a session bus offers one, else in a random key file of mode 0600 in the
// folder the caller names), AES-256-GCM sealing, and the stored text form
// "qvprot:v1:<base64 of nonce | ciphertext | tag>".
// Does not belong here: which fields are secret, when a file is rewritten,
// where the application data folder is (the caller passes it).
//
// A text without the "qvprot:v1:" prefix is clear text from an older file:
// unprotect answers it unchanged with was_clear set, so the caller rewrites the
// file protected. Failures never include the secret in their text.
//
// Thread rules: a Protector is immutable after open(); protect/unprotect may be
// called from any thread at once. open() may block on the session bus.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.h"

namespace qv::platform {

// The prefix that marks a protected text.
inline constexpr std::string_view kProtectedPrefix = "qvprot:v1:";

// Name of the key file inside ProtectOptions::key_folder.
inline constexpr std::string_view kProtectKeyFileName = "protect.key";

struct ProtectOptions {
  // Folder of the key file (the application data folder). Created 0700 when a
  // new key file has to be written there.
  std::filesystem::path key_folder;
  // Try the Secret Service (only when DBUS_SESSION_BUS_ADDRESS is set). Tests
  // set false so they never touch a real keyring.
  bool use_secret_service = true;
};

struct Unprotected {
  std::string text;
  bool was_clear = false;  // the stored text was not in the protected form
};

class Protector {
 public:
  // Finds the key (Secret Service, then the key file) or makes a new one
  // (stored in the Secret Service when it accepts it, else in the key file).
  // Errors: "cannot load data protection key: <reason>".
  [[nodiscard]] static Result<Protector> open(const ProtectOptions& options);

  // A Protector over a given 32-byte key (tests, tools).
  [[nodiscard]] static Protector with_key(const std::array<std::uint8_t, 32>& key);

  // "qvprot:v1:<base64>"; a fresh random nonce per call.
  [[nodiscard]] Result<std::string> protect(std::string_view clear) const;

  // The clear text of a protected value (tag checked), or `stored` itself with
  // was_clear for a value without the prefix. A damaged value or one sealed
  // with another key fails with "cannot unprotect secret: <reason>".
  [[nodiscard]] Result<Unprotected> unprotect(std::string_view stored) const;

  // True when `stored` carries the protected prefix.
  [[nodiscard]] static bool is_protected(std::string_view stored);

 private:
  // The first key seals; every key is tried when opening, so values sealed
  // under a key file before a keyring became available still open.
  std::vector<std::array<std::uint8_t, 32>> keys_;
};

}  // namespace qv::platform
