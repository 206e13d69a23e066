// File primitives shared by the whole system: the one atomic whole-file write
// and folder creation with explicit permissions.
//
// Owns: how a file is replaced so that readers and a crash or power loss only
// ever see the old or the new content.
// Does not belong here: file formats, locking of application data, error text
// wording beyond the OS error form.
//
// Error texts are those of qv::os_error_text: "<OS message> (os error N)".
//
// Thread rules: free of shared state; any thread may call every function.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::platform {

struct AtomicWriteOptions {
  // Permission bits of the new file. The umask may narrow them, never widen.
  unsigned file_mode = 0644;
  // Permission bits of folders that the write has to create (missing
  // ancestors of the target). Existing folders are left as they are.
  unsigned dir_mode = 0755;
  // False: skip the two syncs. Readers still only ever see whole content, but
  // a power loss may leave the old one; for files rewritten many times a
  // second whose loss costs nothing (progress records).
  bool durable = true;
};

// Replaces `path` with exactly `bytes`.
//
// Steps: create missing parent folders; write the bytes to a new temporary
// sibling "<name>.<random>.tmp" (O_EXCL, never followed through a link);
// fdatasync it (its bytes, size and blocks are durable before the rename);
// rename(2) it over the target; fsync the parent folder.
//
// Concurrency guarantee: every call writes its own uniquely named temporary
// file, so writers of the same target need no coordination, not even across
// processes: each rename publishes one writer's complete bytes, the last
// rename wins, and no reader ever sees mixed or partial content. Callers that
// need "the newest data wins" must still order their writes themselves.
//
// On failure the target keeps its previous content and the temporary file is
// removed; the error is os_error_text of the failing call. A crash between
// creating and renaming the temporary file can leave it behind.
[[nodiscard]] Result<void> write_file_atomically(const std::filesystem::path& path,
                                                 std::string_view bytes,
                                                 const AtomicWriteOptions& options = {});

// Replaces `path` with exactly `bytes` written into `reserve`, a file whose
// blocks reserve_disk_space allocated: the bytes overwrite those blocks in
// place, so the write needs no free space on the disk and no other writer
// can take the room first. The reserve is then cut to the bytes, given
// `options.file_mode`, synced and renamed over `path` (it is gone after a
// success). A reserve smaller than the bytes is refused untouched with the
// full disk's text, "No space left on device (os error 28)"; other failures
// answer os_error_text and leave `path` as it was.
[[nodiscard]] Result<void> write_file_through_reserve(const std::filesystem::path& reserve,
                                                      const std::filesystem::path& path, std::string_view bytes,
                                                      const AtomicWriteOptions& options = {});

// Makes the finished file `written` durable and renames it over `target` in
// the same folder, so a reader or a crash sees the old or the new file, never
// a mix. On failure `written` is removed and `target` is left as it was.
[[nodiscard]] Result<void> replace_file_with(const std::filesystem::path& written,
                                             const std::filesystem::path& target);

// Removes temporary siblings "<name>.<16 hex>.tmp" of `path` that a crashed
// write_file_atomically left behind, when they were last written more than
// `min_age` ago (a younger one may belong to a writer still at work). Answers
// how many were removed; never fails (what cannot be removed stays).
std::size_t remove_stale_temporaries(const std::filesystem::path& path,
                                     std::chrono::seconds min_age = std::chrono::minutes(10));

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kFileTooLarge = "file too large";

// The whole content of a regular file of at most `max_bytes`. Never blocks on
// a FIFO or device put in the file's place. Fails with os_error_text (a
// folder gives "Is a directory (os error 21)"), kNotRegularFile for anything
// else that is not a regular file (links are followed), or "file too large
// (more than N bytes)".
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

class TcpConnection;

