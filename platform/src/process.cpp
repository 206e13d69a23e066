// posix_spawn-based child processes with concurrently drained pipes.
#include "quorvane/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <thread>

#include "quorvane/os_error.h"
#include "quorvane/platform/crash.h"
#include "tied_spawn.h"

extern char** environ;

namespace qv::platform {

ExitStatus exit_status_from_wait(int wait_status) {
  ExitStatus s;
  if (WIFEXITED(wait_status)) s.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) s.signal = WTERMSIG(wait_status);
  return s;
}

std::string ExitStatus::text() const {
  if (signal) return "signal: " + std::to_string(*signal);
  return "exit code: " + std::to_string(code.value_or(-1));
}

struct ChildProcess::State {
  pid_t pid = -1;
  pid_t group = -1;        // the process group the kill reaches
  detail::TiedChild tied;  // the guard of a child tied to this process

  std::mutex status_mutex;  // reaped, status
  bool reaped = false;
  ExitStatus status;

  std::mutex reader_mutex;  // joining the reader
  std::thread reader;

  std::mutex output_mutex;  // collected texts
  std::string stdout_text;
  std::string stderr_text;
};

namespace {

struct Stream {
  int fd = -1;
  LineCallback on_line;
  std::string pending;   // partial line (callback mode)
  std::string* collect;  // collected text (no callback)
};

void deliver(Stream& s, const char* data, std::size_t size, std::mutex& output_mutex) {
  if (!s.on_line) {
    std::lock_guard lock(output_mutex);
    s.collect->append(data, size);
    return;
  }
  s.pending.append(data, size);
  std::size_t start = 0;
  for (std::size_t nl; (nl = s.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
    try {
      s.on_line(std::string_view(s.pending).substr(start, nl - start));
    } catch (...) {  // a callback that throws loses its line, never the drain
    }
  }
  s.pending.erase(0, start);
}

void finish_stream(Stream& s) {
  if (s.on_line && !s.pending.empty()) {
    try {
      s.on_line(s.pending);
    } catch (...) {
    }
  }
  ::close(s.fd);
  s.fd = -1;
}

// Reads both pipes until both reach end of file.
void drain(Stream out, Stream err, std::mutex& output_mutex) {
  install_thread_signal_stack();
  Stream* streams[2] = {&out, &err};
  char buffer[65536];
  while (out.fd >= 0 || err.fd >= 0) {
    pollfd fds[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        deliver(*streams[i], buffer, static_cast<std::size_t>(n), output_mutex);
      } else if (n == 0 || errno != EINTR) {
        finish_stream(*streams[i]);
      }
    }
  }
  if (out.fd >= 0) ::close(out.fd);
  if (err.fd >= 0) ::close(err.fd);
}

std::vector<std::string> child_environment(const SpawnOptions& o) {
  const auto& extra = o.extra_env;
  std::vector<std::string> env;
  for (char** e = o.inherit_env ? environ : nullptr; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      replaced = replaced || (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=');
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

Result<void> make_pipe(Pipe& p, std::string_view program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("failed to start " + std::string(program) + ": " + last_os_error_text());
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

// posix_spawnp with stdin /dev/null, the pipes on 1 and 2, no other
// descriptor, default signal handling and an empty signal mask, in a new
// process group: a child that is not tied to this process (and what it
// starts, a browser say, may outlive it with whatever it inherited).
int spawn_untied(const SpawnOptions& o, const Pipe& out, const Pipe& err, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (o.working_dir) posix_spawn_file_actions_addchdir_np(&actions, o.working_dir->c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::vector<std::string> argv = o.argv;
  std::vector<std::string> env = child_environment(o);
  auto argv_ptrs = detail::c_pointers(argv);
  auto env_ptrs = detail::c_pointers(env);
  int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, argv_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

// Reaps the child if it has ended; call with status_mutex held.
void try_reap_locked(ChildProcess::State& s, int flags) {
  if (s.reaped) return;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(s.pid, &raw, flags);
  } while (r < 0 && errno == EINTR);
  if (r == s.pid) {
    s.status = exit_status_from_wait(raw);
    s.reaped = true;
  } else if (r < 0 && errno == ECHILD) {
    s.reaped = true;  // reaped elsewhere; status unknown
    s.status.code = -1;
  }
  // What the child left in its group ends with it.
  if (s.reaped) detail::end_tied_group(s.tied);
}

int spawn_child(const SpawnOptions& o, const Pipe& out, const Pipe& err, ChildProcess::State& state) {
  if (!o.ends_with_parent) {
    const int rc = spawn_untied(o, out, err, state.pid);
    state.group = state.pid;
    return rc;
  }
  detail::TiedSpawnRequest request{.argv = o.argv,
                                   .env = child_environment(o),
                                   .working_dir = o.working_dir ? o.working_dir->c_str() : nullptr,
                                   .stdout_fd = out.write,
                                   .stderr_fd = err.write};
  const int rc = detail::spawn_tied(request, state.tied);
  state.pid = state.tied.pid;
  state.group = state.tied.group;
  return rc;
}

// Sleeps until the child ends (without reaping it) or `timeout` passes,
// whichever comes first; it may wake earlier. The child's pid file descriptor
// wakes the wait at its exit, where a sleeping poll would add its step.
void wait_for_exit(ChildProcess::State& s, std::chrono::steady_clock::duration timeout) {
  int fd = -1;
  {
    // Under the lock the child is not reaped yet, so the pid is still ours.
    std::lock_guard lock(s.status_mutex);
    if (s.reaped) return;
    // (glibc 2.36 declares pidfd_open without C linkage: the system call.)
    fd = static_cast<int>(::syscall(SYS_pidfd_open, s.pid, 0));
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(timeout, timeout.zero())).count();
  if (fd < 0) {
    // A kernel without pid descriptors: look again in a little while.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(ms, 5)));
    return;
  }
  pollfd exit_event{.fd = fd, .events = POLLIN, .revents = 0};
  (void)::poll(&exit_event, 1, static_cast<int>(std::min<std::int64_t>(ms, INT_MAX)));  // EINTR: the caller looks again
  ::close(fd);
}

void join_reader(ChildProcess::State& s) {
  std::lock_guard lock(s.reader_mutex);
  if (s.reader.joinable()) s.reader.join();
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_) return;
  (void)kill();
  join_reader(*state_);
}

Result<ChildProcess> ChildProcess::spawn(SpawnOptions options) {
  if (options.argv.empty() || options.argv[0].empty()) return fail("empty command line");
  const std::string& program = options.argv[0];
  Pipe out, err;
  QV_TRY(make_pipe(out, program));
  QV_TRY(make_pipe(err, program));
  auto state = std::make_unique<State>();
  int rc = spawn_child(options, out, err, *state);
  if (rc != 0) return fail("failed to start " + program + ": " + os_error_text(rc));
  ::close(out.write);
  ::close(err.write);
  out.write = err.write = -1;
  Stream out_stream{out.read, std::move(options.on_stdout_line), {}, &state->stdout_text};
  Stream err_stream{err.read, std::move(options.on_stderr_line), {}, &state->stderr_text};
  try {
    state->reader = std::thread(drain, std::move(out_stream), std::move(err_stream), std::ref(state->output_mutex));
  } catch (const std::system_error& e) {
    ChildProcess doomed(std::move(state));  // kills and reaps
    return fail("failed to start " + program + ": " + e.what());
  }
  out.read = err.read = -1;  // owned by the reader now
  return ChildProcess(std::move(state));
}

pid_t ChildProcess::pid() const { return state_->pid; }

Result<ExitStatus> ChildProcess::wait() {
  // Block without reaping, so kill() from another thread is never held up.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(state_->status_mutex);
    try_reap_locked(*state_, 0);
  }
  join_reader(*state_);
  std::lock_guard lock(state_->status_mutex);
  return state_->status;
}

Result<std::optional<ExitStatus>> ChildProcess::wait_for_ms(std::int64_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool ended;
    {
      std::lock_guard lock(state_->status_mutex);
      try_reap_locked(*state_, WNOHANG);
      ended = state_->reaped;
    }
    if (ended) {
      QV_TRY_ASSIGN(ExitStatus status, wait());
      return std::optional<ExitStatus>(status);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<ExitStatus>();
    wait_for_exit(*state_, deadline - now);
  }
}

Result<void> ChildProcess::kill() {
  std::lock_guard lock(state_->status_mutex);
  if (state_->reaped) return {};
  // The group takes the child's own children with it; the pid itself covers a
  // child that left its group.
  ::kill(-state_->group, SIGKILL);
  if (::kill(state_->pid, SIGKILL) != 0 && errno != ESRCH) return fail(os_error("failed to kill process", errno));
  try_reap_locked(*state_, 0);
  return {};
}

Result<void> ChildProcess::terminate(std::int64_t grace_ms) {
  {
    std::lock_guard lock(state_->status_mutex);
    if (state_->reaped) return {};
    if (::kill(state_->pid, SIGTERM) != 0 && errno != ESRCH) return fail(os_error("failed to stop process", errno));
  }
  // Watched without reaping: a wait() on another thread reaps it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  for (;;) {
    siginfo_t info{};
    const int seen = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if ((seen == 0 && info.si_pid != 0) || (seen < 0 && errno == ECHILD)) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    wait_for_exit(*state_, deadline - now);
  }
  return kill();
}

std::string ChildProcess::take_stdout() {
  std::lock_guard lock(state_->output_mutex);
  return std::exchange(state_->stdout_text, {});
}

std::string ChildProcess::take_stderr() {
  std::lock_guard lock(state_->output_mutex);
  return std::exchange(state_->stderr_text, {});
}

pid_t current_process_id() { return ::getpid(); }

void set_environment_variable(const char* name, const char* value) { ::setenv(name, value, 1); }

Result<ProcessOutput> run_process(SpawnOptions options) {
  QV_TRY_ASSIGN(ChildProcess child, ChildProcess::spawn(std::move(options)));
  QV_TRY_ASSIGN(ExitStatus status, child.wait());
  return ProcessOutput{status, child.take_stdout(), child.take_stderr()};
}

}  // namespace qv::platform
