// Handlers of the model commands; the bodies are in local_ai_models and
// local_ai_runtime.
#include "local_ai_runtime/model_commands.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/command_rows.h"
#include "local_ai_models/model_downloads.h"
#include "local_ai_models/model_files.h"
#include "logger.h"
#include "local_ai_runtime/hardware_profile.h"
#include "local_ai_runtime/local_ai_runtime.h"

namespace qv::app {
namespace {

// Answers the front end's questions about the speech and Gemma model files, the speech server's
// configuration and the hardware, and runs the two model downloads. Argument records are described
// by field tables, handlers call the model functions, and json_of turns a Result into compact JSON
// or passes its error text on as the failure. Status checks and downloads do their work inside
// run_blocking; the other handlers answer on the calling thread. A download is bracketed by
// begin_model_download and finish_model_download on a shared task record, which
// get_model_download_tasks reports, and its outcome is logged before the answer is returned.
template <typename R>
Answer json_of(const Result<R>& record) {
  if (!record) return fail(record.error());
  return JsonText{json::to_compact(*record)};
}

struct WhisperModelArgs {
  std::string model;
};
// The quoted name is the JSON key, the member pointer the place the value goes to; a renamed key
// has to change together with its callers.
constexpr json::FieldSpec kWhisperModelArgsFields[] = {
    json::field<&WhisperModelArgs::model>("model", json::Presence::required)};
// The type_identity parameter carries no data: it selects the overload for one argument type, so
// each argument struct needs its own.
const json::RecordSpec& record_spec(std::type_identity<WhisperModelArgs>) {
  // Static because the function hands out a reference that must outlive the call.
  static constexpr json::RecordSpec spec{"WhisperModelArgs", kWhisperModelArgsFields};
  return spec;
}

struct DownloadWhisperModelArgs {
  std::string model;
  std::optional<std::string> proxyMode;
};
// proxyMode may be missing from the call; the optional then stays empty and the handler uses
// "none".
constexpr json::FieldSpec kDownloadWhisperModelArgsFields[] = {
    json::field<&DownloadWhisperModelArgs::model>("model", json::Presence::required),
    json::field<&DownloadWhisperModelArgs::proxyMode>("proxyMode", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<DownloadWhisperModelArgs>) {
  static constexpr json::RecordSpec spec{"DownloadWhisperModelArgs", kDownloadWhisperModelArgsFields};
  return spec;
}

struct DownloadGemmaModelArgs {
  std::optional<std::string> proxyMode;
};
constexpr json::FieldSpec kDownloadGemmaModelArgsFields[] = {
    json::field<&DownloadGemmaModelArgs::proxyMode>("proxyMode", json::Presence::optional_may_be_left_out)};
const json::RecordSpec& record_spec(std::type_identity<DownloadGemmaModelArgs>) {
  static constexpr json::RecordSpec spec{"DownloadGemmaModelArgs", kDownloadGemmaModelArgsFields};
  return spec;
}

Answer handle_get_whisper_model_status(CallContext& c, const WhisperModelArgs& args) {
  // Capturing args by reference works because run_blocking hands back the result before this
  // handler returns.
  return json_of(c.run_blocking([&] { return get_whisper_model_status(args.model); }));
}

Answer handle_get_gemma_model_status(CallContext& c) {
  return json_of(c.run_blocking([] { return get_gemma_model_status(); }));
}

Answer handle_get_local_whisper_runtime_config(CallContext&, AppHandle*) {
  return json_of(get_local_whisper_runtime_config());
}

Answer handle_get_local_llm_hardware_profile(CallContext&, AppHandle*) {
  // The profile is a plain value, not a Result, so it bypasses json_of. The time limit is the
  // default from LocalAiLimits (15'000 ms), not the one a LocalAiRuntime was built with.
  return JsonText{json::to_compact(get_local_llm_hardware_profile(LocalAiLimits{}.list_devices_ms))};
}

// Size of the unfinished ".download" file. An unresolved model, an unavailable folder or an
// unreadable size all give 0, so neither the start of a download nor a failure's log line can fail
// here.
std::uint64_t whisper_partial_bytes() {
  auto spec = resolve_whisper_model("base");
  auto folder = whisper_model_paths();
  if (!spec || !folder) return 0;
  std::error_code ec;
  // The error_code overload keeps a missing file, the normal case before a first download, from
  // throwing.
  auto size = std::filesystem::file_size(*folder / (spec->fileName + ".download"), ec);
  return ec ? 0 : size;
}

// On success the figures come from the returned status. A failed outcome holds just an error text,
// so the model name and expected size are the caller's and the retained bytes are read from disk
// after the attempt.
void log_whisper_result(const std::string& model, const std::string& proxy, const Result<WhisperModelStatus>& outcome,
                        std::uint64_t expected) {
  if (outcome) {
    write_log(log_level::info, log_target::local_ai,
              "Whisper model download completed model=" + outcome->model + " proxy_mode=" + proxy +
                  " installed=" + (outcome->installed ? "true" : "false") +
                  " verified=" + (outcome->verified ? "true" : "false") +
                  " size_bytes=" + std::to_string(outcome->sizeBytes) +
                  " expected_size_bytes=" + std::to_string(outcome->expectedSizeBytes));
  } else {
    write_log(log_level::error, log_target::local_ai,
              "Whisper model download failed model=" + model + " proxy_mode=" + proxy +
                  " retained_bytes=" + std::to_string(whisper_partial_bytes()) +
                  " expected_size_bytes=" + std::to_string(expected),
              outcome.error());
  }
}

void log_gemma_result(const std::string& proxy, std::uint64_t expected, const Result<GemmaModelStatus>& outcome) {
  if (outcome) {
    write_log(log_level::info, log_target::local_ai,
              "Gemma model download completed proxy_mode=" + proxy +
                  " installed=" + (outcome->installed ? "true" : "false") +
                  " verified=" + (outcome->verified ? "true" : "false") +
                  " size_bytes=" + std::to_string(outcome->sizeBytes) +
                  " expected_size_bytes=" + std::to_string(outcome->expectedSizeBytes));
  } else {
    // value_or(0) keeps a failed size query from hiding the download's own error, which is logged
    // as a separate argument.
    write_log(log_level::error, log_target::local_ai,
              "Gemma model download failed proxy_mode=" + proxy +
                  " retained_bytes=" + std::to_string(gemma_downloaded_bytes().value_or(0)) +
                  " expected_size_bytes=" + std::to_string(expected),
              outcome.error());
  }
}

// The shape finish_model_download takes: none for success, otherwise the error text. The explicit
// optional gives both branches of the conditional a common type.
template <typename R>
std::optional<std::string> error_of(const Result<R>& outcome) {
  return outcome ? std::nullopt : std::optional<std::string>(outcome.error());
}

// Everything that can return early stands before the download. Once begin_model_download has
// succeeded, success and failure both run through finish_model_download, so an error Result cannot
// leave the task open.
Answer handle_download_whisper_model(CallContext& c, AppHandle* app, const DownloadWhisperModelArgs& args) {
  const std::string& model = args.model;
  const std::string proxy = args.proxyMode.value_or("none");
  QV_TRY_ASSIGN(WhisperModelSpec spec, resolve_whisper_model(model));
  QV_TRY(whisper_model_paths());
  // The partial size is capped at the full size, so progress never starts above 100%: 120 bytes on
  // disk for a 100-byte model are reported as 100.
  QV_TRY(begin_model_download(whisper_download_task(), model, std::min(whisper_partial_bytes(), spec.sizeBytes),
                              spec.sizeBytes));
  write_log(log_level::info, log_target::local_ai, "Whisper model download requested model=" + model + " proxy_mode=" + proxy);
  EventSink& events = app->events();
  Result<WhisperModelStatus> outcome = c.run_blocking([&] { return download_whisper_model(events, model, proxy); });
  // Closes the task before logging and answering; an early return placed between begin and this
  // line would skip it.
  finish_model_download(whisper_download_task(), error_of(outcome));
  log_whisper_result(model, proxy, outcome, spec.sizeBytes);
  return json_of(outcome);
}

// Same order as the Whisper download, but the size present and the total cover the whole Gemma
// set, and no model name is given to the task. A size or catalogue that cannot be read ends the
// call before the task begins.
Answer handle_download_gemma_model(CallContext& c, AppHandle* app, const DownloadGemmaModelArgs& args) {
  const std::string proxy = args.proxyMode.value_or("none");
  QV_TRY_ASSIGN(std::uint64_t present, gemma_downloaded_bytes());
  QV_TRY_ASSIGN(ModelCatalogue catalogue, model_catalogue());
  const std::uint64_t total = catalogue.gemma_total_bytes();
  QV_TRY(begin_model_download(gemma_download_task(), std::nullopt, present, total));
  write_log(log_level::info, log_target::local_ai, "Gemma model download requested proxy_mode=" + proxy);
  EventSink& events = app->events();
  Result<GemmaModelStatus> outcome = c.run_blocking([&] { return download_gemma_model(events, proxy); });
  finish_model_download(gemma_download_task(), error_of(outcome));
  log_gemma_result(proxy, total, outcome);
  return json_of(outcome);
}

Answer handle_get_model_download_tasks(CallContext&) { return json_of(get_model_download_tasks()); }

}  // namespace

// The handlers are local to this source file, so a command can be reached just through its row
// here. Async rows also carry the prefix for a failed task's message. The type in answers<> should
// match what the handler serializes. The table is static, so the returned span stays valid after
// the call.
std::span<const CommandRow> model_commands() {
  static const CommandRow rows[] = {
      async_command<handle_get_whisper_model_status>("get_whisper_model_status", "Whisper model status task failed: ",
                                                     answers<WhisperModelStatus>()),
      async_command<handle_get_gemma_model_status>("get_gemma_model_status", "Gemma model status task failed: ",
                                                   answers<GemmaModelStatus>()),
      sync_command<handle_get_local_whisper_runtime_config>("get_local_whisper_runtime_config",
                                                            answers<LocalWhisperRuntimeConfig>()),
      sync_command<handle_get_local_llm_hardware_profile>("get_local_llm_hardware_profile",
                                                          answers<LocalLlmHardwareProfile>()),
      async_command<handle_download_whisper_model>("download_whisper_model", "Whisper model download task failed: ",
                                                   answers<WhisperModelStatus>()),
      async_command<handle_download_gemma_model>("download_gemma_model", "Gemma model download task failed: ",
                                                 answers<GemmaModelStatus>()),
      sync_command<handle_get_model_download_tasks>("get_model_download_tasks", answers<ModelDownloadTasks>()),
  };
  return rows;
}

}  // namespace qv::app
