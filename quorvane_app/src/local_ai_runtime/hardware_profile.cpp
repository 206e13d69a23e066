// Hardware profile, device discovery and model profiles of the language-model
// server.
#include "local_ai_runtime/hardware_profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "local_ai_models/model_files.h"
#include "local_analysis/core_binding.h"
#include "local_ai_runtime/local_ai_runtime.h"
#include "logger.h"
#include "quorvane/platform/process.h"
#include "quorvane/text.h"

namespace qv::app {
namespace {

// Turns a probe of the machine and the GPU into the settings llama-server is started with, picks
// the accelerator it runs on, and estimates token costs per model. Probe figures go through
// profile_from_resources, which works out usable GPU memory and from that the context size and the
// warning. profile_for_device wraps that step and fills in memory figures from the server's own
// device listing when the probe has none. Discovery runs the listing, parses it, profiles each
// device and sorts the results. Nothing is cached, so figures can differ between two calls as
// memory use changes.
constexpr std::uint64_t kGiB = 1ULL << 30;
constexpr std::uint64_t kMiB = 1ULL << 20;

// Unsigned subtraction would wrap to a huge figure when usage exceeds the budget; here that counts
// as no memory left.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Context tokens for an amount of usable GPU memory, in steps of 4096 per whole GiB. 13 GiB gives
// 13 * 4096 - 16384 = 36864, and from 20 GiB on the cap of 65536 holds. The early return also
// keeps the subtraction from wrapping, which it would do below 4 GiB.
std::uint64_t context_for(std::uint64_t usable) {
  if (usable < 13 * kGiB) return 32768;
  return std::min<std::uint64_t>(usable / kGiB * 4096 - 16384, 65536);
}

// Sort key for discover_gemma_device, where a higher rank wins before any memory is compared.
int architecture_rank(GpuMemoryArchitecture a) {
  switch (a) {
    case GpuMemoryArchitecture::discrete: return 3;
    case GpuMemoryArchitecture::uma: return 2;
    default: return 1;
  }
}

std::string with_one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// True when any character of `text` is Unicode white space.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Trims the rest of the text from each position: if the trimmed view starts later, or nothing
    // is left, the character at that position is white space. This reuses the Unicode rules of the
    // trim function instead of keeping a second table.
    const std::string_view tail = text.substr(i);
    const std::string_view trimmed = trim_unicode_white_space(tail);
    if (trimmed.empty() || trimmed.data() != tail.data()) return true;
  }
  return false;
}

}  // namespace

std::string_view architecture_text(GpuMemoryArchitecture architecture) {
  switch (architecture) {
    case GpuMemoryArchitecture::discrete: return "discrete";
    case GpuMemoryArchitecture::uma: return "uma";
    default: return "unknown";
  }
}

namespace {

// The texts the JSON type description offers. They must stay in step with architecture_text, which
// does the actual reading and writing, and with the list in from_text's error message.
constexpr std::string_view kArchitectureTexts[] = {"unknown", "discrete", "uma"};

// The architecture as its text; another text is refused.
struct ArchitectureKind {
  static constexpr json::TypeDesc type{json::TypeTag::string_enum, nullptr, nullptr, kArchitectureTexts};
  static Result<void> from_text(std::string_view text, GpuMemoryArchitecture& out) {
    // Compares against architecture_text, so reading accepts exactly the spellings that write
    // produces. A new enum value has to be added to this list too, or its own output would be
    // refused on reading. On failure `out` is left untouched.
    for (auto a : {GpuMemoryArchitecture::unknown, GpuMemoryArchitecture::discrete, GpuMemoryArchitecture::uma}) {
      if (architecture_text(a) == text) {
        out = a;
        return {};
      }
    }
    return fail("unknown variant `" + std::string(text) + "`, expected one of `unknown`, `discrete`, `uma`");
  }
  static Result<void> read_text(json::TextReader& r, GpuMemoryArchitecture& out) {
    std::string text;
    QV_TRY(json::text_read_string(r, text));
    return from_text(text, out);
  }
  static Result<void> read_value(const json::Value& v, GpuMemoryArchitecture& out) {
    std::string text;
    QV_TRY(json::value_read_string(v, text));
    return from_text(text, out);
  }
  static void write(json::Writer& w, GpuMemoryArchitecture a) { json::write_string(w, architecture_text(a)); }
};

constexpr auto kRequired = json::Presence::required;
using Profile = LocalLlmHardwareProfile;
// Ties each JSON key to its member. The warning alone is optional, because a profile without a
// problem has none; a reader must find the other keys.
constexpr json::FieldSpec kProfileFields[] = {
    json::field<&Profile::logicalCpuCount>("logicalCpuCount", kRequired),
    json::field<&Profile::totalMemoryBytes>("totalMemoryBytes", kRequired),
    json::field<&Profile::availableMemoryBytes>("availableMemoryBytes", kRequired),
    json::field<&Profile::dedicatedGpuMemoryBytes>("dedicatedGpuMemoryBytes", kRequired),
    json::field<&Profile::sharedGpuMemoryBytes>("sharedGpuMemoryBytes", kRequired),
    json::field<&Profile::gpuBudgetBytes>("gpuBudgetBytes", kRequired),
    json::field<&Profile::gpuUsageBytes>("gpuUsageBytes", kRequired),
    json::field<&Profile::gpuAdapterName>("gpuAdapterName", kRequired),
    json::field<&Profile::gpuMemoryArchitecture, ArchitectureKind>("gpuMemoryArchitecture", kRequired),
    json::field<&Profile::gpuMemoryKnown>("gpuMemoryKnown", kRequired),
    json::field<&Profile::effectiveGpuMemoryBytes>("effectiveGpuMemoryBytes", kRequired),
    json::field<&Profile::belowMinimumGpuMemory>("belowMinimumGpuMemory", kRequired),
    json::field<&Profile::warning>("warning", json::Presence::optional),
    json::field<&Profile::contextTokens>("contextTokens", kRequired),
    json::field<&Profile::cpuThreads>("cpuThreads", kRequired),
    json::field<&Profile::gpuLayers>("gpuLayers", kRequired),
    json::field<&Profile::parallelSlots>("parallelSlots", kRequired),
    json::field<&Profile::kvCacheType>("kvCacheType", kRequired)};

}  // namespace

