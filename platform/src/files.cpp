/*
 * Wraps Linux file calls and turns errno into error text for callers. Atomic writes fill another
 * file first, sync it where durability is wanted, and rename it over the target, so a reader finds
 * the old content or the new, not a mix. Reads pass through one opener that accepts regular files
 * only and checks the open descriptor rather than the path. Small internal helpers return 0 or an
 * errno, which the public functions translate. Fd owns descriptors inside the functions;
 * ReadOnlyFile and OutputFile own them for callers.
 */
#include "quorvane/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "quorvane/os_error.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"

namespace fs = std::filesystem;

namespace qv::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error of close(2), which can carry a write
  // error of a network or quota-limited file system.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    // Cleared even when close fails: Linux has freed the number by then, and a second close could
    // hit a file another thread just opened.
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// "<name>.<16 hex digits>.tmp" beside the target.
Result<fs::path> temporary_sibling(const fs::path& path) {
  std::array<std::uint8_t, 8> bytes{};
  QV_TRY(random_bytes(bytes));
  fs::path temp = path;
  temp += "." + hex_lower(bytes) + ".tmp";
  return temp;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// fdatasync is enough: it makes the bytes durable together with what reading
// them back needs (size, blocks); times and the name follow with the folder
// sync after the rename.
int write_sync_close(Fd& fd, std::string_view bytes, bool durable) {
  if (const int code = write_all(fd.get(), bytes)) return code;
  if (durable && ::fdatasync(fd.get()) != 0) return errno;
  return fd.close();
}

// Creates, writes and syncs the temporary file; answers 0 or the errno of
// the failure. A file it created is removed again on failure.
int fill_temporary(const fs::path& temp, std::string_view bytes, unsigned mode, bool durable) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  // Nothing is unlinked here: under O_EXCL an existing file of that name belongs to someone else.
  if (fd.get() < 0) return errno;
  const int code = write_sync_close(fd, bytes, durable);
  if (code != 0) ::unlink(temp.c_str());
  return code;
}

// Makes the rename durable. File systems that cannot sync a folder answer
// EINVAL; there is nothing more to do on those.
int sync_folder(const fs::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

}  // namespace

Result<void> create_dirs(const fs::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(os_error_text(ENOTDIR));
  }
  if (errno != ENOENT) return fail(os_error_text(errno));
  const fs::path parent = dir.parent_path();
  // Parents come first: a/b/c makes a, then a/b, then itself. The root is its own parent, which
  // ends the recursion there.
  if (parent != dir && !parent.empty()) QV_TRY(create_dirs(parent, mode));
  // EEXIST is accepted because another process may have made the folder since the stat, and
  // because a/b/ has a/b as its parent, which the recursion just made.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return {};
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path parent = path.parent_path();
  QV_TRY(create_dirs(parent, options.dir_mode));
  QV_TRY_ASSIGN(const fs::path temp, temporary_sibling(path));
  // The bytes are synced before the rename; the other order could leave the new name on an empty
  // or partial file after a power loss.
  if (const int code = fill_temporary(temp, bytes, options.file_mode, options.durable)) {
    return fail(os_error_text(code));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail(os_error_text(code));
  }
  if (!options.durable) return {};
  // A failure here comes after the rename, so the target already has the new content although an
  // error is returned.
  if (const int code = sync_folder(parent)) return fail(os_error_text(code));
  return {};
}

