// whisper-server: start for a verified model, GPU first, CPU fallback, reuse;
// the backend as the server reports it.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server writes its backend lines before it listens; only the reader
// thread can be behind once it answers.
constexpr auto kReportWait = 5s;
constexpr std::string_view kName = "The local speech recognition (whisper-server)";

// The error_code overload does not throw, so a path that cannot be examined counts as no file.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Result<fs::path> existing_whisper_server() {
  QV_TRY_ASSIGN(fs::path executable, resolve_whisper_server_path());
  if (!is_file(executable)) return fail("Bundled whisper-server not found: " + utf8_lossy(executable.native()));
  return executable;
}

// Shared by the thread that starts the server and the reader callback. Both touch report and
// settled only under the mutex, and settled never goes back to false. It lives in a shared_ptr
// because the callback may still receive lines after start_whisper_server has returned.
struct ReportBox {
  std::mutex mutex;
  std::condition_variable changed;
  WhisperStartReport report;
  bool settled = false;  // the backend is chosen (its lines are all read)
};

// The backend of a started server: Vulkan when it took a device and started
// it, else the CPU (also when it fell there by itself).
WhisperBackend backend_of(const WhisperStartReport& report, bool cpu_only) {
  return !cpu_only && report.on_gpu() ? WhisperBackend::vulkan : WhisperBackend::cpu;
}

// A forced CPU start is tested first, so it logs no warning. A server that found no device logs
// the warning and then "Whisper ready backend=cpu vulkan_attempt=no-device".
void log_ready(const WhisperStartReport& report, bool cpu_only) {
  std::string line = "Whisper ready backend=";
  if (cpu_only) {
    line += "cpu";
  } else if (report.on_gpu()) {
    line += "vulkan device=" + *report.gpu_device;
  } else {
    // The Vulkan attempt runs, but on the CPU: told apart from a start that failed.
    const std::string why = report.gpu_failed ? "the Vulkan device " + report.gpu_device.value_or("") +
                                                    " failed to initialize"
                            : report.no_gpu   ? "the server found no Vulkan device"
                                              : "the server did not report its backend";
    write_log(log_level::warning, log_target::local_ai, "whisper Vulkan attempt runs on the CPU: " + why);
    line += "cpu vulkan_attempt=" + std::string(report.gpu_failed ? "device-failed" : report.no_gpu ? "no-device" : "unreported");
  }
  write_log(log_level::info, log_target::local_ai, line);
}

Result<WhisperStartReport> start_whisper_server(const fs::path& executable, const fs::path& model, bool cpu_only,
                                                ChildSlot& slot, std::uint64_t ready_sec) {
  // Comes before the port check: a leftover server still holding the port would make that check
  // fail.
  end_leftover_runtime("whisper-server", executable, kWhisperPort);
  QV_TRY(require_port_free(kWhisperPort, "whisper-server"));
  auto box = std::make_shared<ReportBox>();
  // The callback owns a copy of the box pointer, not a reference to a local, so late output still
  // has somewhere to go.
  auto read = [box](std::string_view line) {
    const std::lock_guard lock(box->mutex);
    box->report.read_line(line);
    // whisper_init_state logs only after the backend is set up.
    box->settled = box->settled || box->report.no_gpu || box->report.gpu_failed ||
                   line.starts_with("whisper_init_state:");
    box->changed.notify_all();
  };
  QV_TRY_ASSIGN(auto child, spawn_runtime_process(executable, whisper_server_arguments(model, cpu_only),
                                                  kWhisperLogName, {}, std::move(read)));
  // The pid has to be taken here, because the next line moves the child into the slot and leaves
  // this variable unusable.
  record_runtime_process("whisper-server", child.pid());
  slot.emplace(std::move(child));
  QV_TRY(wait_runtime_ready(slot, kWhisperApiBase, ready_sec, "whisper-server"));
  std::unique_lock lock(box->mutex);
  // The wait releases the lock, so the reader can go on filling the report. If the lines were
  // already read it returns at once. Its result is not checked: after five seconds the start still
  // succeeds, with whatever has been reported by then.
  box->changed.wait_for(lock, kReportWait, [&] { return box->settled; });
  // Copied under the lock, so that logging and the caller work on a fixed report while the reader
  // may go on changing the shared one.
  const WhisperStartReport report = box->report;
  lock.unlock();
  log_ready(report, cpu_only);
  return report;
}