const json::RecordSpec& record_spec(std::type_identity<LocalLlmHardwareProfile>) {
  // Static, so the reference handed out stays valid after the return.
  static constexpr json::RecordSpec spec{"LocalLlmHardwareProfile", kProfileFields};
  return spec;
}

std::uint32_t llama_thread_count(std::uint32_t logical_cpus, std::optional<double> idle_processors) {
  // Starts from all logical processors and lets a measurement only lower that. With 16 processors
  // and 9.6 idle, free is 9.6, cut to 9, halved to 4 threads; without a measurement the same
  // machine gets 8.
  double free = logical_cpus;
  // A negative measurement is raised to 0 first, since converting a negative double to an unsigned
  // integer is undefined.
  if (idle_processors) free = std::min(free, std::max(0.0, *idle_processors));
  // The clamp gives 2 threads even for a processor count of 0, as after a failed probe, and stops
  // at 12 from 24 free processors on.
  return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(free) / 2, 2, 12);
}

LocalLlmHardwareProfile profile_from_resources(const SystemResources& r) {
  LocalLlmHardwareProfile p;
  p.logicalCpuCount = r.logical_cpu_count;
  p.totalMemoryBytes = r.total_memory_bytes;
  p.availableMemoryBytes = r.available_memory_bytes;
  p.dedicatedGpuMemoryBytes = r.dedicated_gpu_memory_bytes;
  p.sharedGpuMemoryBytes = r.shared_gpu_memory_bytes;
  p.gpuBudgetBytes = r.gpu_budget_bytes;
  p.gpuUsageBytes = r.gpu_usage_bytes;
  // The name is a fixed-size buffer, so strnlen bounds the read even if no terminator is in it,
  // and bytes that aren't valid UTF-8 can't reach the JSON or the log.
  p.gpuAdapterName = utf8_lossy(std::string_view(r.gpu_adapter_name, strnlen(r.gpu_adapter_name, sizeof r.gpu_adapter_name)));
  p.gpuMemoryKnown = r.gpu_memory_known != 0;
  const std::uint64_t budget = r.gpu_budget_bytes;
  const std::uint64_t usage = r.gpu_usage_bytes;
  // Stays 0 when the architecture is unknown. The context then keeps its default of 32768 and the
  // minimum check below is skipped.
  std::uint64_t usable = 0;
  if (r.gpu_memory_architecture == 1) {
    p.gpuMemoryArchitecture = GpuMemoryArchitecture::discrete;
    // With a budget of 10 GiB and 2 GiB in use, 8 GiB are usable. Without a budget above the
    // usage, for example when both are 0, the dedicated size stands in.
    usable = budget > usage ? budget - usage : r.dedicated_gpu_memory_bytes;
  } else if (r.gpu_memory_architecture == 2) {
    p.gpuMemoryArchitecture = GpuMemoryArchitecture::uma;
    // On unified memory the GPU shares RAM with the system, so a tenth of the RAM, but at least 2
    // GiB, is held back: 2 GiB on a 16 GiB machine, 3.2 GiB on a 32 GiB one.
    const std::uint64_t reserve = std::max<std::uint64_t>(r.total_memory_bytes / 10, 2 * kGiB);
    // Both limits apply, so the smaller one counts. With 32 GiB in total, 12 GiB available, a 16
    // GiB budget and 1 GiB in use, that is min(8.8, 15) = 8.8 GiB.
    usable = std::min(saturating_sub(r.available_memory_bytes, reserve), saturating_sub(budget, usage));
  } else {
    p.warning =
        "Quorvane could not determine whether the selected GPU uses discrete or unified memory. Conservative local "
        "AI settings will be used.";
  }
  if (p.gpuMemoryArchitecture != GpuMemoryArchitecture::unknown) {
    p.contextTokens = context_for(usable);
    // Needs gpuMemoryKnown, because a 0 that merely means "not measured" must not tell the user
    // that the GPU is too small.
    if (p.gpuMemoryKnown && usable < 6 * kGiB) {
      p.belowMinimumGpuMemory = true;
      p.warning = "Gemma 4 E4B requires at least 6 GB of usable GPU memory. The selected " +
                  std::string(architecture_text(p.gpuMemoryArchitecture)) + " GPU currently has " +
                  with_one_decimal(static_cast<double>(usable) / static_cast<double>(kGiB)) +
                  " GB available for local AI.";
    }
  }
  p.effectiveGpuMemoryBytes = usable;
  // No idle measurement here, so this is the figure for an otherwise idle machine;
  // start_llama_server replaces it with one measured just before the launch.
  p.cpuThreads = llama_thread_count(r.logical_cpu_count, std::nullopt);
  return p;
}