Result<void> write_file_through_reserve(const fs::path& reserve, const fs::path& path, std::string_view bytes,
                                       const AtomicWriteOptions& options) {
  const int code = [&] {
    // Neither O_CREAT nor O_TRUNC: the point is to overwrite blocks the reserve already has, which
    // can work when the disk is full. O_NONBLOCK keeps a FIFO from hanging the open.
    Fd fd(::open(reserve.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    // Past the reserve's end the write would need new blocks after all.
    if (static_cast<std::uint64_t>(info.st_size) < bytes.size()) return ENOSPC;
    if (const int written = write_all(fd.get(), bytes)) return written;
    // Cut only after writing, since an earlier cut would free the blocks. A 4096-byte reserve that
    // takes 100 bytes ends at 100.
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return errno;
    // The reserve still has the mode it was created with, so the wanted one is set here; unlike a
    // mode given to open, it is not reduced by the umask.
    if (::fchmod(fd.get(), options.file_mode) != 0) return errno;
    if (options.durable && ::fdatasync(fd.get()) != 0) return errno;
    if (const int closed = fd.close()) return closed;
    return ::rename(reserve.c_str(), path.c_str()) != 0 ? errno : 0;
  }();
  if (code != 0) return fail(os_error_text(code));
  if (!options.durable) return {};
  if (const int synced = sync_folder(path.parent_path())) return fail(os_error_text(synced));
  return {};
}

Result<void> replace_file_with(const fs::path& written, const fs::path& target) {
  const int code = [&] {
    Fd fd(::open(written.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return errno;
    // fdatasync flushes the file's data whichever descriptor wrote it, so a read-only one is
    // enough here.
    if (::fdatasync(fd.get()) != 0) return errno;
    if (const int closed = fd.close()) return closed;
    return ::rename(written.c_str(), target.c_str()) != 0 ? errno : 0;
  }();
  if (code != 0) {
    ::unlink(written.c_str());
    return fail(os_error_text(code));
  }
  if (const int synced = sync_folder(target.parent_path())) return fail(os_error_text(synced));
  return {};
}

namespace {

bool is_temporary_sibling_name(const std::string& name, const std::string& target_name) {
  constexpr std::size_t kSuffixChars = 1 + 16 + 4;  // ".<16 hex>.tmp"
  // For a.json the length must be 6 + 21 = 27. Checking it first keeps the substr below in range
  // and stops the prefix and suffix from overlapping.
  if (name.size() != target_name.size() + kSuffixChars || name.rfind(target_name + '.', 0) != 0 ||
      !name.ends_with(".tmp")) {
    return false;
  }
  const std::string_view hex = std::string_view(name).substr(target_name.size() + 1, 16);
  return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::size_t remove_stale_temporaries(const fs::path& path, std::chrono::seconds min_age) {
  const std::string target_name = path.filename().string();
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  // A writer may still be filling a younger temporary, so those are left alone.
  const auto cutoff = fs::file_time_type::clock::now() - min_age;
  std::error_code error;
  std::size_t removed = 0;
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    std::error_code entry_error;
    if (!is_temporary_sibling_name(it->path().filename().string(), target_name)) continue;
    // last_write_time answers the smallest time on error, which would pass as old; entry_error is
    // therefore tested after it.
    if (!it->is_regular_file(entry_error) || it->last_write_time(entry_error) > cutoff || entry_error) continue;
    if (fs::remove(it->path(), entry_error)) ++removed;
  }
  return removed;
}

std::string too_large_text(std::size_t max_bytes) {
  return std::string(kFileTooLarge) + " (more than " + std::to_string(max_bytes) + " bytes)";
}

namespace {

struct OpenedRegularFile {
  Fd fd;
  std::uint64_t size = 0;
  FileIdentity identity;
};

// Non-blocking open: a FIFO planted in place of a file must not hang the
// caller; only regular files (and folders, for their own error) go on.
Result<OpenedRegularFile> open_regular_file(const fs::path& path, int extra_flags = 0) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFile));
  return OpenedRegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size),
                           FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)}};
}

}  // namespace

Result<ReadOnlyFile> ReadOnlyFile::open(const fs::path& path) {
  QV_TRY_ASSIGN(OpenedRegularFile opened, open_regular_file(path));
  return ReadOnlyFile(opened.fd.release(), opened.size, opened.identity);
}

