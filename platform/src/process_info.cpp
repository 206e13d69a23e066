// Facts about another process from /proc, and ending it.
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "quorvane/os_error.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

fs::path proc_dir(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// A process that ends between open and read fails the read with ESRCH
// (a stream would throw); gone reads as empty.
std::string read_whole(const fs::path& file) { return read_file(file).value_or(std::string()); }

// The inodes of the process's sockets ("socket:[N]" descriptors).
std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(proc_dir(pid) / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_error;
    const std::string target = fs::read_symlink(it->path(), link_error).native();
    if (!link_error && target.starts_with("socket:[") && target.ends_with(']')) {
      out.insert(target.substr(8, target.size() - 9));
    }
  }
  return out;
}

// Whether a /proc/net/tcp{,6} table lists one of `inodes` listening on `port`.
bool table_has_listener(const std::string& table, std::uint16_t port, const std::set<std::string>& inodes) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    const auto colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
    unsigned long local_port = 0;
    const char* digits = local.data() + colon + 1;
    const auto [end, error] = std::from_chars(digits, local.data() + local.size(), local_port, 16);
    if (error == std::errc() && local_port == port && inodes.contains(inode)) return true;
  }
  return false;
}

bool task_ended(const fs::path& stat_file) {
  const std::string stat = read_whole(stat_file);
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

// Every thread has ended: the leader of a threaded process turns zombie while
// its other threads (and its open files) may still be going.
bool has_ended(pid_t pid) {
  std::error_code ec;
  for (fs::directory_iterator it(proc_dir(pid) / "task", ec), end; !ec && it != end; it.increment(ec)) {
    if (!task_ended(it->path() / "stat")) return false;
  }
  return true;
}

// Field `number` (1-based, as proc(5) counts) of /proc/<pid>/stat, from the
// state (field 3) on; none once the process has ended.
std::optional<std::uint64_t> stat_field(pid_t pid, int number) {
  const std::string stat = read_whole(proc_dir(pid) / "stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int n = 3; n < number && fields >> field; ++n) {
  }
  std::uint64_t value = 0;
  if (!(fields >> value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<fs::path> process_executable(pid_t pid) {
  std::error_code ec;
  fs::path target = fs::read_symlink(proc_dir(pid) / "exe", ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<std::uint64_t> process_start_ticks(pid_t pid) { return stat_field(pid, 22); }

std::optional<pid_t> process_parent_id(pid_t pid) {
  const auto parent = stat_field(pid, 4);
  if (!parent) return std::nullopt;
  return static_cast<pid_t>(*parent);
}

std::vector<std::string> process_command_line(pid_t pid) {
  const std::string raw = read_whole(proc_dir(pid) / "cmdline");
  std::vector<std::string> out;
  for (std::size_t start = 0; start < raw.size();) {
    const auto end = raw.find('\0', start);
    out.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool process_listens_on_tcp_port(pid_t pid, std::uint16_t port) {
  const std::set<std::string> inodes = socket_inodes(pid);
  if (inodes.empty()) return false;
  const fs::path net = proc_dir(pid) / "net";
  return table_has_listener(read_whole(net / "tcp"), port, inodes) ||
         table_has_listener(read_whole(net / "tcp6"), port, inodes);
}

Result<void> kill_process_and_wait(pid_t pid, std::int64_t timeout_ms) {
  if (::kill(pid, SIGKILL) != 0) {
    if (errno == ESRCH) return {};
    return fail(os_error("failed to kill process " + std::to_string(pid), errno));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!has_ended(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail("process " + std::to_string(pid) + " did not end within " + std::to_string(timeout_ms) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {};
}

}  // namespace qv::platform