LocalLlmHardwareProfile compute_local_llm_profile(std::optional<std::string_view> adapter_name) {
  auto resources = core_query_system_resources(adapter_name);
  // A failed probe isn't reported as an error: the zeroed resources give the unknown architecture
  // with its warning, the default context and 2 threads.
  return profile_from_resources(resources ? *resources : SystemResources{});
}

LocalLlmHardwareProfile profile_for_device(const GemmaDevice& device) {
  auto probed = core_query_system_resources(std::string_view(device.adapter_name));
  SystemResources r = probed ? *probed : SystemResources{};
  // The listing is used only when the probe knows no memory and the listing has a total; a total
  // of 0 is also what parse_device_line gives for a figure too long to read.
  const bool listed = r.gpu_memory_known == 0 && device.total_mib > 0;
  if (listed) {
    const std::uint64_t total = device.total_mib * kMiB;
    // Free is capped at the total so that total - free can't wrap. A listing of 12282 MiB with
    // 11500 MiB free becomes a usage of 782 MiB.
    const std::uint64_t free = std::min(device.free_mib, device.total_mib) * kMiB;
    r.dedicated_gpu_memory_bytes = total;
    r.gpu_budget_bytes = total;
    r.gpu_usage_bytes = total - free;
    r.gpu_memory_known = 1;
  }
  // Runs after the figures are filled in, so the context size and the minimum check of a known
  // architecture work with the listing's memory.
  LocalLlmHardwareProfile p = profile_from_resources(r);
  if (p.gpuAdapterName.empty()) p.gpuAdapterName = device.adapter_name;
  if (listed && p.gpuMemoryArchitecture == GpuMemoryArchitecture::unknown) {
    // The unknown branch left usable memory at 0, which would rank this device behind others of
    // its kind. Only the figure is replaced; context and warning stay as they were.
    p.effectiveGpuMemoryBytes = r.gpu_budget_bytes - r.gpu_usage_bytes;
  }
  return p;
}

