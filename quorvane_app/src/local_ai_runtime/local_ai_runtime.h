// The local model servers: whisper-server (speech recognition, 127.0.0.1:8178)
// and llama-server (vision-language model, 127.0.0.1:8179), started as child
// processes by argv with both output streams copied line by line into
// <app data>/local-ai/local-ai-<date>.log, watched until ready, reused while
// healthy and stopped by the pipeline, the task commands and the exit.
//
// Owns: LocalAiRuntime (the running children and what is known about them),
// the command lines, readiness, the port check, the runtime log, the record
// of the servers started (to end one an earlier run left running).
// Does not own: model files and executable lookup (local_ai_models), the
// hardware profile (hardware_profile.h), the requests sent to the servers.
//
// Thread rules: every operation blocks the calling thread (a start holds the
// runtime lock through its wait for readiness: up to 30 s, 60 s with the CPU
// retry, 120 s for llama-server); stops and queries wait for it. Lock order:
// the runtime lock, then the session log. Never call from the event loop
// except the queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane/poison_lock.h"
#include "quorvane/result.h"
#include "task_runner/task_services.h"

namespace qv::app {

inline constexpr std::uint16_t kWhisperPort = 8178;
inline constexpr std::uint16_t kLlamaPort = 8179;
inline constexpr std::string_view kWhisperServerBase = "http://127.0.0.1:8178";
inline constexpr std::string_view kWhisperApiBase = "http://127.0.0.1:8178/v1";
inline constexpr std::string_view kLlamaServerBase = "http://127.0.0.1:8179";
inline constexpr std::string_view kLlamaApiBase = "http://127.0.0.1:8179/v1";
inline constexpr std::string_view kWhisperLogName = "local-whisper-runtime.log";
inline constexpr std::string_view kGemmaLogName = "local-gemma-runtime.log";
// Beside the server executable, this library enables the GPU attempt.
inline constexpr std::string_view kVulkanLibraryName = "libggml-vulkan.so";

enum class WhisperBackend { vulkan, cpu };

// Time limits; tests shorten them.
struct LocalAiLimits {
  std::uint64_t whisper_ready_sec = 30;
  std::uint64_t llama_ready_sec = 120;
  std::int64_t list_devices_ms = 15'000;
};

using ChildSlot = std::optional<platform::ChildProcess>;

// Also the task lifecycle's port to the servers (its stop at abort, deletion
// and exit).
class LocalAiRuntime final : public LocalModelServers {
 public:
  struct State {
    std::optional<std::uint64_t> gemma_actual_context_tokens;
    ChildSlot whisper_child;
    ChildSlot gemma_child;
    std::optional<std::filesystem::path> whisper_model_path;
    std::optional<WhisperBackend> whisper_backend;
    // The device the running llama-server was started on; none: no device
    // named (the CPU, or the server's own choice).
    std::optional<std::string> gemma_device;
    // Set when a start or a request on the device failed: the rest of the
    // analysis runs llama-server on the CPU.
    bool gemma_cpu_only = false;
  };

  explicit LocalAiRuntime(LocalAiLimits limits = {}) : limits_(limits) {}
  // Terminates whisper-server, then llama-server (unless the lock is poisoned).
  ~LocalAiRuntime() override;
  LocalAiRuntime(const LocalAiRuntime&) = delete;
  LocalAiRuntime& operator=(const LocalAiRuntime&) = delete;

  [[nodiscard]] PoisonLock<State>& state() { return state_; }
  [[nodiscard]] const LocalAiLimits& limits() const { return limits_; }
  void stop_local_ai_runtimes() override;

