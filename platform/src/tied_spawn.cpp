// Children tied to this process: clone without copying memory, the
// parent-death signal, and a guard process per child group.
//
// Both the child before its exec and the guard run in this process's memory
// on stacks of their own, so they make system calls directly (no C library
// state, no errno, no sanitizer bookkeeping) and touch nothing shared.
#include "tied_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "quorvane/platform/crash.h"

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

#define QV_RAW_CONTEXT __attribute__((no_sanitize("address", "undefined"), noinline))

namespace qv::platform::detail {
namespace {

constexpr std::size_t kGuardStackBytes = 32 * 1024;
constexpr std::size_t kChildStackBytes = 64 * 1024;
constexpr int kHighestSignal = 64;
constexpr long kKernelSigsetBytes = 8;

// A system call without the C library: the result, or -errno.
__attribute__((always_inline, no_sanitize("address", "undefined"))) inline long raw_syscall(
    long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
  return x0;
#else
#error "raw system calls are written for x86_64 and aarch64"
#endif
}

// The kernel's sigaction; all zero is SIG_DFL with no flags and no mask.
struct KernelSigaction {
  unsigned long handler = 0;
  unsigned long flags = 0;
  unsigned long restorer = 0;
  unsigned long mask = 0;
};

// Closes every descriptor except `keep`.
QV_RAW_CONTEXT void close_all_but(int keep) {
  long rc = 0;
  if (keep > 0) rc = raw_syscall(SYS_close_range, 0, keep - 1, 0);
  if (rc == 0) rc = raw_syscall(SYS_close_range, keep + 1, ~0U, 0);
  if (rc != -ENOSYS) return;
  for (int fd = 0; fd < 65536; ++fd) {
    if (fd != keep) raw_syscall(SYS_close, fd);
  }
}

// Closes every descriptor from `first` up.
QV_RAW_CONTEXT void close_from(int first) {
  if (raw_syscall(SYS_close_range, first, ~0U, 0) != -ENOSYS) return;
  for (int fd = first; fd < 65536; ++fd) raw_syscall(SYS_close, fd);
}

// The guard: leads the child's group, waits until the lifeline's last write
// end (ours) closes, then kills its group, itself included.
QV_RAW_CONTEXT int guard_main(void* lifeline_read) {
  const int keep = static_cast<int>(reinterpret_cast<std::intptr_t>(lifeline_read));
  raw_syscall(SYS_setpgid, 0, 0);
  static const char kName[] = "qv-child-guard";
  raw_syscall(SYS_prctl, PR_SET_NAME, reinterpret_cast<long>(kName));
  close_all_but(keep);
  pollfd watch{};
  watch.fd = keep;
  watch.events = POLLIN;
  for (;;) {
    watch.revents = 0;
    const long rc = raw_syscall(SYS_ppoll, reinterpret_cast<long>(&watch), 1, 0, 0, kKernelSigsetBytes);
    if (rc > 0 || (rc < 0 && rc != -EINTR)) break;
  }
  raw_syscall(SYS_kill, 0, SIGKILL);
  for (;;) raw_syscall(SYS_exit_group, 0);
}

struct ChildArgs {
  char* const* candidates;  // null-terminated
  char* const* argv;
  char* const* envp;
  const char* working_dir;
  int stdout_fd;
  int stderr_fd;
  long group;
  long parent;
  int error;  // set before the child gives up
};

QV_RAW_CONTEXT int child_fail(ChildArgs* a, long negative_errno) {
  a->error = static_cast<int>(-negative_errno);
  for (;;) raw_syscall(SYS_exit_group, 127);
}

// The child until its exec: default signal handling (the handlers are this
// process's), death with the parent, the guard's group, the three streams alone,
// the folder, an empty signal mask, then the program as execvp finds it.
QV_RAW_CONTEXT int child_main(void* arg) {
  auto* a = static_cast<ChildArgs*>(arg);
  const KernelSigaction default_action;
  for (long sig = 1; sig <= kHighestSignal; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      raw_syscall(SYS_rt_sigaction, sig, reinterpret_cast<long>(&default_action), 0, kKernelSigsetBytes);
    }
  }
  raw_syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above took effect.
  if (raw_syscall(SYS_getppid) != a->parent) child_fail(a, -ESRCH);
  long rc = raw_syscall(SYS_setpgid, 0, a->group);
  if (rc < 0) child_fail(a, rc);
  // Above 2 first, so placing 0, 1 and 2 never overwrites a source.
  const long out = raw_syscall(SYS_fcntl, a->stdout_fd, F_DUPFD_CLOEXEC, 3);
  if (out < 0) child_fail(a, out);
  const long err = raw_syscall(SYS_fcntl, a->stderr_fd, F_DUPFD_CLOEXEC, 3);
  if (err < 0) child_fail(a, err);
  static const char kDevNull[] = "/dev/null";
  const long null_fd = raw_syscall(SYS_openat, AT_FDCWD, reinterpret_cast<long>(kDevNull), O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) child_fail(a, null_fd);
  rc = null_fd == 0 ? raw_syscall(SYS_fcntl, 0, F_SETFD, 0) : raw_syscall(SYS_dup3, null_fd, 0, 0);
  if (rc < 0) child_fail(a, rc);
  if ((rc = raw_syscall(SYS_dup3, out, 1, 0)) < 0) child_fail(a, rc);
  if ((rc = raw_syscall(SYS_dup3, err, 2, 0)) < 0) child_fail(a, rc);
  // The program gets the three streams and nothing else this process holds,
  // also what a library opened without close-on-exec.
  close_from(3);
  if (a->working_dir != nullptr && (rc = raw_syscall(SYS_chdir, reinterpret_cast<long>(a->working_dir))) < 0) {
    child_fail(a, rc);
  }
  const unsigned long empty_mask = 0;
  raw_syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&empty_mask), 0, kKernelSigsetBytes);
  bool denied = false;
  for (char* const* path = a->candidates; *path != nullptr; ++path) {
    rc = raw_syscall(SYS_execve, reinterpret_cast<long>(*path), reinterpret_cast<long>(a->argv),
                     reinterpret_cast<long>(a->envp));
    if (rc == -EACCES) {
      denied = true;
    } else if (rc != -ENOENT && rc != -ENOTDIR && rc != -ESTALE && rc != -ENODEV && rc != -ETIMEDOUT) {
      child_fail(a, rc);
    }
  }
  return child_fail(a, denied ? -EACCES : rc);
}