std::optional<GemmaDevice> parse_device_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  // The indent is what marks a device line, so it is tested before the trim below removes it.
  if (line.empty() || (line.front() != ' ' && line.front() != '\t')) return std::nullopt;
  line = trim_unicode_white_space(line);
  // The memory note: " (<total> MiB, <free> MiB free)" ends the line.
  if (!line.ends_with(" MiB free)")) return std::nullopt;
  // Searched from the end, because the adapter's own name may contain brackets.
  const auto note = line.rfind(" (");
  if (note == std::string_view::npos) return std::nullopt;
  // Leaves "12282 MiB, 11500" of the example. The length can't wrap: the matched ending holds no
  // opening bracket, so the note starts before it.
  const std::string_view figures = line.substr(note + 2, line.size() - note - 2 - std::strlen(" MiB free)"));
  const auto comma = figures.find(" MiB, ");
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (comma == std::string_view::npos || !digits(figures.substr(0, comma)) ||
      !digits(figures.substr(comma + std::strlen(" MiB, ")))) {
    return std::nullopt;
  }
  const std::string_view head = line.substr(0, note);
  // The first colon ends the selector, so an adapter name may itself contain ": ".
  const auto colon = head.find(": ");
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view selector = head.substr(0, colon);
  const std::string_view adapter = trim_unicode_white_space(head.substr(colon + 2));
  if (selector.empty() || has_white_space(selector) || adapter.empty()) return std::nullopt;
  // Digits only, at most a few: a figure too long to read is left unknown.
  const auto number = [](std::string_view s) -> std::uint64_t {
    std::uint64_t n = 0;
    // At most 12 digits also keeps later arithmetic in range: 999999999999 MiB in bytes is about
    // 1.05e18, which fits in 64 bits.
    if (s.size() > 12) return 0;
    for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
  };
  return GemmaDevice{std::string(selector), std::string(adapter), number(figures.substr(0, comma)),
                     number(figures.substr(comma + std::strlen(" MiB, ")))};
}

std::vector<GemmaDevice> parse_device_listing(std::string_view text) {
  std::vector<GemmaDevice> devices;
  bool listed = false;
  // The `<=` lets a last line without a line feed through; `start` then becomes size + 1 and ends
  // the loop. An empty text gives one empty line and no device.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!listed) {
      listed = trim_unicode_white_space(line) == "Available devices:";
    } else if (auto device = parse_device_line(line)) {
      devices.push_back(std::move(*device));
    }
  }
  return devices;
}

namespace {

// stdout, a line feed, stderr of `<executable> --list-devices`; empty when it
// can't run. A listing that hangs is killed at the limit.
std::string list_devices_output(const std::filesystem::path& executable, std::int64_t time_limit_ms) {
  // The child gets only the runtime environment, not this process's own, and runs in the server's
  // folder.
  auto child = platform::ChildProcess::spawn(
      {.argv = {executable.native(), "--list-devices"},
       .working_dir = executable.parent_path(),
       .extra_env = runtime_environment(),
       .inherit_env = false});
  if (!child) return {};
  auto status = child->wait_for_ms(time_limit_ms);
  // Covers both a failed wait and a timeout. What was printed before the kill is still returned,
  // so devices listed by then can be used.
  if (!status || !*status) {
    (void)child->kill();
    write_log(log_level::warn, log_target::local_ai,
              "llama-server --list-devices did not finish within " + std::to_string(time_limit_ms) + " ms");
  }
  (void)child->wait();
  // The added line feed keeps an unfinished last line of stdout from merging with the first line
  // of stderr.
  return utf8_lossy(child->take_stdout()) + "\n" + utf8_lossy(child->take_stderr());
}

std::string mib(std::uint64_t bytes) { return std::to_string(bytes / kMiB); }

}  // namespace

std::optional<GemmaDevice> discover_gemma_device(const std::filesystem::path& executable,
                                                 std::int64_t time_limit_ms) {
  struct Candidate {
    GemmaDevice device;
    LocalLlmHardwareProfile profile;
  };
  std::vector<Candidate> candidates;
  for (GemmaDevice& device : parse_device_listing(list_devices_output(executable, time_limit_ms))) {
    LocalLlmHardwareProfile profile = profile_for_device(device);
    // Logged before the move below, which empties `device` and `profile`.
    write_log(log_level::info, log_target::local_ai,
              "Gemma device candidate selector=" + device.selector + " adapter=" + device.adapter_name +
                  " architecture=" + std::string(architecture_text(profile.gpuMemoryArchitecture)) +
                  " effective_gpu_mib=" + mib(profile.effectiveGpuMemoryBytes) +
                  " budget_mib=" + mib(profile.gpuBudgetBytes) + " usage_mib=" + mib(profile.gpuUsageBytes));
    candidates.push_back({std::move(device), std::move(profile)});
  }
  // Architecture first: a discrete GPU with 4 GiB usable goes before a unified one with 20 GiB.
  // The stable sort keeps the listing order for equal candidates.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    const int ra = architecture_rank(a.profile.gpuMemoryArchitecture);
    const int rb = architecture_rank(b.profile.gpuMemoryArchitecture);
    if (ra != rb) return ra > rb;
    return a.profile.effectiveGpuMemoryBytes > b.profile.effectiveGpuMemoryBytes;
  });
  if (candidates.empty()) {
    write_log(log_level::warn, log_target::local_ai, "Gemma device discovery returned no accelerator; using conservative default selection");
    return std::nullopt;
  }
  const GemmaDevice& chosen = candidates.front().device;
  // A fresh probe for the log line alone; the choice is already made.
  const LocalLlmHardwareProfile again = profile_for_device(chosen);
  const bool discrete = again.gpuMemoryArchitecture == GpuMemoryArchitecture::discrete;
  write_log(log_level::info, log_target::local_ai,
            "Gemma device selected selector=" + chosen.selector + " adapter=" + chosen.adapter_name +
                " architecture=" + std::string(architecture_text(again.gpuMemoryArchitecture)) +
                " reason=" + (discrete ? "preferred-discrete-gpu" : "no-discrete-gpu-available"));
  return chosen;
}

