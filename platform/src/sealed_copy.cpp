// ReadOnlyFile::sealed_copy: a memfd that nobody, not even this process, can
// change once the bytes are in.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"

namespace qv::platform {
namespace {

struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
};

Result<void> copy_all(int from, int to) {
  off_t offset = 0;
  for (;;) {
    const ssize_t sent = ::sendfile(to, from, &offset, 1 << 30);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail(os_error_text(errno));
    if (sent == 0) return {};
  }
}

// Executable on purpose: kernels that make memory files non-executable by
// default (vm.memfd_noexec) want it said; older ones do not know the flag.
int create_memory_file() {
  constexpr unsigned kExec = 0x10U;  // MFD_EXEC, newer than these headers
  const int fd = ::memfd_create("sealed-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING | kExec);
  if (fd >= 0 || errno != EINVAL) return fd;
  return ::memfd_create("sealed-copy", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::sealed_copy() const {
  Closer writable{create_memory_file()};
  if (writable.fd < 0) return fail(os_error_text(errno));
  QV_TRY(copy_all(fd_, writable.fd));
  if (::fchmod(writable.fd, 0500) != 0) return fail(os_error_text(errno));
  if (::fcntl(writable.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return fail(os_error_text(errno));
  }
  // Kept open only for reading: a program is not started from a file that
  // is open for writing anywhere (ETXTBSY).
  const std::string self = "/proc/self/fd/" + std::to_string(writable.fd);
  const int readable = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (readable < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(readable, &info) != 0) {
    const int error = errno;
    ::close(readable);
    return fail(os_error_text(error));
  }
  return ReadOnlyFile(readable, static_cast<std::uint64_t>(info.st_size),
                      FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
}

}  // namespace qv::platform
