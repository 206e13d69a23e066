// Protection of secrets at rest: AES-256-GCM under a per-user key that lives
// in the Secret Service (libsecret) or, without one, in a 0600 key file.
#include "quorvane/platform/protect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/random.h"

namespace qv::platform {
namespace {

using Key = std::array<std::uint8_t, 32>;
// A sealed value is laid out as nonce, ciphertext, tag. seal and open_sealed both compute their
// offsets from these two sizes, so changing either makes stored values unreadable.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
constexpr std::string_view kKeyError = "cannot load data protection key: ";
constexpr std::string_view kUnprotectError = "cannot unprotect secret: ";

// ---- base64 (standard alphabet, padded) ----

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Four characters for every started group of three bytes: a 32-byte key gives 4 * 11 = 44.
  // EVP_EncodeBlock also writes a terminating NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Stricter than EVP_DecodeBlock, which tolerates surrounding whitespace: any character outside the
// alphabet or misplaced padding gives none. Empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // '=' may stand only in the last two places, and in the last but one only when the last is '='
    // too. "QQ==" passes, "QQ=A" does not.
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text.back() == '=');
    if (!alnum && c != '+' && c != '/' && !pad) return std::nullopt;
  }
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // A 44-character key decodes to 33 bytes here; its single '=' takes that down to 32.
  std::size_t len = static_cast<std::size_t>(n);
  if (!text.empty() && text.back() == '=') --len;  // DecodeBlock counts padding as zero bytes
  if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// Trailing line ends are dropped because key_file_create ends the file with one. Text that does
// not decode to exactly 32 bytes is no key.
std::optional<Key> key_from_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto bytes = base64_decode(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<Key> random_key() {
  Key key{};
  QV_TRY(random_bytes(key));
  return key;
}

// ---- Secret Service ----

const SecretSchema* key_schema() {
  // The lookup and the store must use the same schema name and purpose attribute, since these
  // identify the entry; with either changed, a key stored earlier is no longer found.
  static const SecretSchema schema = {
      "org.quorvane.DataProtection",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "secrets-at-rest";

// Without a session bus address the service is not tried at all, and load_keys works with the key
// file alone.
bool secret_service_offered(const ProtectOptions& o) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return o.use_secret_service && bus != nullptr && *bus != '\0';
}

// The stored key; none when the service has none or cannot be reached.
std::optional<Key> secret_service_lookup() {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) g_error_free(error);
  if (!text) return std::nullopt;
  auto key = key_from_text(text);
  // Unlike g_free, this wipes the text before releasing it.
  secret_password_free(text);
  return key;
}

// False makes load_keys fall back to the key file, so the error's details are dropped here.
bool secret_service_store(const Key& key) {
  GError* error = nullptr;
  const std::string text = base64_encode(key);
  const gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                                 "Quorvane data protection key", text.c_str(),
                                                 nullptr, &error, "purpose", kPurpose, nullptr);
  if (error) g_error_free(error);
  return ok;
}

// ---- key file ----

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The key in the key file; none when there is no file.
Result<std::optional<Key>> key_file_lookup(const std::filesystem::path& path) {
  // Never blocks on a FIFO put in the key file's place; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Key>{};
    return fail(os_error(path.string(), errno));
  }
  FdCloser closer{fd};
  struct stat st {};
  // Asked of the open descriptor, not the path, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(os_error(path.string(), errno));
  if (!S_ISREG(st.st_mode)) return fail(path.string() + " is not a regular file");
  if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);  // a key readable by others is narrowed
  // Ample for the 44 characters and newline that key_file_create writes.
  char buf[128];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 0) return fail(os_error(path.string(), errno));
  auto key = key_from_text(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!key) return fail(path.string() + " does not hold a key");
  return std::optional<Key>{*key};
}

// Writes `key` as a new key file. Another process may create one at the same
// moment: the file is published with link(2), which never replaces, and the
// key that won is answered.
Result<Key> key_file_create(const std::filesystem::path& folder, const Key& key) {
  QV_TRY(create_dirs(folder, 0700));
  const std::filesystem::path path = folder / kProtectKeyFileName;
  // In the same folder because link(2) cannot cross file systems; the random part keeps processes
  // that create a key at the same time off each other's file.
  const std::filesystem::path temp = folder / (std::string(kProtectKeyFileName) + "." + uuid_v4() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(os_error(temp.string(), errno));
  const std::string text = base64_encode(key) + "\n";
  // Synced before it is linked, so the final name does not appear for a key whose bytes have yet
  // to reach the disk.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Saved because close and unlink may overwrite errno before the message is built.
  const int write_errno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(os_error(temp.string(), write_errno));
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) return fail(os_error(path.string(), link_errno));
  if (linked != 0) {
    // The loser drops its own key and takes the one on disk, so that both processes encrypt under
    // the same key.
    QV_TRY_ASSIGN(auto winner, key_file_lookup(path));
    if (!winner) return fail(path.string() + " vanished");
    return *winner;
  }
  return key;
}

