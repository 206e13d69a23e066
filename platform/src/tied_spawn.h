// Starting a child that cannot outlive this process (internal to the spawn
// layer).
//
// The child gets the kernel's parent-death signal (SIGKILL) and runs in a
// process group led by a small guard process. The guard shares this
// process's memory (no copy), holds nothing open but the read end of a pipe
// whose write end only this process keeps, and kills its whole group when
// that pipe closes: when this process ends, however it ends, the child and
// every grandchild left in its group end too. The parent-death signal is
// bound to the thread that created the child, so all of them are created on
// one thread that lives as long as the process.
//
// Sharing memory makes the guard cheap (no copy, no copy-on-write faults for
// this process), but the kernel's out-of-memory killer ends every process of
// that memory together: after such a kill the child still gets its
// parent-death signal, while its own children are left to notice their
// closed pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::platform::detail {

struct TiedSpawnRequest {
  // argv[0] is a path, or a name looked up in this process's PATH.
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=value
  const char* working_dir = nullptr;
  int stdout_fd = -1;  // become the child's 1 and 2; its 0 is /dev/null
  int stderr_fd = -1;
};

struct TiedChild {
  pid_t pid = -1;
  pid_t group = -1;  // the guard's pid, also the group's id
  void* guard_stack = nullptr;
};

// 0 and the child, or the errno of the failed step (program lookup, working
// folder, exec...). Nothing is left running on failure.
[[nodiscard]] int spawn_tied(const TiedSpawnRequest& request, TiedChild& out);

// The null-terminated pointer array execve takes; valid while `texts` lives.
[[nodiscard]] std::vector<char*> c_pointers(std::vector<std::string>& texts);

// Kills the guard's group (the guard, and whatever the child left in it),
// reaps the guard and frees its stack. Call once, after the child was reaped
// or killed.
void end_tied_group(TiedChild& child);

}  // namespace qv::platform::detail
