// llama-server: device and launch profile, start, context measurement, reuse.
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_files.h"
#include "local_ai_runtime/hardware_profile.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/http_client.h"
#include "quorvane/platform/processor_load.h"
#include "quorvane/platform/random.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts llama-server for the local language model, keeps it usable between requests and replaces
// it when it dies. ensure_gemma_runtime reuses a healthy server or starts one; restart_ended_gemma
// handles a server that ended during a request. Both hold the runtime's state lock throughout and
// lead to start_gemma_process, which tries the discovered device and then the CPU. The child, its
// measured context, its device and the CPU-only mark live in that shared state, while the server's
// key has its own mutex. Each start makes a new key before the process is spawned, because the
// process receives it through its environment.
std::string mib(std::uint64_t bytes) { return std::to_string(bytes >> 20); }

// `device`: "--device <selector> --main-gpu 0"; `cpu_only`: "--device none"
// and the projector kept off the GPU too (without "--device" the server
// takes every GPU it finds).
std::vector<std::string> llama_arguments(const GemmaModelStatus& status, const LocalLlmHardwareProfile& hardware,
                                         const LocalLlmModelProfile& model, const std::optional<GemmaDevice>& device,
                                         bool cpu_only) {
  // The same figure is the requested context and the lower bound for the server's own memory
  // fitting, so fitting has to give way elsewhere than in the context.
  const std::string context = std::to_string(hardware.contextTokens);
  std::vector<std::string> args = {
      "--host", "127.0.0.1", "--port", std::to_string(kLlamaPort), "--model", status.modelPath, "--mmproj",
      status.mmprojPath, "--alias", model.model_id, "--ctx-size", context, "--n-gpu-layers", hardware.gpuLayers,
      "--parallel", std::to_string(hardware.parallelSlots), "--threads", std::to_string(hardware.cpuThreads), "--fit",
      "on", "--fit-target", "1024", "--fit-ctx", context, "--cache-type-k", hardware.kvCacheType, "--cache-type-v",
      hardware.kvCacheType, "--flash-attn", "auto", "--jinja", "--reasoning", "off"};
  // The CPU choice wins over a device. With neither, no device argument is added and the server
  // chooses by itself.
  if (cpu_only) {
    args.insert(args.end(), {"--device", "none", "--no-mmproj-offload"});
  } else if (device) {
    args.insert(args.end(), {"--device", device->selector, "--main-gpu", "0"});
  }
  return args;
}

// Names the device as llama_arguments passes it. For a CPU start the adapter and GPU figures still
// describe the default adapter, since that is what was probed.
void log_launch_profile(const std::optional<GemmaDevice>& device, bool cpu_only, const LocalLlmHardwareProfile& h) {
  write_log(log_level::info, log_target::local_ai,
            "Gemma launch profile device=" + (cpu_only ? std::string("none") : device ? device->selector : std::string("default")) +
                " adapter=" + (h.gpuAdapterName.empty() ? std::string("unknown") : h.gpuAdapterName) +
                " architecture=" + std::string(architecture_text(h.gpuMemoryArchitecture)) +
                " cpu_threads=" + std::to_string(h.cpuThreads) + " ram_total_mib=" + mib(h.totalMemoryBytes) +
                " ram_available_mib=" + mib(h.availableMemoryBytes) +
                " dedicated_gpu_mib=" + mib(h.dedicatedGpuMemoryBytes) +
                " shared_gpu_mib=" + mib(h.sharedGpuMemoryBytes) + " gpu_budget_mib=" + mib(h.gpuBudgetBytes) +
                " gpu_usage_mib=" + mib(h.gpuUsageBytes) + " effective_gpu_mib=" + mib(h.effectiveGpuMemoryBytes) +
                " context_tokens=" + std::to_string(h.contextTokens) + " gpu_layers=" + h.gpuLayers +
                " parallel=" + std::to_string(h.parallelSlots) + " kv_cache=" + h.kvCacheType);
}

// Apart from the runtime lock: requests read the key on their own threads
// while a start may hold that lock for minutes.
std::mutex g_key_mutex;
// None until the first start. Later starts replace it, and stopping the server doesn't clear it
// here.
std::optional<std::string> g_key;

