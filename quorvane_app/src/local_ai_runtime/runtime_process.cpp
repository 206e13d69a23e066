// Child processes of the model servers, their log, readiness and stops.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/loopback_port.h"
#include "quorvane/text.h"
#include "task_store/app_folders.h"
#include "task_store/record_text.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Between two health probes of a starting server. A probe before the server
// listens is a refused connection, so probing often costs little and the
// server is used as soon as it answers.
constexpr auto kReadyPollInterval = 25ms;
constexpr std::int64_t kEndAfterFailureMs = 3000;

// Loopback servers are never reached through a proxy, whatever the
// environment says.
const std::shared_ptr<http::Client>& health_client() {
  static const std::shared_ptr<http::Client> client = [] {
    auto made = http::Client::create({.proxy = http::ProxyMode::none, .connect_timeout = 1s, .timeout = 1s});
    return made ? *made : nullptr;
  }();
  return client;
}

std::string executable_extension(const fs::path& program) {
  const std::string name = program.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot + 1);
  return is_valid_utf8(ext) ? ext : std::string();
}

// A line as the server wrote it, without its line end, as UTF-8.
platform::LineCallback forward_to_log(fs::path log_folder, std::string log_name, std::string stream) {
  return [log_folder = std::move(log_folder), log_name = std::move(log_name),
          stream = std::move(stream)](std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    append_runtime_log_line(log_folder, log_name, stream, utf8_lossy(line));
  };
}

// The runtime whose servers a request's retry may start again. A restart
// holds the life lock shared while it uses the runtime; a runtime being
// destroyed takes it exclusively to clear itself. The pointer's own mutex is
// never held while waiting for a runtime's lock.
std::shared_mutex g_owner_life;
std::mutex g_owner_mutex;
LocalAiRuntime* g_owner = nullptr;

}  // namespace

LocalAiRuntime::~LocalAiRuntime() {
  {
    const std::unique_lock life(g_owner_life);
    const std::lock_guard lock(g_owner_mutex);
    if (g_owner == this) g_owner = nullptr;
  }
  auto guard = state_.lock(kLocalAiPoisoned);
  if (!guard) return;
  kill_runtime_process((*guard)->whisper_child);
  kill_runtime_process((*guard)->gemma_child);
}

void LocalAiRuntime::stop_local_ai_runtimes() { ::qv::app::stop_local_ai_runtimes(*this); }

EnvironmentVariables runtime_environment(const EnvironmentVariables& env) {
  EnvironmentVariables out;
  // PATH for a server (or stand-in) started through an interpreter; HOME
  // where a library looks for per-user files.
  for (const char* name : {"PATH", "HOME"}) {
    if (const char* value = std::getenv(name)) out.emplace_back(name, value);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

Result<platform::ChildProcess> spawn_runtime_process(const fs::path& program, const std::vector<std::string>& args,
                                                     std::string_view log_name, const EnvironmentVariables& env,
                                                     platform::LineCallback on_stderr_line) {
  QV_TRY_ASSIGN(fs::path data, app_data_dir());
  const fs::path log_folder = data / "local-ai";
  QV_TRY(platform::create_dirs(log_folder));
  // The runtime folder as the working folder: ggml also loads back-end
  // libraries from the working folder, which must not be one a download or
  // another program can drop files into.
  platform::SpawnOptions options{.argv = {program.native()}, .working_dir = program.parent_path(),
                                 .extra_env = runtime_environment(env), .inherit_env = false};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.on_stdout_line = forward_to_log(log_folder, std::string(log_name), "stdout");
  options.on_stderr_line = forward_to_log(log_folder, std::string(log_name), "stderr");
  if (on_stderr_line) {
    options.on_stderr_line = [to_log = std::move(options.on_stderr_line),
                              also = std::move(on_stderr_line)](std::string_view line) {
      to_log(line);
      also(line);
    };
  }
  auto child = platform::ChildProcess::spawn(std::move(options));
  if (!child) {
    // The spawn layer says "failed to start <program>: <os text>"; the user
    // sees the OS text behind the system's own words.
    const std::string& text = child.error();
    const auto colon = text.find(": ");
    return fail("Failed to start local AI runtime: " + (colon == std::string::npos ? text : text.substr(colon + 2)));
  }
  write_log(log_level::info, log_target::local_ai,
            "started local AI runtime executable_ext=" + executable_extension(program) +
                " log_name=" + std::string(log_name));
  return std::move(*child);
}

void append_runtime_log_line(const fs::path& log_folder, std::string_view log_name, std::string_view stream,
                             std::string_view text) {
  std::string line = format_log_line(std::chrono::system_clock::now(), log_name, stream, text, {});
  if (!line.ends_with('\n')) line += '\n';
  const fs::path file = log_folder / ("local-ai-" + line.substr(0, 10) + ".log");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "ae"), std::fclose);
  if (!out) return;
  std::fwrite(line.data(), 1, line.size(), out.get());
}

