// A model server an earlier run left behind (it died without stopping it):
// recorded at start, ended at the next start when it is provably ours.
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/platform/files.h"
#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLeftoverEndMs = 5000;

Result<fs::path> record_path(std::string_view server_name) {
  QV_TRY_ASSIGN(fs::path data, app_data_dir());
  return data / "local-ai" / (std::string(server_name) + ".pid");
}

struct Recorded {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

std::optional<Recorded> read_record(const fs::path& file) {
  std::ifstream in(file);
  long long pid = 0;
  Recorded r;
  if (!(in >> pid >> r.start_ticks) || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
  r.pid = static_cast<pid_t>(pid);
  return r;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// The process runs `executable` itself, or an interpreter runs it as its
// script (the first argument after the interpreter's name).
bool runs(pid_t pid, const fs::path& executable) {
  if (const auto exe = platform::process_executable(pid); exe && same_file(*exe, executable)) return true;
  const std::vector<std::string> args = platform::process_command_line(pid);
  return args.size() >= 2 && same_file(args[1], executable);
}

}  // namespace

void record_runtime_process(std::string_view server_name, pid_t pid) {
  const auto ticks = platform::process_start_ticks(pid);
  if (!ticks) return;  // already ended: nothing to end later
  const std::string text = std::to_string(pid) + " " + std::to_string(*ticks) + "\n";
  const auto file = record_path(server_name);
  const Result<void> written = file ? platform::write_file_atomically(*file, text) : Result<void>(fail(file.error()));
  if (!written) write_log(log_level::warn, log_target::local_ai, "could not record " + std::string(server_name) + ": " + written.error());
}

void end_leftover_runtime(std::string_view server_name, const fs::path& executable, std::uint16_t port) {
  const auto file = record_path(server_name);
  if (!file) return;
  const auto recorded = read_record(*file);
  if (!recorded) return;
  const pid_t pid = recorded->pid;
  // A server this run started is no leftover (start-up may come after a start).
  if (platform::process_parent_id(pid) == platform::current_process_id()) return;
  if (platform::process_start_ticks(pid) != recorded->start_ticks || !runs(pid, executable) ||
      !platform::process_listens_on_tcp_port(pid, port)) {
    return;
  }
  const std::string name(server_name);
  write_log(log_level::warn, log_target::local_ai,
            "ending " + name + " pid=" + std::to_string(pid) + " left running by an earlier run on port " +
                std::to_string(port));
  if (auto ended = platform::kill_process_and_wait(pid, kLeftoverEndMs); !ended) {
    write_log(log_level::warn, log_target::local_ai, "could not end the earlier " + name + ": " + ended.error());
    return;
  }
  std::error_code ec;
  fs::remove(*file, ec);
}

void end_leftover_local_ai_runtimes() {
  if (const auto whisper = resolve_whisper_server_path()) end_leftover_runtime("whisper-server", *whisper, kWhisperPort);
  if (const auto llama = resolve_llama_server_path()) end_leftover_runtime("llama-server", *llama, kLlamaPort);
}

}  // namespace qv::app