// Starts the server for `model` into the state: Vulkan first when the library
// ships and `cpu_only` is false, then the CPU. Fails with what the server did,
// for the log.
Result<void> start_whisper_process(LocalAiRuntime& runtime, LocalAiRuntime::State& s, const fs::path& executable,
                           const fs::path& model, bool cpu_only) {
  // The old server and its backend go first. If both attempts fail, no backend is recorded and
  // whisper_uses_vulkan answers false.
  kill_runtime_process(s.whisper_child);
  s.whisper_backend.reset();
  // Without the Vulkan library beside the executable the first attempt is already the CPU one, so
  // the retry below is skipped.
  cpu_only = cpu_only || !is_file(executable.parent_path() / kVulkanLibraryName);
  const std::uint64_t ready_sec = runtime.limits().whisper_ready_sec;
  auto first = start_whisper_server(executable, model, cpu_only, s.whisper_child, ready_sec);
  // Only a start that returned an error is retried. A server that came up but fell back to the CPU
  // by itself counts as started and stays.
  if (!first && !cpu_only) {
    write_log(log_level::warning, log_target::local_ai, "whisper Vulkan startup failed; retrying on CPU: " + first.error());
    auto second = start_whisper_server(executable, model, true, s.whisper_child, ready_sec);
    if (!second) {
      return fail("Whisper failed to start with Vulkan (" + first.error() + ") and CPU (" + second.error() + ")");
    }
    // Set before backend_of runs below, so the retried server is recorded as a CPU one whatever
    // its report says.
    cpu_only = true;
    first = std::move(second);
  }
  if (!first) return fail(first.error());
  // Backend and model are recorded only after a successful start; the reuse check and
  // restart_ended_whisper depend on both.
  s.whisper_backend = backend_of(*first, cpu_only);
  s.whisper_model_path = model;
  set_local_server_owner(&runtime);
  return {};
}

// start_whisper_process, failing with the user's text; what the server did
// goes to the session log.
Result<void> start_whisper(LocalAiRuntime& runtime, LocalAiRuntime::State& s, const fs::path& executable,
                           const fs::path& model, bool cpu_only) {
  auto started = start_whisper_process(runtime, s, executable, model, cpu_only);
  if (started) return {};
  write_log(log_level::error, log_target::local_ai, "Whisper start failed", started.error());
  return fail(std::string(kName) + " could not start. Choose Continue task to try again; if it fails again, " +
              std::string(kWhisperLogName) + " in Quorvane's local-ai folder says why.");
}

}  // namespace

// Called once per output line. The prefix may stand anywhere in the line, and each call only adds
// to the report: no flag is cleared, and lines without a known text change nothing.
void WhisperStartReport::read_line(std::string_view line) {
  constexpr std::string_view kPrefix = "whisper_backend_init_gpu: ";
  const auto at = line.find(kPrefix);
  if (line.find("whisper server listening at ") != std::string_view::npos) listening = true;
  if (at == std::string_view::npos) return;
  std::string_view rest = line.substr(at + kPrefix.size());
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) rest.remove_suffix(1);
  constexpr std::string_view kUsing = "using ";
  constexpr std::string_view kBackend = " backend";
  if (rest.starts_with("no GPU found")) {
    no_gpu = true;
  } else if (rest.starts_with("failed to initialize ")) {
    gpu_failed = true;
  } else if (rest.starts_with(kUsing) && rest.ends_with(kBackend) && rest.size() > kUsing.size() + kBackend.size()) {
    // "using Vulkan0 backend" has 21 characters; less 6 and 8, the 7 of "Vulkan0" remain. The size
    // test above matters for "using backend": its 13 characters match both ends through one shared
    // space, and 13 - 14 would wrap around.
    gpu_device = std::string(rest.substr(kUsing.size(), rest.size() - kUsing.size() - kBackend.size()));
  }
}