// Where execvp would look for `program`: itself when it names a path, else
// each folder of PATH (an empty entry is the current folder).
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    const auto colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return out;
}

void* map_stack(std::size_t bytes) {
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void* stack_top(void* memory, std::size_t bytes) { return static_cast<char*>(memory) + bytes; }

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The thread every tied child is created on, and the lifeline pipe whose
// write end only this process holds. One per process: a forked copy of this
// process makes its own.
class Launcher {
 public:
  static Launcher& instance() {
    static std::mutex mutex;
    static Launcher* current = nullptr;
    std::lock_guard lock(mutex);
    if (current == nullptr || current->owner_ != ::getpid()) current = new Launcher();  // lives until exit
    return *current;
  }

  // Runs `job` on the launcher thread and answers its result.
  int run(const std::function<int()>& job) {
    Job entry{&job};
    std::unique_lock lock(mutex_);
    if (!started_) {
      try {
        std::thread(&Launcher::loop, this).detach();
      } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
      }
      started_ = true;
    }
    jobs_.push_back(&entry);
    wake_.notify_all();
    done_.wait(lock, [&] { return entry.done; });
    return entry.result;
  }

  int lifeline_read() const { return lifeline_[0]; }
  int lifeline_error() const { return lifeline_error_; }

 private:
  struct Job {
    const std::function<int()>* body;
    int result = 0;
    bool done = false;
  };

  Launcher() {
    if (::pipe2(lifeline_, O_CLOEXEC) != 0) lifeline_error_ = errno;
  }

  void loop() {
    install_thread_signal_stack();
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      const int result = (*job->body)();
      lock.lock();
      job->result = result;
      job->done = true;
      done_.notify_all();
    }
  }

  pid_t owner_ = ::getpid();
  int lifeline_[2] = {-1, -1};
  int lifeline_error_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

// On the launcher thread, signals blocked: the guard, then the child in its
// group. The child borrows this thread until it has exec'd or failed.
int clone_pair(ChildArgs& args, int lifeline_read, TiedChild& out) {
  void* guard_stack = map_stack(kGuardStackBytes);
  void* child_stack = map_stack(kChildStackBytes);
  int error = guard_stack == nullptr || child_stack == nullptr ? ENOMEM : 0;
  pid_t guard = -1;
  if (error == 0) {
    guard = ::clone(guard_main, stack_top(guard_stack, kGuardStackBytes), CLONE_VM | SIGCHLD,
                    reinterpret_cast<void*>(static_cast<std::intptr_t>(lifeline_read)));
    if (guard < 0) error = errno;
  }
  if (error == 0) {
    ::setpgid(guard, guard);  // also done by the guard; whichever runs first
    args.group = guard;
    const pid_t pid = ::clone(child_main, stack_top(child_stack, kChildStackBytes),
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    if (pid < 0) {
      error = errno;
    } else if (args.error != 0) {
      error = args.error;
      reap(pid);
    } else {
      out.pid = pid;
    }
  }
  if (child_stack != nullptr) ::munmap(child_stack, kChildStackBytes);
  if (error != 0) {
    if (guard > 0) {
      ::kill(guard, SIGKILL);
      reap(guard);
    }
    if (guard_stack != nullptr) ::munmap(guard_stack, kGuardStackBytes);
    return error;
  }
  out.group = guard;
  out.guard_stack = guard_stack;
  return 0;
}

}  // namespace

int spawn_tied(const TiedSpawnRequest& request, TiedChild& out) {
  std::vector<std::string> candidates = program_candidates(request.argv.at(0));
  std::vector<std::string> argv = request.argv;
  std::vector<std::string> env = request.env;
  auto candidate_ptrs = c_pointers(candidates);
  auto argv_ptrs = c_pointers(argv);
  auto env_ptrs = c_pointers(env);
  Launcher& launcher = Launcher::instance();
  if (launcher.lifeline_error() != 0) return launcher.lifeline_error();
  ChildArgs args{candidate_ptrs.data(), argv_ptrs.data(),  env_ptrs.data(), request.working_dir,
                 request.stdout_fd,     request.stderr_fd, -1,              ::getpid(),
                 0};
  const std::function<int()> job = [&] {
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int error = clone_pair(args, launcher.lifeline_read(), out);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
  };
  return launcher.run(job);
}

std::vector<char*> c_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

void end_tied_group(TiedChild& child) {
  if (child.group > 0) {
    ::kill(-child.group, SIGKILL);
    ::kill(child.group, SIGKILL);  // the guard itself, whatever became of its group
    reap(child.group);
    child.group = -1;
  }
  if (child.guard_stack != nullptr) {
    ::munmap(child.guard_stack, kGuardStackBytes);
    child.guard_stack = nullptr;
  }
}

}  // namespace qv::platform::detail
