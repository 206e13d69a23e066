// What runs below a process, read from /proc: for the tests that kill a
// program and check that nothing it started outlives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace qv::test {

// Gone, or a zombie nobody has reaped yet.
[[nodiscard]] bool process_ended(pid_t pid);
// One process for its whole life: its pid and start time, so a pid the kernel
// has handed to a newer process since is not taken for it.
struct ProcessId {
  pid_t pid = 0;
  unsigned long long start = 0;  // 0: it had ended when looked at
};
[[nodiscard]] ProcessId process_id(pid_t pid);
// Whether that process has ended (its pid gone, a zombie, or another's now).
[[nodiscard]] bool process_id_ended(const ProcessId& process);
// The process group of a live process; 0 once it has ended.
[[nodiscard]] pid_t process_group_of(pid_t pid);
// The live processes of a group.
[[nodiscard]] std::vector<pid_t> process_group_members(pid_t group);
// The live children of `parent`.
[[nodiscard]] std::vector<pid_t> process_children(pid_t parent);
// The live processes below `root`: its children, their children and so on.
[[nodiscard]] std::vector<pid_t> process_descendants(pid_t root);
// The live processes below `root` whose command name (/proc/<pid>/comm) is
// `name`.
[[nodiscard]] std::vector<pid_t> process_descendants_named(pid_t root, std::string_view name);
// Polls every 10 ms until `condition` holds (true) or `limit` passes (false).
[[nodiscard]] bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition);

}  // namespace qv::test
