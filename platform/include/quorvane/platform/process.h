// Child processes: spawn by argv (never a shell) with stdin /dev/null, both
// output pipes drained concurrently into strings or line callbacks, the child
// in a process group of its own; kill (SIGKILL to the group, then reap), wait
// with or without a time limit, and the exit-status text "exit code: N" /
// "signal: N". What a caller does with the output (log files, progress
// parsing) does not belong here.
//
// A child ends with this process, however this process ends (also SIGKILL or
// a crash): the kernel kills it when its parent dies, and a guard in its
// group kills the group, so its own children end too. Once the child has
// ended, whatever it left running in its group is killed as well. Only a
// program handed over to the desktop (the file opener) is left to live on.
//
// Thread rules: a ChildProcess may be waited on, polled and killed from
// different threads at once. Line callbacks run on the child's reader thread;
// they must not throw and must not call back into the same ChildProcess.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/result.h"

namespace qv::platform {

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it

  [[nodiscard]] bool success() const { return code == 0; }
  // "exit code: N" or "signal: N".
  [[nodiscard]] std::string text() const;
};

// How a process ended, from the status waitpid gave.
[[nodiscard]] ExitStatus exit_status_from_wait(int wait_status);

// One complete output line without its line feed (a final unterminated line
// is delivered at end of stream).
using LineCallback = std::function<void(std::string_view line)>;

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name searched in PATH
  std::optional<std::filesystem::path> working_dir;
  // Set in the child's environment on top of the parent's (same name: replaced).
  std::vector<std::pair<std::string, std::string>> extra_env;
  // False: the child's environment is extra_env alone, nothing of this
  // process's (a program that must not see the user's variables).
  bool inherit_env = true;
  // When set, the stream is handed over line by line instead of collected.
  LineCallback on_stdout_line;
  LineCallback on_stderr_line;
  // False only for a program that must outlive this process: no parent-death
  // signal and no guard (still a group of its own, still killed by kill()).
  bool ends_with_parent = true;
};

class ChildProcess {
 public:
  // Starts the child. Fails with "failed to start <argv[0]>: <os error>" (also
  // when the program can't be found or executed) or "empty command line".
  [[nodiscard]] static Result<ChildProcess> spawn(SpawnOptions options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // A child still running is killed and reaped.
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const;

  // Waits for the child to end and for both streams to reach end of file.
  [[nodiscard]] Result<ExitStatus> wait();
  // The status when the child ended within timeout_ms, none when it is still
  // running.
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_for_ms(std::int64_t timeout_ms);
  // SIGKILL to the child's process group, then reaps it. Killing a child that
  // already ended does nothing.
  [[nodiscard]] Result<void> kill();
  // SIGTERM to the child alone, so that it can end its own children and
  // remove its temporary files; then kill() once it has ended or `grace_ms`
  // has passed, whichever comes first. Ending a child that already ended
  // does nothing.
  [[nodiscard]] Result<void> terminate(std::int64_t grace_ms);

  // Collected output (streams without a line callback), complete after wait().
  [[nodiscard]] std::string take_stdout();
  [[nodiscard]] std::string take_stderr();

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The id of this process.
[[nodiscard]] pid_t current_process_id();

// Another process, by id (not necessarily our child). Each answer is a
// snapshot: the process may end or its id be reused right after.
// The file the process runs (/proc/<pid>/exe); none when it has ended or
// cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> process_executable(pid_t pid);
// When it started, in clock ticks after boot: with the id, it names one
// process for good (an id is reused, the pair is not). None once it has ended.
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(pid_t pid);
// Its parent's id; none once it has ended.
[[nodiscard]] std::optional<pid_t> process_parent_id(pid_t pid);
// Its command line; empty when it has ended or cannot be read.
[[nodiscard]] std::vector<std::string> process_command_line(pid_t pid);
// Whether it holds a TCP socket listening on `port` (IPv4 or IPv6).
[[nodiscard]] bool process_listens_on_tcp_port(pid_t pid, std::uint16_t port);
// SIGKILL, then waits up to timeout_ms until it has ended (a zombie counts as
// ended). Fails with "failed to kill process <pid>: <os error>" or "process
// <pid> did not end within <ms> ms".
[[nodiscard]] Result<void> kill_process_and_wait(pid_t pid, std::int64_t timeout_ms);

// Sets an environment variable of this process, inherited by children started
// later. setenv racing getenv on another thread is undefined in the C
// library: a variable that may change while threads run belongs to one owner
// that sets it under its own lock and hands copies to its readers.
void set_environment_variable(const char* name, const char* value);

struct ProcessOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

// Spawns, collects both streams and waits.
[[nodiscard]] Result<ProcessOutput> run_process(SpawnOptions options);

}  // namespace qv::platform