 private:
  LocalAiLimits limits_;
  PoisonLock<State> state_;
};

inline constexpr std::string_view kLocalAiPoisoned = "poisoned lock: another task failed inside";

// ---- shared by both servers ----

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

// The whole environment a server starts with: this process's PATH and HOME,
// then `env`. Nothing else of the user's reaches it (LLAMA_ARG_* would change
// its options, LLAMA_API_KEY its key, GGML_* and WHISPER_* its devices).
[[nodiscard]] EnvironmentVariables runtime_environment(const EnvironmentVariables& env = {});
// Starts `program` with `args` (no shell), stdin from /dev/null, both streams
// forwarded to the runtime log under `log_name`, in runtime_environment(env).
// `on_stderr_line`, when set, also sees each standard-error line (on the
// reader thread). "Failed to start local AI runtime: <os text>", or the app
// data folder's / log folder's error.
[[nodiscard]] Result<platform::ChildProcess> spawn_runtime_process(const std::filesystem::path& program,
                                                                   const std::vector<std::string>& args,
                                                                   std::string_view log_name,
                                                                   const EnvironmentVariables& env = {},
                                                                   platform::LineCallback on_stderr_line = {});
// One line into <log_folder>/local-ai-<local date>.log: "<local time>.<ms>
// [<log name>] [<stream>] <text>", CR and LF in the text written as \r and \n.
// A line that cannot be written is lost silently.
void append_runtime_log_line(const std::filesystem::path& log_folder, std::string_view log_name,
                             std::string_view stream, std::string_view text);
// Terminates the slot's child (if any), waits for it and empties the slot.
void kill_runtime_process(ChildSlot& slot);
// The slot holds a child that still runs.
[[nodiscard]] bool runtime_process_running(ChildSlot& slot);
// How the slot's child ended; none while it runs or when the slot is empty.
[[nodiscard]] std::optional<platform::ExitStatus> runtime_process_ended(ChildSlot& slot);
// The same after a request failed: a child that no longer answers at `base`
// gets a moment to end (a killed server closes its sockets before it can be
// reaped).
[[nodiscard]] std::optional<platform::ExitStatus> runtime_process_ended_after_failure(ChildSlot& slot,
                                                                                     std::string_view base);
// `url` is on the server at `base` ("http://127.0.0.1:<port>"): the base,
// then "/" or nothing.
[[nodiscard]] bool url_on_server(std::string_view url, std::string_view base);
// GET <base>/health answers 2xx within 1 s (with the llama-server key when
// the base is that server's).
[[nodiscard]] bool probe_runtime_health(std::string_view base_url);
// Probes every 25 ms until healthy (and the child still runs), the child
// ends, seen at once ("<name> exited during startup with status exit code:
// N"), or the limit passes ("<name> did not become ready within <s>
// seconds", the child killed). The slot is empty after a failure.
[[nodiscard]] Result<void> wait_runtime_ready(ChildSlot& slot, std::string_view base_url, std::uint64_t timeout_sec,
                                              std::string_view server_name);
// "<name> cannot start: 127.0.0.1:<port> is already in use by another
// program" unless the port is free for our child.
[[nodiscard]] Result<void> require_port_free(std::uint16_t port, std::string_view server_name);

// ---- a server that ended during a request ----

// Before a request to `url` is sent again after a transport failure: when the
// URL is on a model server this process started (whisper-server or
// llama-server) and that server's process has ended (killed, crashed), starts
// it again as a new run would (llama-server that ran on a device: on the CPU,
// for the rest of the analysis; whisper-server that ran on Vulkan: on the
// CPU). None when nothing had ended (another URL, a server still running or
// stopped on purpose). A text when it was started again: what the user is told
// if the request still fails. An error when it could not be started again:
// the user's text, naming what stopped and that "Continue task" resumes.
// `failure` (the request's own error text) goes to the log.
[[nodiscard]] Result<std::optional<std::string>> restart_ended_local_server(std::string_view url,
                                                                        std::string_view failure);
// The runtime whose servers restart_ended_local_server looks after: the one
// that started a server last (set by the starts; a runtime being destroyed
// clears itself).
void set_local_server_owner(LocalAiRuntime* runtime);
// restart_ended_local_server for one server of `runtime`.
[[nodiscard]] Result<std::optional<std::string>> restart_ended_whisper(LocalAiRuntime& runtime, std::string_view failure);
[[nodiscard]] Result<std::optional<std::string>> restart_ended_gemma(LocalAiRuntime& runtime, std::string_view failure);
// The user's texts: "<what> stopped during the analysis and could not be
// started again. ..." (the start's error goes to the log) and "... stopped
// again after it was started again. ...", both ending with how "Continue
// task" resumes.
[[nodiscard]] std::string server_could_not_restart_text(std::string_view what);
[[nodiscard]] std::string server_stopped_again_text(std::string_view what);
// At the start of an analysis: a device that failed in an earlier one is
// tried again.
void forget_gpu_failures(LocalAiRuntime& runtime);

// ---- a server left running by an earlier run ----

// Records the server just started in <app data>/local-ai/<server name>.pid
// ("<pid> <start ticks>\n"), so a later run can end it if this one dies
// without stopping it. A record that cannot be written is a warning line.
void record_runtime_process(std::string_view server_name, pid_t pid);
// Before the port check: ends the recorded server when it is still ours (the
// same process by id and start time, running `executable`, listening on
// `port`) and waits until it has ended. Anything else on the port is left
// alone for the port check to report. What it cannot tell, it leaves running.
void end_leftover_runtime(std::string_view server_name, const std::filesystem::path& executable,
                          std::uint16_t port);
// At application start-up: the same for both servers with the executables
// the resource folder names, so an earlier run's server frees its memory
// before any task needs it.
void end_leftover_local_ai_runtimes();

void stop_gemma_runtime(LocalAiRuntime& runtime);
void stop_whisper_runtime(LocalAiRuntime& runtime);
void stop_local_ai_runtimes(LocalAiRuntime& runtime);

// ---- whisper-server ----

// The API base (http://127.0.0.1:8178/v1) of a healthy server running the
// verified model of `model_id`, starting one (GPU first when the Vulkan
// library ships beside the executable, then CPU) when needed. The backend
// stored is the one the server reports at start ("whisper_backend_init_gpu:
// using Vulkan0 backend", or "no GPU found" / "failed to initialize" when it
// fell to the CPU by itself).
[[nodiscard]] Result<std::string> ensure_whisper_runtime(LocalAiRuntime& runtime, std::string_view model_id);
// Always restarts the server on the CPU.
[[nodiscard]] Result<std::string> restart_whisper_on_cpu(LocalAiRuntime& runtime, std::string_view model_id);
[[nodiscard]] bool whisper_uses_vulkan(LocalAiRuntime& runtime);
// The command line after the program: 12 arguments, "--no-gpu" 13th when
// `cpu_only`.
[[nodiscard]] std::vector<std::string> whisper_server_arguments(const std::filesystem::path& model, bool cpu_only);

// What whisper-server's start-up output says about its compute backend.
struct WhisperStartReport {
  std::optional<std::string> gpu_device;  // "using <device> backend"
  bool gpu_failed = false;                // "failed to initialize <device> backend"
  bool no_gpu = false;                    // "no GPU found"
  bool listening = false;                 // "whisper server listening at ..."
  // Reads one line of the server's standard error into the report.
  void read_line(std::string_view line);
  // Vulkan only when a device was taken and its start did not fail.
  [[nodiscard]] bool on_gpu() const { return gpu_device && !gpu_failed; }
};

// ---- llama-server ----

// Each start of llama-server gets a new random key through its environment
// (LLAMA_API_KEY, so the command line stays as it is), and its CORS origin is
// its own: a page in the user's browser can neither use the model nor read
// /props (the model path names the user's home). Every request the
// application sends to the server carries the key; it is never logged.
// The key of the llama-server this process started last; none before.
[[nodiscard]] std::optional<std::string> llama_server_key();
// That key for a request to `url` when the URL is on the server
// (kLlamaServerBase, then "/" or nothing); none for any other URL.
[[nodiscard]] std::optional<std::string> local_server_key_for(std::string_view url);

// The API base (http://127.0.0.1:8179/v1) of a healthy server with the
// verified Gemma files, starting one on the chosen device when needed. A
// start on the device that fails is followed by one start on the CPU
// ("--device none", no projector offload), and the rest of the analysis stays
// there; the error names both failures.
[[nodiscard]] Result<std::string> ensure_gemma_runtime(LocalAiRuntime& runtime);
// The measured context window of the running server; none when unknown.
[[nodiscard]] std::optional<std::uint64_t> gemma_context_tokens(LocalAiRuntime& runtime);
// Asks GET <server>/props for n_ctx (5 s limit); none when it can't tell.
[[nodiscard]] std::optional<std::uint64_t> read_gemma_context_tokens();
// The context figure of a /props body: the first non-negative integer of
// /default_generation_settings/n_ctx, .../n_ctx_train, /n_ctx.
[[nodiscard]] std::optional<std::uint64_t> context_tokens_from_props(std::string_view body);

}  // namespace qv::app
