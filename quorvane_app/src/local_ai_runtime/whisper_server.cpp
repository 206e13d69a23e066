// whisper-server: start for a verified model, GPU first, CPU fallback, reuse.
#include <system_error>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool still_running(ChildSlot& slot) {
  if (!slot) return false;
  auto status = slot->wait_for_ms(0);
  return status && !*status;
}

Result<fs::path> existing_whisper_server() {
  QV_TRY_ASSIGN(fs::path executable, resolve_whisper_server_path());
  if (!is_file(executable)) return fail("Bundled whisper-server not found: " + utf8_lossy(executable.native()));
  return executable;
}

Result<void> start_whisper_server(const fs::path& executable, const fs::path& model, bool cpu_only, ChildSlot& slot,
                                  std::uint64_t ready_sec) {
  end_leftover_runtime("whisper-server", executable, kWhisperPort);
  QV_TRY(require_port_free(kWhisperPort, "whisper-server"));
  QV_TRY_ASSIGN(auto child, spawn_runtime_process(executable, whisper_server_arguments(model, cpu_only),
                                                  kWhisperLogName));
  record_runtime_process("whisper-server", child.pid());
  slot.emplace(std::move(child));
  QV_TRY(wait_runtime_ready(slot, kWhisperApiBase, ready_sec, "whisper-server"));
  write_log(log_level::info, log_target::local_ai, std::string("Whisper ready backend=") + (cpu_only ? "cpu" : "vulkan-preferred"));
  return {};
}

}  // namespace

std::vector<std::string> whisper_server_arguments(const fs::path& model, bool cpu_only) {
  std::vector<std::string> args = {"--host",           "127.0.0.1", "--port",  std::to_string(kWhisperPort),
                                    "--request-path",   "/v1",       "--inference-path", "/audio/transcriptions",
                                    "--model",          utf8_lossy(model.native()), "--language", "auto"};
  if (cpu_only) args.emplace_back("--no-gpu");
  return args;
}

Result<std::string> ensure_whisper_runtime(LocalAiRuntime& runtime, std::string_view model_id) {
  QV_TRY_ASSIGN(std::string model_text, require_verified_whisper_model(model_id));
  const fs::path model(model_text);
  const std::string api_base(kWhisperApiBase);
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  if (still_running(s.whisper_child) && probe_runtime_health(api_base) && s.whisper_model_path &&
      *s.whisper_model_path == model) {
    return api_base;
  }
  kill_runtime_process(s.whisper_child);
  s.whisper_backend.reset();

  QV_TRY_ASSIGN(fs::path executable, existing_whisper_server());
  const bool cpu_only = !is_file(executable.parent_path() / kVulkanLibraryName);
  const std::uint64_t ready_sec = runtime.limits().whisper_ready_sec;
  auto first = start_whisper_server(executable, model, cpu_only, s.whisper_child, ready_sec);
  if (first) {
    s.whisper_backend = cpu_only ? WhisperBackend::cpu : WhisperBackend::vulkan;
    s.whisper_model_path = model;
    return api_base;
  }
  if (cpu_only) return fail(first.error());
  write_log(log_level::warning, log_target::local_ai, "whisper Vulkan startup failed; retrying on CPU: " + first.error());
  auto second = start_whisper_server(executable, model, true, s.whisper_child, ready_sec);
  if (!second) {
    return fail("Whisper failed to start with Vulkan (" + first.error() + ") and CPU (" + second.error() + ")");
  }
  s.whisper_backend = WhisperBackend::cpu;
  s.whisper_model_path = model;
  return api_base;
}

Result<std::string> restart_whisper_on_cpu(LocalAiRuntime& runtime, std::string_view model_id) {
  QV_TRY_ASSIGN(std::string model_text, require_verified_whisper_model(model_id));
  QV_TRY_ASSIGN(fs::path executable, existing_whisper_server());
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  kill_runtime_process(s.whisper_child);
  s.whisper_backend.reset();
  write_log(log_level::warning, log_target::local_ai, "restarting Whisper with CPU fallback");
  QV_TRY(start_whisper_server(executable, model_text, true, s.whisper_child, runtime.limits().whisper_ready_sec));
  s.whisper_model_path = fs::path(model_text);
  s.whisper_backend = WhisperBackend::cpu;
  return std::string(kWhisperApiBase);
}

bool whisper_uses_vulkan(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  return guard && (*guard)->whisper_backend == WhisperBackend::vulkan;
}

}  // namespace qv::app
