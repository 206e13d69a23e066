/*
 * Computes SHA-256 digests and checks Ed25519 signatures with OpenSSL, over bytes in memory or
 * over files. The public file functions come in pairs, one taking a path and one an already open
 * ReadOnlyFile, and both of a pair end in the same helper that works on a bare descriptor. The
 * path form opens and closes the descriptor itself, while the other leaves it with its owner. File
 * digests are read in pieces; signatures are checked over a mapping of the whole file.
 */
#include "quorvane/platform/file_digest.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "quorvane/os_error.h"
#include "quorvane/text.h"

namespace qv::platform {
namespace {

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};


}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex_lower(sha256(bytes)); }

namespace {

std::expected<std::string, FileDigestError> sha256_of_descriptor(int fd) {
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // The flag is true only when opening the file failed, as in the path form of sha256_file_hex;
    // here the file is already open.
    return std::unexpected(FileDigestError{false, "SHA-256 is not available"});
  }
  std::vector<char> buffer(kDigestReadBytes);
  off_t offset = 0;
  for (;;) {
    // pread with its own offset leaves the descriptor's file position alone, so a shared
    // ReadOnlyFile can be hashed again from byte 0.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileDigestError{false, last_os_error_text()});
    }
    if (got == 0) break;
    offset += got;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex_lower(digest);
}

using Key = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Result<Key> ed25519_key(std::string_view public_key_pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  Key key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // A well-formed PEM key of another type, such as RSA, is refused here too.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return fail("invalid Ed25519 public key");
  return key;
}

Result<bool> verify_ed25519_descriptor(int fd, std::string_view signature, const Key& key) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  const auto size = static_cast<std::size_t>(st.st_size);
  // Pure Ed25519 signs the message whole: map the file rather than read it
  // into the heap.
  const unsigned char empty = 0;
  void* map = nullptr;
  // mmap refuses a length of zero, so an empty file skips it and is verified as zero bytes at the
  // address of `empty`.
  if (size != 0) {
    map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return fail(last_os_error_text());
  }
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  bool valid = false;
  if (context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1) {
    const auto* data = size != 0 ? static_cast<const unsigned char*>(map) : &empty;
    // Only 1 means a match; 0 and negative answers both become false, so a bad signature is a
    // result, not an error.
    valid = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), data, size) == 1;
  }
  if (map != nullptr) ::munmap(map, size);
  return valid;
}

struct Closer {
  int fd;
  ~Closer() { ::close(fd); }
};

}  // namespace

std::expected<std::string, FileDigestError> sha256_file_hex(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileDigestError{true, last_os_error_text()});
  const Closer closer{fd};
  return sha256_of_descriptor(fd);
}

std::expected<std::string, FileDigestError> sha256_file_hex(const ReadOnlyFile& file) {
  return sha256_of_descriptor(file.native_handle());
}

Result<bool> verify_ed25519_file(const std::filesystem::path& path, std::string_view signature,
                                 std::string_view public_key_pem) {
  QV_TRY_ASSIGN(const Key key, ed25519_key(public_key_pem));
  // The key is parsed first, so a bad key is an error even with a signature of the wrong length.
  // Ed25519 signatures are 64 bytes; another length cannot match and answers false without opening
  // the file.
  if (signature.size() != 64) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  const Closer closer{fd};
  return verify_ed25519_descriptor(fd, signature, key);
}

Result<bool> verify_ed25519_file(const ReadOnlyFile& file, std::string_view signature,
                                 std::string_view public_key_pem) {
  QV_TRY_ASSIGN(const Key key, ed25519_key(public_key_pem));
  if (signature.size() != 64) return false;
  return verify_ed25519_descriptor(file.native_handle(), signature, key);
}

}  // namespace qv::platform
