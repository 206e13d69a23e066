// A child program for the process tests: each mode exercises one promise of
// the spawn layer from the child's side.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(90);
    done += static_cast<std::size_t>(n);
  }
}

// Prints every descriptor above 2 that is a pipe: a leak from the parent.
int leaked_pipes() {
  DIR* dir = ::opendir("/proc/self/fd");
  int self = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2 || fd == self) continue;
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0) {
      std::printf("%d %s\n", fd, target);
    }
  }
  ::closedir(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return std::atoi(argv[2]);
  if (mode == "signal") ::raise(std::atoi(argv[2]));
  if (mode == "both-streams") {  // 1 MiB on each stream, stderr first
    std::string chunk(1 << 20, 'e');
    write_all(2, chunk);
    write_all(1, std::string(1 << 20, 'o'));
    return 0;
  }
  if (mode == "lines") {
    write_all(1, "a\nb\r\n\nc");
    write_all(2, "only\n");
    return 0;
  }
  if (mode == "stdin") {
    char buf[16];
    ssize_t n = ::read(0, buf, sizeof buf);
    std::printf("read=%zd\n", n);
    return 0;
  }
  if (mode == "env-cwd") {
    const char* v = std::getenv(argv[2]);
    char cwd[4096];
    std::printf("%s|%s\n", v != nullptr ? v : "<unset>", ::getcwd(cwd, sizeof cwd));
    return 0;
  }
  if (mode == "environ") {  // the whole environment, one entry a line
    for (char** e = environ; *e != nullptr; ++e) std::printf("%s\n", *e);
    return 0;
  }
  if (mode == "fds") return leaked_pipes();
  if (mode == "sleep-with-grandchild") {  // the grandchild keeps the pipes open
    if (::fork() == 0) ::pause();
    ::pause();
  }
  if (mode == "report-grandchild") {  // prints "<own pid> <grandchild pid>", then waits
    pid_t grandchild = ::fork();
    if (grandchild == 0) ::pause();
    std::printf("%d %d\n", static_cast<int>(::getpid()), static_cast<int>(grandchild));
    std::fflush(stdout);
    ::pause();
  }
  if (mode == "exit-leaving-grandchild") {  // the grandchild holds no pipe
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      for (int fd = 0; fd < 3; ++fd) ::close(fd);
      ::pause();
    }
    std::printf("%d\n", static_cast<int>(grandchild));
    return 0;
  }
  if (mode == "hold-lock") {  // locks argv[2], says so, waits for stdin-less death
    int fd = ::open(argv[2], O_RDWR | O_CREAT, 0644);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return 3;
    std::printf("locked\n");
    std::fflush(stdout);
    ::pause();
  }
  return 99;
}
