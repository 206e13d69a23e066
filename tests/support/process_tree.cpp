/*
 * Answers questions about running processes from /proc: whether one has ended, its group, and its
 * children or deeper descendants. The list queries take one pass over /proc into a map and filter
 * that, so their result describes roughly one moment and may be out of date when it returns. A
 * polling helper lets a test wait for such a condition.
 */
#include "quorvane_test/process_tree.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "quorvane/platform/files.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

// A process that ends between open and read fails the read with ESRCH
// (a stream would throw); gone reads as empty.
std::string read_proc(pid_t pid, const char* name) {
  return qv::platform::read_file("/proc/" + std::to_string(pid) + "/" + name).value_or(std::string());
}

struct Stat {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  unsigned long long start = 0;  // clock ticks after boot
};

// The fields after the command name; state 0 once the process is gone.
Stat read_stat(pid_t pid) {
  const std::string stat = read_proc(pid, "stat");
  // The command name stands in brackets and may itself hold spaces or brackets. For "12 (a) b) S 1
  // 12" the last ")" is the one before the state.
  const auto paren = stat.rfind(')');
  Stat out;
  if (paren == std::string::npos) return out;
  std::istringstream fields(stat.substr(paren + 1));
  fields >> out.state >> out.parent >> out.group;
  // Session to itrealvalue stand between the group and the start time.
  std::string skipped;
  for (int i = 0; i < 15; ++i) fields >> skipped;
  fields >> out.start;
  return out;
}

// A zombie still has a /proc entry until its parent reaps it, but it counts as ended here.
bool alive(const Stat& s) { return s.state != 0 && s.state != 'Z' && s.state != 'X'; }

// Every live process with its stat.
std::map<pid_t, Stat> live_processes() {
  std::map<pid_t, Stat> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // atoi gives 0 for names that don't start with a number, such as "self", and those are
    // skipped.
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const Stat s = read_stat(pid);
    // A process that ended after the folder was listed has state 0 and is dropped here.
    if (alive(s)) out.emplace(pid, s);
  }
  return out;
}

}  // namespace

bool process_ended(pid_t pid) { return !alive(read_stat(pid)); }

ProcessId process_id(pid_t pid) {
  const Stat s = read_stat(pid);
  return {pid, alive(s) ? s.start : 0};
}

bool process_id_ended(const ProcessId& process) {
  const Stat s = read_stat(process.pid);
  return !alive(s) || s.start != process.start;
}

pid_t process_group_of(pid_t pid) {
  const Stat s = read_stat(pid);
  return alive(s) ? s.group : 0;
}

std::vector<pid_t> process_group_members(pid_t group) {
  std::vector<pid_t> out;
  for (const auto& [pid, s] : live_processes()) {
    if (s.group == group) out.push_back(pid);
  }
  return out;
}

std::vector<pid_t> process_children(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& [pid, s] : live_processes()) {
    if (s.parent == parent) out.push_back(pid);
  }
  return out;
}

// The root itself is not in the result. With 10 the parent of 11 and 12, and 11 the parent of 13,
// the result is 11, 12, 13. A child whose parent has ended belongs to another parent by then and
// is missed.
std::vector<pid_t> process_descendants(pid_t root) {
  const auto all = live_processes();
  std::vector<pid_t> out;
  std::vector<pid_t> frontier{root};
  while (!frontier.empty()) {
    const pid_t parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, s] : all) {
      if (s.parent == parent) {
        out.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return out;
}

std::vector<pid_t> process_descendants_named(pid_t root, std::string_view name) {
  std::vector<pid_t> out;
  for (const pid_t pid : process_descendants(root)) {
    // Linux cuts this name to 15 characters, so a longer name can't match.
    std::string comm = read_proc(pid, "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) out.push_back(pid);
  }
  return out;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qv::test