// 32 random bytes give a key of 64 hex digits. If no random bytes can be had, the start fails and
// the previous key stays. The lock covers just the assignment, so readers hardly wait.
Result<std::string> new_llama_key() {
  std::array<std::uint8_t, 32> bytes{};
  QV_TRY(platform::random_bytes(bytes));
  std::string key = hex_lower(bytes);
  const std::lock_guard lock(g_key_mutex);
  g_key = key;
  return key;
}

// Through the environment: the command line stays the documented one.
EnvironmentVariables llama_environment(const std::string& key) {
  return {{"LLAMA_API_KEY", key}, {"LLAMA_ARG_CORS_ORIGINS", std::string(kLlamaServerBase)}};
}

}  // namespace

// Returns a copy made under the lock, so a caller's key stays intact while a new start replaces
// the stored one.
std::optional<std::string> llama_server_key() {
  const std::lock_guard lock(g_key_mutex);
  return g_key;
}

std::optional<std::string> local_server_key_for(std::string_view url) {
  // The key belongs to the local server alone; for any other address the caller gets none and so
  // can't send it elsewhere.
  if (!url_on_server(url, kLlamaServerBase)) return std::nullopt;
  return llama_server_key();
}

// Takes the first place that holds a usable number: the context in effect, then the training
// context, then a top-level one. {"default_generation_settings":{"n_ctx":36864}} gives 36864. A
// body that isn't JSON gives none instead of an exception.
std::optional<std::uint64_t> context_tokens_from_props(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  for (const char* pointer : {"/default_generation_settings/n_ctx", "/default_generation_settings/n_ctx_train",
                              "/n_ctx"}) {
    const nlohmann::json::json_pointer at(pointer);
    if (!doc.contains(at)) continue;
    const auto& value = doc.at(at);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // For a value held as a signed integer. -1, a fraction or a string passes neither test, and
    // the search goes on with the next place.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_gemma_context_tokens() {
  // Created once, on the first call, and shared by later ones; a failed creation is kept as well.
  // No proxy, because the request goes to a server on this machine.
  static const auto client = http::Client::create({.proxy = http::ProxyMode::none, .connect_timeout = 5s,
                                                   .timeout = 5s});
  if (!client) return std::nullopt;
  http::Request request{.url = std::string(kLlamaServerBase) + "/props"};
  if (auto key = local_server_key_for(request.url)) request.headers.push_back({"Authorization", "Bearer " + *key});
  auto answer = (*client)->send(request);
  // An error answer may have a JSON body too, so it is refused before parsing.
  if (!answer || (answer->status >= 400 && answer->status <= 599)) return std::nullopt;
  return context_tokens_from_props(answer->body);
}

// Can wait as long as a start takes, because ensure_gemma_runtime holds the same lock while the
// model loads. None means either no measurement or a lock that couldn't be taken.
std::optional<std::uint64_t> gemma_context_tokens(LocalAiRuntime& runtime) {
  auto guard = runtime.state().lock(kLocalAiPoisoned);
  if (!guard) return std::nullopt;
  return (*guard)->gemma_actual_context_tokens;
}

namespace {

// Opens the sentences shown to the user, hence the capital letter.
constexpr std::string_view kName = "The local language model (llama-server)";

// One start into the state: on `device` (none: the server's default), or on
// the CPU alone.
Result<void> start_llama_server(LocalAiRuntime& runtime, LocalAiRuntime::State& s, const fs::path& executable,
                                const GemmaModelStatus& status, const std::optional<GemmaDevice>& device,
                                bool cpu_only) {
  // A CPU start is sized from the default adapter's profile too, so its context still follows that
  // GPU's memory.
  LocalLlmHardwareProfile hardware = device && !cpu_only ? profile_for_device(*device)
                                                         : compute_local_llm_profile(std::nullopt);
  // Replaces "auto", so no model layer is placed on a GPU.
  if (cpu_only) hardware.gpuLayers = "0";
  // What is free now, not what the machine has: a busy machine gets few threads.
  hardware.cpuThreads = llama_thread_count(hardware.logicalCpuCount, platform::idle_processors(250ms));
  LocalLlmModelProfile model = local_llm_model_profile(kGemmaModelId);
  model.context_tokens = hardware.contextTokens;
  log_launch_profile(device, cpu_only, hardware);

  // Must come before the port check: a server left by an earlier run would still hold the port and
  // make every new start fail.
  end_leftover_runtime("llama-server", executable, kLlamaPort);
  QV_TRY(require_port_free(kLlamaPort, "llama-server"));
  QV_TRY_ASSIGN(const std::string key, new_llama_key());
  QV_TRY_ASSIGN(auto child, spawn_runtime_process(executable, llama_arguments(status, hardware, model, device, cpu_only),
                                                  kGemmaLogName, llama_environment(key)));
  // Recorded before the wait, so that if this program dies while the model loads, the next run can
  // still find the process. The pid is read before the child is moved into the state.
  record_runtime_process("llama-server", child.pid());
  s.gemma_child.emplace(std::move(child));
  QV_TRY(wait_runtime_ready(s.gemma_child, kLlamaServerBase, runtime.limits().llama_ready_sec, "llama-server"));
  // If the server can't be asked, the requested size is taken as the actual one, so a successful
  // start leaves a figure in the state.
  const std::uint64_t actual = read_gemma_context_tokens().value_or(hardware.contextTokens);
  s.gemma_actual_context_tokens = actual;
  // Set after the server is ready, and only for a start on a chosen device. ensure_gemma_runtime
  // and restart_ended_gemma read it to decide whether a dead server counts against the device.
  if (device && !cpu_only) s.gemma_device = device->selector;
  set_local_server_owner(&runtime);
  write_log(log_level::info, log_target::local_ai,
            "Gemma runtime ready requested_context_tokens=" + std::to_string(hardware.contextTokens) +
                " actual_context_tokens=" + std::to_string(actual));
  return {};
}

// The server's file and a verified model, or the user's text of which is
// missing.
Result<std::pair<fs::path, GemmaModelStatus>> gemma_start_inputs() {
  QV_TRY_ASSIGN(fs::path executable, resolve_llama_server_path());
  std::error_code ec;
  // With the error code, a path that can't be examined counts as missing instead of throwing.
  if (!fs::is_regular_file(executable, ec)) {
    return fail("Bundled llama-server not found: " + utf8_lossy(executable.native()));
  }
  QV_TRY_ASSIGN(GemmaModelStatus status, get_gemma_model_status());
  if (!status.verified) return fail("Gemma 4 E4B is not installed or failed verification; download it in Settings");
  return std::pair{std::move(executable), std::move(status)};
}

// The start of the server: on the chosen device, and once on the CPU when
// that fails; after a failure on the device the rest of the analysis stays
// there. Fails with what the server did, for the log.
Result<void> start_gemma_process(LocalAiRuntime& runtime, LocalAiRuntime::State& s, const fs::path& executable,
                                 const GemmaModelStatus& status) {
  // Skips discovery altogether, so no listing process is run once the CPU has been settled on.
  if (s.gemma_cpu_only) return start_llama_server(runtime, s, executable, status, std::nullopt, true);
  const std::optional<GemmaDevice> device = discover_gemma_device(executable, runtime.limits().list_devices_ms);
  auto first = start_llama_server(runtime, s, executable, status, device, false);
  // Without a discovered device the server chose for itself, and its failure is returned without a
  // CPU attempt.
  if (first || !device) return first;
  write_log(log_level::warning, log_target::local_ai,
            "Gemma start on device " + device->selector +
                " failed; starting it on the CPU for the rest of this analysis: " + first.error());
  // Set before the second attempt, so it holds even if the CPU start fails too; the next call then
  // goes straight to the CPU.
  s.gemma_cpu_only = true;
  auto second = start_llama_server(runtime, s, executable, status, std::nullopt, true);
  if (!second) {
    // Keeps both reasons, since the second failure alone would hide why the device was given up.
    return fail("llama-server failed to start on " + device->selector + " (" + first.error() + ") and on the CPU (" +
                second.error() + ")");
  }
  return {};
}

// Clears what described the old process. gemma_cpu_only is left alone on purpose of the callers:
// they set it before this runs, and the next start reads it.
void forget_gemma_process(LocalAiRuntime::State& s) {
  kill_runtime_process(s.gemma_child);
  s.gemma_actual_context_tokens.reset();
  s.gemma_device.reset();
}

// The old process goes first, because it may still hold the port and memory the new one needs. If
// an input is missing afterwards, no server is left running.
Result<void> start_gemma(LocalAiRuntime& runtime, LocalAiRuntime::State& s) {
  forget_gemma_process(s);
  QV_TRY_ASSIGN(const auto inputs, gemma_start_inputs());
  return start_gemma_process(runtime, s, inputs.first, inputs.second);
}

}  // namespace

// Returns the base address for requests once a server is ready. The lock is held through discovery
// and loading, so a second caller waits and then finds the server running instead of starting
// another.
Result<std::string> ensure_gemma_runtime(LocalAiRuntime& runtime) {
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  const std::string api_base(kLlamaApiBase);
  // Both tests are needed: a process that runs but doesn't answer is ended and replaced below.
  if (runtime_process_running(s.gemma_child) && probe_runtime_health(kLlamaServerBase)) {
    // Asks again if an earlier reading is missing; if this one fails too, the field stays empty
    // and the server is used all the same.
    if (!s.gemma_actual_context_tokens) s.gemma_actual_context_tokens = read_gemma_context_tokens();
    return api_base;
  }
  // Died on the device between requests: the same as during one.
  if (const auto ended = s.gemma_device ? runtime_process_ended_after_failure(s.gemma_child, kLlamaServerBase)
                                         : std::nullopt) {
    s.gemma_cpu_only = true;
    write_log(log_level::warning, log_target::local_ai,
              "llama-server ended on " + *s.gemma_device + " with status " + ended->text() +
                  "; starting it on the CPU for the rest of this analysis");
  }
  // Must follow the check above, which needs the ended child and the device name that this call
  // clears.
  forget_gemma_process(s);
  QV_TRY_ASSIGN(const auto inputs, gemma_start_inputs());
  if (auto started = start_gemma_process(runtime, s, inputs.first, inputs.second); !started) {
    // The technical reason goes to the log; the user gets the next step and the name of the log
    // file.
    write_log(log_level::error, log_target::local_ai, "Gemma start failed", started.error());
    return fail(std::string(kName) + " could not start. Choose Continue task to try again; if it fails again, " +
                std::string(kGemmaLogName) + " in Quorvane's local-ai folder says why.");
  }
  return api_base;
}

// Three outcomes: an empty value when the server hasn't ended, so the failure has another cause; a
// text when it ended and runs again; an error when it couldn't be started again. The failed
// request itself isn't repeated here.
Result<std::optional<std::string>> restart_ended_gemma(LocalAiRuntime& runtime, std::string_view failure) {
  QV_TRY_ASSIGN(auto guard, runtime.state().lock(kLocalAiPoisoned));
  LocalAiRuntime::State& s = *guard;
  const auto ended = runtime_process_ended_after_failure(s.gemma_child, kLlamaServerBase);
  if (!ended) return std::nullopt;
  // A server that dies on the device is not trusted with it again in this
  // analysis.
  if (s.gemma_device) s.gemma_cpu_only = true;
  // Written before start_gemma, which resets the device named in the message.
  write_log(log_level::warning, log_target::local_ai,
            "llama-server ended during a request with status " + ended->text() + "; starting it again" +
                (s.gemma_device ? " on the CPU for the rest of this analysis (it ran on " + *s.gemma_device + ")"
                                : std::string()) +
                "; the request failed: " + std::string(failure));
  // If the server ran on a device, the mark set above sends this start to the CPU; otherwise it
  // follows the same path as a first start.
  if (auto started = start_gemma(runtime, s); !started) {
    write_log(log_level::error, log_target::local_ai, "llama-server could not be started again", started.error());
    return fail(server_could_not_restart_text(kName));
  }
  return server_stopped_again_text(kName);
}

}  // namespace qv::app
