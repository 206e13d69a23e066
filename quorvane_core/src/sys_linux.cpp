// Linux implementation of the core's OS layer (see sys.h).
#include "sys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace qvcore::sys {

// O_CLOEXEC, here and in the other opens, keeps the descriptor from leaking into programs the host
// process starts.
int open_read(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int open_write_truncate(const char* path) {
  return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Repeats only a call interrupted by a signal. It may return fewer bytes than asked for, so a
// caller that needs them all has to loop.
int64_t read(int fd, uint8_t* buf, int size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Continues after partial writes: if 6 of 10 bytes are taken, the next call starts at buf + 6 with
// 4 left. On an error the answer is -1 even though earlier bytes may already be written.
int64_t write(int fd, const uint8_t* buf, int size) {
  int64_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {  // a regular file that takes nothing more has no room left
      errno = ENOSPC;
      return -1;
    }
    done += n;
  }
  return done;
}

int64_t seek(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }

int close(int fd) {
  // A negative descriptor counts as already closed. EINTR is not retried, because Linux has
  // released the number by then and a second close could hit a descriptor another thread just
  // opened.
  if (fd < 0 || ::close(fd) == 0) return 0;
  return errno;
}

int last_errno() { return errno; }

void append_line(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)write(fd, reinterpret_cast<const uint8_t*>(line.data()), static_cast<int>(line.size()));
  ::close(fd);
}

namespace {

// The processors this process may run on: what taskset, a container's cpuset
// or the user limits it to, not every processor of the machine, so that the
// thread counts chosen from it do not outnumber the processors (a busy pool
// of threads on fewer processors waits on itself). The machine's count when
// the mask can't be read.
uint32_t usable_processors() {
  // The kernel answers EINVAL when the mask is smaller than its own, so the size grows from 1024
  // through 4096 and 16384 to 65536; another error ends the search.
  for (std::size_t cpus = 1024; cpus <= 65536; cpus *= 4) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const int count = read ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (read && count > 0) return static_cast<uint32_t>(count);
    if (!read && errno != EINVAL) break;
  }
  return std::thread::hardware_concurrency();
}

// Value in kB of one "/proc/meminfo" key, or 0.
uint64_t meminfo_kb(const char* text, const char* key) {
  // The key includes its colon. strtoull skips the blanks after it and stops before " kB", so
  // "MemTotal:   2048 kB" gives 2048, which memory_facts turns into 2097152 bytes.
  const char* at = std::strstr(text, key);
  if (at == nullptr) return 0;
  return std::strtoull(at + std::strlen(key), nullptr, 10);
}

}  // namespace

MemoryFacts memory_facts() {
  MemoryFacts facts;
  facts.logical_cpus = usable_processors();
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return facts;
  char text[8192];
  // One byte is held back for the terminator that strstr needs. One read is enough, since both
  // keys stand in the first lines of the file.
  int64_t n = read(fd, reinterpret_cast<uint8_t*>(text), sizeof text - 1);
  ::close(fd);
  if (n <= 0) return facts;
  text[n] = '\0';
  facts.total_bytes = meminfo_kb(text, "MemTotal:") * 1024;
  facts.available_bytes = meminfo_kb(text, "MemAvailable:") * 1024;
  return facts;
}

std::optional<std::pair<int64_t, int64_t>> char_device_numbers(const char* path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a device node works too.
  if (::stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
  // st_rdev is the device the node stands for; st_dev would be the file system holding it.
  return std::make_pair(static_cast<int64_t>(major(st.st_rdev)), static_cast<int64_t>(minor(st.st_rdev)));
}

std::string local_timestamp() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut, not
  // rounded: 999999 gives 999, never a four-digit 1000.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_mon + 1),
                static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                static_cast<unsigned>(now.tv_usec / 1000));
  return buf;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

constexpr size_t kThreadAltStackBytes = 64 * 1024;

// Owns the mapping of one thread. The destructor runs at thread end and switches the alternate
// stack off before unmapping it, so no signal can be delivered onto freed memory.
struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory, kThreadAltStackBytes);
  }
};

}  // namespace

void install_thread_signal_stack() {
  thread_local ThreadSignalStack own;
  stack_t current{};
  // Makes repeated calls harmless and leaves a stack installed by the host program in place.
  if (own.memory != nullptr || (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0)) {
    return;
  }
  void* memory = ::mmap(nullptr, kThreadAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t alt{};
  alt.ss_sp = memory;
  alt.ss_size = kThreadAltStackBytes;
  if (::sigaltstack(&alt, nullptr) == 0) {
    // Ownership is recorded only after the kernel accepted the stack, so the destructor never
    // disables one that was not installed here.
    own.memory = memory;
  } else {
    ::munmap(memory, kThreadAltStackBytes);
  }
}

// RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
// the library's symbols out of the lookup for libraries loaded later.
void* open_library(const char* name) { return ::dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* library_symbol(void* library, const char* name) { return ::dlsym(library, name); }

std::string library_error() {
  // dlerror clears the message it returns, so a second call without a new failure gives "unknown
  // error".
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace qvcore::sys