// The server listens on the loopback address only. The request path and the inference path join to
// /v1/audio/transcriptions.
std::vector<std::string> whisper_server_arguments(const fs::path& model, bool cpu_only) {
  std::vector<std::string> args = {"--host",           "127.0.0.1", "--port",  std::to_string(kWhisperPort),
                                    "--request-path",   "/v1",       "--inference-path", "/audio/transcriptions",
                                    "--model",          utf8_lossy(model.native()), "--language", "auto"};
  if (cpu_only) args.emplace_back("--no-gpu");
  return args;
}

// The model is verified before the lock is taken. The lock is then held through the whole start,
// so a second caller waits and can reuse the server the first one started.
Result<std::string> ensure_whisper_runtime(LocalAiRuntime& runtime, std::string_view model_id) {
  QV_TRY_ASSIGN(std::string model_text, require_verified_whisper_model(model_id));
  const fs::path model(model_text);
  const std::string api_base(kWhisperApiBase);
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  // Reuse needs a live process, a healthy answer and the same model. The backend is not compared,
  // so a server that ended up on the CPU is kept and not moved back to the GPU.
  if (runtime_process_running(s.whisper_child) && probe_runtime_health(api_base) && s.whisper_model_path &&
      *s.whisper_model_path == model) {
    return api_base;
  }
  // start_whisper_process would do this too, but here it also covers a missing executable: the
  // unusable server is gone even when the lookup below fails.
  kill_runtime_process(s.whisper_child);
  s.whisper_backend.reset();
  QV_TRY_ASSIGN(fs::path executable, existing_whisper_server());
  QV_TRY(start_whisper(runtime, s, executable, model, false));
  return api_base;
}

// Has no reuse check: a healthy server is replaced as well. Model and executable are checked
// first, so a failure there leaves the running server alone.
Result<std::string> restart_whisper_on_cpu(LocalAiRuntime& runtime, std::string_view model_id) {
  QV_TRY_ASSIGN(std::string model_text, require_verified_whisper_model(model_id));
  QV_TRY_ASSIGN(fs::path executable, existing_whisper_server());
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  write_log(log_level::warning, log_target::local_ai, "restarting Whisper with CPU fallback");
  QV_TRY(start_whisper(runtime, *guard, executable, model_text, true));
  return std::string(kWhisperApiBase);
}

// A failed lock, no recorded backend and a CPU server all answer false.
bool whisper_uses_vulkan(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  return guard && (*guard)->whisper_backend == WhisperBackend::vulkan;
}

// Returns nothing when the server has not ended or no model was recorded, so the caller's own
// failure stands. Otherwise it returns a text after a successful restart, or an error when the
// restart failed.
Result<std::optional<std::string>> restart_ended_whisper(LocalAiRuntime& runtime, std::string_view failure) {
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  const auto ended = runtime_process_ended_after_failure(s.whisper_child, kWhisperApiBase);
  if (!ended || !s.whisper_model_path) return std::nullopt;
  // A server that died on the GPU is started on the CPU, as after a failed
  // transcription there.
  const bool on_gpu = s.whisper_backend == WhisperBackend::vulkan;
  // on_gpu had to be read before this point's restart, because start_whisper_process clears the
  // recorded backend.
  write_log(log_level::warning, log_target::local_ai,
            "whisper-server ended during a request with status " + ended->text() + "; starting it again" +
                (on_gpu ? " on the CPU" : "") + "; the request failed: " + std::string(failure));
  const fs::path model = *s.whisper_model_path;
  auto executable = existing_whisper_server();
  // A missing executable is folded into the same result as a failed start, so both reach the one
  // log line and user text below.
  auto started = executable ? start_whisper_process(runtime, s, *executable, model, on_gpu)
                            : Result<void>(fail(executable.error()));
  if (!started) {
    write_log(log_level::error, log_target::local_ai, "whisper-server could not be started again", started.error());
    return fail(server_could_not_restart_text(kName));
  }
  return server_stopped_again_text(kName);
}

}  // namespace qv::app