// Which file a name led to when it was opened: a file put in its place
// later has another identity, even with the same name and size.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A regular file open for reading, measured once when opened; a connection
// can send its bytes (see tcp_socket.h).
class ReadOnlyFile {
 public:
  // Fails as read_file does: os_error_text (a folder gives "Is a directory
  // (os error 21)") or kNotRegularFile, never blocking on a FIFO.
  [[nodiscard]] static Result<ReadOnlyFile> open(const std::filesystem::path& path);
  // The same, but a link in the last place of `path` is refused ("Too many
  // levels of symbolic links (os error 40)"): the file is the one the name
  // itself holds, and what is done with the open file later (a digest, a
  // signature check, running it) is done with that file whatever the name
  // holds by then.
  [[nodiscard]] static Result<ReadOnlyFile> open_no_follow(const std::filesystem::path& path);
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ~ReadOnlyFile();

  [[nodiscard]] std::uint64_t size() const { return size_; }
  [[nodiscard]] FileIdentity identity() const { return identity_; }
  // A path that names this open file (not its name in a folder) while it
  // stays open, for this process and the programs it starts: a program run
  // by it is this file even when its name was given to another since.
  [[nodiscard]] std::filesystem::path descriptor_path() const;
  // For the platform layer's own functions (file_digest.h).
  [[nodiscard]] int native_handle() const { return fd_; }
  // A private copy of the bytes the file holds now, kept in memory and sealed
  // against every write, growth and shrinking before it is answered: what is
  // checked in the copy and run from it (descriptor_path) is exactly what was
  // copied, whatever is done to the file on disk afterwards. The copy may be
  // executed. Fails with os_error_text.
  [[nodiscard]] Result<ReadOnlyFile> sealed_copy() const;

 private:
  friend class TcpConnection;
  ReadOnlyFile(int fd, std::uint64_t size, FileIdentity identity) : fd_(fd), size_(size), identity_(identity) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileIdentity identity_;
};

// Opens `path` for appending, created with mode 0600 (an existing file of
// this user is narrowed to 0600), unbuffered; null on failure. For logs that
// must be private from their first line.
[[nodiscard]] std::FILE* open_private_append(const std::filesystem::path& path);

// Creates `base / relative`: `base` with create_dirs (links followed), every
// missing folder below it with `mode`, never following a symbolic link below
// `base`: a link on the way fails with "<path> is a symbolic link, not a
// folder", a file with os_error_text. `relative` must not climb out with "..".
[[nodiscard]] Result<void> create_dirs_below(const std::filesystem::path& base, const std::filesystem::path& relative,
                                             unsigned mode = 0700);

// Creates an empty `path` with `mode` only when nothing has that name (not
// even a dangling link): true when created, false when the name is taken.
// Other failures: os_error_text.
[[nodiscard]] Result<bool> create_file_exclusive(const std::filesystem::path& path, unsigned mode = 0644);

// Renames `from` to `to` unless something already has the name `to`:
// true when moved, false when `to` exists (nothing changed). Other failures:
// os_error_text.
[[nodiscard]] Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes group and other permission bits from a folder owned by the
// effective user; a folder of another owner is left alone. Fails with
// os_error_text.
[[nodiscard]] Result<void> make_folder_private(const std::filesystem::path& dir);

// Creates `dir` and every missing ancestor with `mode` (narrowed by the
// umask). Succeeds when it already exists as a folder (links are followed).
// Fails with os_error_text, e.g. "Not a directory (os error 20)" when a file
// stands in the way.
[[nodiscard]] Result<void> create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);

// A file written from the start in pieces (downloads): created or emptied
// when opened, closed when destroyed. Errors are os_error_text.
class OutputFile {
 public:
  // Opens `path` for writing, creating it with `mode` or emptying it; links
  // are not followed.
  [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path, unsigned mode = 0644);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  [[nodiscard]] Result<void> write(std::string_view bytes);
  // Makes the bytes written so far durable.
  [[nodiscard]] Result<void> sync();
  [[nodiscard]] Result<void> close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when the effective user may create and replace files in the folder
// `dir` (write and search permission, not on a read-only file system).
[[nodiscard]] bool folder_is_writable(const std::filesystem::path& dir);

}  // namespace qv::platform
