// The core's own thin OS layer: file descriptors, memory and processor facts,
// local time and environment. The core is loaded by programs that bring no
// platform layer of their own, so it keeps these few calls here; every other
// file of the core stays portable. Nothing here logs or records failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qvcore::sys {

// Descriptors: -1 (with errno set) on failure. Read answers 0 at end of file.
int open_read(const char* path);
int open_write_truncate(const char* path);  // created 0644 when missing
int64_t read(int fd, uint8_t* buf, int size);
// Writes all of buf; a write that takes no byte fails with ENOSPC.
int64_t write(int fd, const uint8_t* buf, int size);
int64_t seek(int fd, int64_t offset, int whence);  // whence as lseek's
// 0, or the errno of close(2), which can carry a delayed write error.
int close(int fd);
int last_errno();

// Appends `line` to `path` in one write of an O_APPEND descriptor, so lines of
// several writers never mix; creates the file 0644. Failures are silent.
void append_line(const std::string& path, const std::string& line);

struct MemoryFacts {
  uint32_t logical_cpus = 0;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};
// The processors this process may run on (its affinity mask), memory from
// /proc/meminfo (0 when unreadable).
MemoryFacts memory_facts();

// Major and minor number of a character device (a DRM render node);
// nullopt when the path is not one.
std::optional<std::pair<int64_t, int64_t>> char_device_numbers(const char* path);

// "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::string local_timestamp();

// The variable's value; nullopt when unset.
std::optional<std::string> env(const char* name);

// Gives the calling thread an alternate signal stack of its own (freed when
// the thread ends) unless it has one, so a crash handler of the host program
// still runs after a stack overflow on it. Every thread the core starts calls
// it first.
void install_thread_signal_stack();

// A shared library by file name (searched as the dynamic loader searches),
// and one of its symbols; null on failure, library_error() tells why.
void* open_library(const char* name);
void* library_symbol(void* library, const char* name);
std::string library_error();

}  // namespace qvcore::sys