// Starts llama-server once just to list devices, so a call can take up to the limit. If the
// server's path can't be resolved or no device is found, the default adapter is profiled instead.
LocalLlmHardwareProfile get_local_llm_hardware_profile(std::int64_t list_devices_limit_ms) {
  std::optional<GemmaDevice> device;
  if (auto executable = resolve_llama_server_path()) device = discover_gemma_device(*executable, list_devices_limit_ms);
  if (device) return profile_for_device(*device);
  return compute_local_llm_profile(std::nullopt);
}

std::uint64_t gemma_image_tokens(std::uint32_t width, std::uint32_t height) {
  // A side of 0 would lead to a division by zero in the scaling below.
  if (width == 0 || height == 0) return 0;
  constexpr double kPatch = 16, kPool = 3, kAlign = kPatch * kPool;
  constexpr double kMinPixels = 70 * kAlign * kAlign, kMaxPixels = 1120 * kAlign * kAlign;
  const double w = width, h = height;
  // Each side goes to the nearest multiple of 48, at least 48. For 640 x 360 that is 13 * 48 = 624
  // and, as 7.5 rounds up, 8 * 48 = 384.
  double w_bar = std::max(kAlign, std::round(w / kAlign) * kAlign);
  double h_bar = std::max(kAlign, std::round(h / kAlign) * kAlign);
  if (w_bar * h_bar > kMaxPixels) {
    // Scales from the original size, not the rounded one, and rounds down to stay within the
    // maximum. 3840 x 2160 gives beta of about 1.793 and 44 by 25 blocks, so 1102 tokens.
    const double beta = std::sqrt(w * h / kMaxPixels);
    w_bar = std::max(kAlign, std::floor(w / beta / kAlign) * kAlign);
    h_bar = std::max(kAlign, std::floor(h / beta / kAlign) * kAlign);
  } else if (w_bar * h_bar < kMinPixels) {
    // Too small: scaled up and rounded up, so the minimum is reached. 100 x 100 becomes 9 by 9
    // blocks, so 83 tokens.
    const double beta = std::sqrt(kMinPixels / (w * h));
    w_bar = std::ceil(w * beta / kAlign) * kAlign;
    h_bar = std::ceil(h * beta / kAlign) * kAlign;
  }
  // Both sides are multiples of 48, so the division by 9 leaves no remainder. 624 x 384 is 39 * 24
  // = 936 patches, 104 after pooling, 106 with the two markers.
  return static_cast<std::uint64_t>(w_bar / kPatch) * static_cast<std::uint64_t>(h_bar / kPatch) / 9 + 2;
}

std::uint64_t gemma_frame_image_tokens() { return gemma_image_tokens(640, 360); }

LocalLlmModelProfile local_llm_model_profile(std::string_view model_id) {
  auto equal_ignoring_case = [](std::string_view a, std::string_view b) {
    // The size test must come first, since std::equal reads as many characters of `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
             return lower(x) == lower(y);
           });
  };
  // Tested on the untrimmed id and before the trimmed test, which would match it as well; only
  // this branch probes the hardware.
  if (equal_ignoring_case(model_id, kGemmaModelId)) {
    return {std::string(kGemmaModelId), compute_local_llm_profile(std::nullopt).contextTokens, 1024,
            gemma_frame_image_tokens()};
  }
  const std::string_view trimmed = trim_unicode_white_space(model_id);
  if (equal_ignoring_case(trimmed, kGemmaModelId)) {
    return {std::string(kGemmaModelId), 32768, 1024, gemma_frame_image_tokens()};
  }
  if (equal_ignoring_case(trimmed, "qwen3.6-35b-a3b")) return {"qwen3.6-35b-a3b", 65536, 4096, 512};
  return {"unknown", 32768, 512, 512};
}

}  // namespace qv::app
