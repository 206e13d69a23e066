// Counts the files renamed onto one name in a folder (each atomic rewrite of
// a file ends in such a rename), for tests and benchmarks that check how
// often something is written.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace qv::test {

class RenameCounter {
 public:
  RenameCounter(const std::filesystem::path& dir, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    // The renames away from each write's own temporary name sit between two
    // of these, so the kernel never merges them into one.
    ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~RenameCounter() { ::close(fd_); }
  RenameCounter(const RenameCounter&) = delete;
  RenameCounter& operator=(const RenameCounter&) = delete;

  // The renames onto the name since the last call.
  int take() {
    int count = 0;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len != 0 && std::string_view(event->name) == name_) ++count;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace qv::test