// The order matters: protect encrypts with the first key, while unprotect tries them in turn. The
// service's key goes ahead of the file's, and the file is read even when the service answered, so
// values sealed under either key stay readable. A new key is made only when neither place has one,
// and it goes to the file only if the service is not offered or refuses it. An unreadable or
// malformed key file fails the whole load.
Result<std::vector<Key>> load_keys(const ProtectOptions& o) {
  std::vector<Key> keys;
  const bool service = secret_service_offered(o);
  if (service) {
    if (auto key = secret_service_lookup()) keys.push_back(*key);
  }
  QV_TRY_ASSIGN(auto file_key, key_file_lookup(o.key_folder / kProtectKeyFileName));
  if (file_key) keys.push_back(*file_key);
  if (!keys.empty()) return keys;
  QV_TRY_ASSIGN(Key fresh, random_key());
  if (service && secret_service_store(fresh)) return std::vector<Key>{fresh};
  QV_TRY_ASSIGN(Key stored, key_file_create(o.key_folder, fresh));
  return std::vector<Key>{stored};
}

// ---- AES-256-GCM ----

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// The prefix is authenticated with each value though not encrypted. Both directions must feed the
// same bytes, or the tag check fails.
const unsigned char* aad() { return reinterpret_cast<const unsigned char*>(kProtectedPrefix.data()); }

// Fills `out` with nonce, ciphertext and tag. GCM ciphertext is as long as the clear text, so 5
// bytes become 12 + 5 + 16 = 33. On false, `out` holds partial data and must not be used.
bool seal(const Key& key, std::span<const std::uint8_t> nonce, std::string_view clear,
          std::vector<std::uint8_t>& out) {
  CipherCtx c;
  int len = 0;
  const std::size_t body = kNonceBytes;
  out.resize(kNonceBytes + clear.size() + kTagBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  // No nonce length is set because 12 bytes is OpenSSL's default for GCM; another kNonceBytes
  // would need EVP_CTRL_GCM_SET_IVLEN first.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return false;
  // A null output buffer marks the input as additional authenticated data, which has to go in
  // before any text.
  if (EVP_EncryptUpdate(c.ctx, nullptr, &len, aad(), static_cast<int>(kProtectedPrefix.size())) != 1) return false;
  if (EVP_EncryptUpdate(c.ctx, out.data() + body, &len, reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1) {
    return false;
  }
  // Adds no bytes in GCM but completes the tag, so it must precede reading the tag.
  if (EVP_EncryptFinal_ex(c.ctx, out.data() + body + len, &len) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, out.data() + body + clear.size()) == 1;
}

// `sealed` must hold at least 28 bytes, nonce plus tag, or the subtraction below wraps around;
// unprotect checks this first.
std::optional<std::string> open_sealed(const Key& key, std::span<const std::uint8_t> sealed) {
  CipherCtx c;
  const auto nonce = sealed.first(kNonceBytes);
  const auto cipher = sealed.subspan(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  // Copied because the control call takes a non-const pointer.
  auto tag = std::vector<std::uint8_t>(sealed.end() - kTagBytes, sealed.end());
  std::string clear(cipher.size(), '\0');
  int len = 0;
  auto* clear_bytes = reinterpret_cast<unsigned char*>(clear.data());
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(c.ctx, nullptr, &len, aad(), static_cast<int>(kProtectedPrefix.size())) != 1) return std::nullopt;
  if (EVP_DecryptUpdate(c.ctx, clear_bytes, &len, cipher.data(), static_cast<int>(cipher.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  // This is where the tag is compared. Until it succeeds the decrypted bytes are unverified, so a
  // failure discards them.
  if (EVP_DecryptFinal_ex(c.ctx, clear_bytes + len, &len) != 1) return std::nullopt;
  return clear;
}

}  // namespace

Result<Protector> Protector::open(const ProtectOptions& options) {
  auto keys = load_keys(options);
  if (!keys) return fail(std::string(kKeyError) + keys.error());
  Protector p;
  p.keys_ = std::move(*keys);
  return p;
}

Protector Protector::with_key(const std::array<std::uint8_t, 32>& key) {
  Protector p;
  p.keys_.push_back(key);
  return p;
}

bool Protector::is_protected(std::string_view stored) { return stored.starts_with(kProtectedPrefix); }

// Each call draws a fresh nonce, because repeating one under the same key breaks GCM. Protecting
// the same text twice therefore gives different results.
Result<std::string> Protector::protect(std::string_view clear) const {
  std::array<std::uint8_t, kNonceBytes> nonce{};
  QV_TRY(random_bytes(nonce));
  std::vector<std::uint8_t> sealed;
  if (keys_.empty() || !seal(keys_.front(), nonce, clear, sealed)) {
    return fail("cannot protect secret: encryption failed");
  }
  return std::string(kProtectedPrefix) + base64_encode(sealed);
}

Result<Unprotected> Protector::unprotect(std::string_view stored) const {
  // A value without the prefix is handed back unchanged, with the second field true; a decrypted
  // one carries false.
  if (!is_protected(stored)) return Unprotected{std::string(stored), true};
  const auto sealed = base64_decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed || sealed->size() < kNonceBytes + kTagBytes) {
    return fail(std::string(kUnprotectError) + "malformed protected value");
  }
  // A wrong key shows only as a failed tag check, which looks the same as damage, hence the joint
  // message below.
  for (const Key& key : keys_) {
    if (auto clear = open_sealed(key, *sealed)) return Unprotected{std::move(*clear), false};
  }
  return fail(std::string(kUnprotectError) + "wrong key or damaged value");
}

}  // namespace qv::platform