void kill_runtime_process(ChildSlot& slot) {
  if (!slot) return;
  ChildSlot child = std::move(slot);
  slot.reset();
  (void)child->kill();
}

bool runtime_process_running(ChildSlot& slot) {
  if (!slot) return false;
  auto status = slot->wait_for_ms(0);
  return status && !*status;
}

std::optional<platform::ExitStatus> runtime_process_ended(ChildSlot& slot) {
  if (!slot) return std::nullopt;
  auto status = slot->wait_for_ms(0);
  if (!status) return std::nullopt;
  return *status;
}

std::optional<platform::ExitStatus> runtime_process_ended_after_failure(ChildSlot& slot, std::string_view base) {
  if (auto ended = runtime_process_ended(slot); ended || !slot) return ended;
  if (probe_runtime_health(base)) return std::nullopt;
  auto status = slot->wait_for_ms(kEndAfterFailureMs);
  if (!status) return std::nullopt;
  return *status;
}

bool url_on_server(std::string_view url, std::string_view base) {
  if (!url.starts_with(base)) return false;
  const std::string_view rest = url.substr(base.size());
  return rest.empty() || rest.front() == '/';
}

void set_local_server_owner(LocalAiRuntime* runtime) {
  const std::lock_guard lock(g_owner_mutex);
  g_owner = runtime;
}

void forget_gpu_failures(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  if (guard) (*guard)->gemma_cpu_only = false;
}

Result<std::optional<std::string>> restart_ended_local_server(std::string_view url, std::string_view failure) {
  const bool whisper = url_on_server(url, kWhisperServerBase);
  if (!whisper && !url_on_server(url, kLlamaServerBase)) return std::nullopt;
  const std::shared_lock life(g_owner_life);
  LocalAiRuntime* owner = nullptr;
  {
    const std::lock_guard lock(g_owner_mutex);
    owner = g_owner;
  }
  if (owner == nullptr) return std::nullopt;
  return whisper ? restart_ended_whisper(*owner, failure) : restart_ended_gemma(*owner, failure);
}

std::string server_could_not_restart_text(std::string_view what) {
  return std::string(what) +
         " stopped during the analysis and could not be started again. Choose Continue task to resume the analysis "
         "where it stopped.";
}

std::string server_stopped_again_text(std::string_view what) {
  return std::string(what) +
         " stopped during the analysis and stopped again after it was started again. Choose Continue task to resume "
         "the analysis where it stopped.";
}

bool probe_runtime_health(std::string_view base_url) {
  const auto& client = health_client();
  if (!client) return false;
  http::Request request{.url = std::string(base_url) + "/health"};
  if (auto key = local_server_key_for(request.url)) request.headers.push_back({"Authorization", "Bearer " + *key});
  auto answer = client->send(request);
  return answer && answer->ok();
}

Result<void> wait_runtime_ready(ChildSlot& slot, std::string_view base_url, std::uint64_t timeout_sec,
                                std::string_view server_name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
  const std::string name(server_name);
  // Waits up to `wait` for the child to end (its end wakes the wait at once).
  auto ended = [&](std::chrono::milliseconds wait) -> std::optional<std::string> {
    if (!slot) {
      std::this_thread::sleep_for(wait);
      return std::nullopt;
    }
    auto status = slot->wait_for_ms(wait.count());
    if (!status || !*status) return std::nullopt;
    slot.reset();
    return name + " exited during startup with status " + (*status)->text();
  };
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_runtime_process(slot);
      return fail(name + " did not become ready within " + std::to_string(timeout_sec) + " seconds");
    }
    if (auto text = ended(0ms)) return fail(*text);
    if (probe_runtime_health(base_url)) {
      // Only our own child may be the server that answered.
      if (auto text = ended(0ms)) return fail(*text);
      return {};
    }
    if (auto text = ended(kReadyPollInterval)) return fail(*text);
  }
}

Result<void> require_port_free(std::uint16_t port, std::string_view server_name) {
  QV_TRY_ASSIGN(bool free, platform::loopback_port_free(port));
  if (free) return {};
  return fail(std::string(server_name) + " cannot start: 127.0.0.1:" + std::to_string(port) +
              " is already in use by another program");
}

void stop_gemma_runtime(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  if (!guard) return;
  kill_runtime_process((*guard)->gemma_child);
  (*guard)->gemma_actual_context_tokens.reset();
  (*guard)->gemma_device.reset();
}

void stop_whisper_runtime(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  if (!guard) return;
  kill_runtime_process((*guard)->whisper_child);
  (*guard)->whisper_model_path.reset();
  (*guard)->whisper_backend.reset();
}

void stop_local_ai_runtimes(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  if (!guard) return;
  LocalAiRuntime::State& s = **guard;
  kill_runtime_process(s.whisper_child);
  kill_runtime_process(s.gemma_child);
  s.gemma_actual_context_tokens.reset();
  s.gemma_device.reset();
  s.whisper_model_path.reset();
  s.whisper_backend.reset();
}

}  // namespace qv::app