Result<ReadOnlyFile> ReadOnlyFile::open_no_follow(const fs::path& path) {
  QV_TRY_ASSIGN(OpenedRegularFile opened, open_regular_file(path, O_NOFOLLOW));
  return ReadOnlyFile(opened.fd.release(), opened.size, opened.identity);
}

fs::path ReadOnlyFile::descriptor_path() const {
  // Another process reaches our descriptor by our pid; /proc/self would be its own.
  return fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(fd_);
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), identity_(other.identity_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    identity_ = other.identity_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  QV_TRY_ASSIGN(OpenedRegularFile opened, open_regular_file(path));
  const Fd& fd = opened.fd;
  if (opened.size > max_bytes) return fail(too_large_text(max_bytes));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return bytes;
    // The size from fstat is only a first check, as the file may grow while it is read: with a
    // limit of 100, 80 bytes held and 30 more read are refused, while exactly 100 pass.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return fail(too_large_text(max_bytes));  // grew
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

std::FILE* open_private_append(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return nullptr;
  struct stat info {};
  // The 0600 above applies only to a new file; an existing one is tightened here if this user owns
  // it. Mode 0644 & 077 is 044, so it is changed.
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

// Links are followed in `base` but refused below it. `dir` stays open on the folder reached so
// far, and each step is relative to it, so a renamed or swapped parent cannot redirect the walk.
Result<void> create_dirs_below(const fs::path& base, const fs::path& relative, unsigned mode) {
  QV_TRY(create_dirs(base, mode));
  Fd dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(os_error_text(errno));
  fs::path reached = base;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    // An absolute `relative` fails on its first part, the root. For x/../y, x is already made when
    // the error is returned.
    if (part == ".." || part.has_root_path()) return fail(reached.string() + ": a folder outside " + base.string());
    reached /= part;
    if (::mkdirat(dir.get(), part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      return fail(os_error_text(errno));
    }
    // mkdirat also answers EEXIST for a file or a link, so this open decides whether the part is a
    // real folder.
    Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int code = errno;
      struct stat info {};
      // Linux answers ENOTDIR rather than ELOOP for a link when O_DIRECTORY is set too, so the
      // entry itself is examined to name the cause.
      if (code == ELOOP || (::fstatat(dir.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))) {
        return fail(reached.string() + " is a symbolic link, not a folder");
      }
      return fail(os_error_text(code));
    }
    // Move assignment swaps, so `next` now holds the parent's descriptor and closes it at the end
    // of this turn.
    dir = std::move(next);
  }
  return {};
}

Result<bool> create_file_exclusive(const fs::path& path, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() >= 0) return true;
  if (errno == EEXIST) return false;
  return fail(os_error_text(errno));
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error_text(errno));
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fail(os_error_text(errno));
  }
  // Both names exist between link and unlink; if the unlink fails, `to` stays and the error is
  // returned.
  if (::unlink(from.c_str()) != 0) return fail(os_error_text(errno));
  return true;
}

Result<void> make_folder_private(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(os_error_text(errno));
  // Folders of another owner are left as they are and count as success.
  if ((info.st_mode & 077) == 0 || info.st_uid != ::geteuid()) return {};
  if (::chmod(dir.c_str(), info.st_mode & 0700) != 0) return fail(os_error_text(errno));
  return {};
}

Result<OutputFile> OutputFile::create(const fs::path& path, unsigned mode) {
  // O_TRUNC empties an existing file at once, and `mode` applies only to a new one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(os_error_text(errno));
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> OutputFile::write(std::string_view bytes) {
  if (const int code = write_all(fd_, bytes)) return fail(os_error_text(code));
  return {};
}

Result<void> OutputFile::sync() {
  if (::fsync(fd_) != 0) return fail(os_error_text(errno));
  return {};
}

Result<void> OutputFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

// Adding an entry to a folder needs both write and search permission; euidaccess checks the
// effective ids, where access would use the real ones.
bool folder_is_writable(const fs::path& dir) { return ::euidaccess(dir.c_str(), W_OK | X_OK) == 0; }

}  // namespace qv::platform
