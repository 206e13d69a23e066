// The local model servers as the analysis steps reach them: a set of calls
// that the orchestrator backs with the application's shared local AI runtime
// (and tests with fakes). The runtime guards the servers with its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::app {

struct AnalysisModelServers {
  // Fails with the user's text when a server program the run will need is
  // missing (speech: whisper-server, language: llama-server). Unset: no check.
  std::function<Result<void>(bool speech, bool language)> check_programs;
  // Starts (or reuses) the local language-model server; its API base.
  std::function<Result<std::string>()> ensure_llm;
  // The running language-model server's context tokens, if known.
  std::function<std::optional<std::uint64_t>()> llm_context_tokens;
  // Starts (or reuses) the local speech server for a model; its API base.
  std::function<Result<std::string>(std::string_view whisper_model)> ensure_whisper;
  // True when the running speech server uses the GPU (Vulkan) back end.
  std::function<bool()> whisper_uses_vulkan;
  // Stops the speech server and starts it again on the CPU; its API base.
  std::function<Result<std::string>(std::string_view whisper_model)> restart_whisper_on_cpu;
  // After a transport failure of a request to `url`, before its retry: starts
  // the local server behind it again when its process has ended (the speech
  // client's restart_ended_server). Unset: no such check.
  std::function<Result<std::optional<std::string>>(std::string_view url, std::string_view failure)>
      restart_ended_server;
  // At the start of a run: what an earlier run learnt about a failing GPU is
  // forgotten. Unset: nothing to forget.
  std::function<void()> begin_analysis;
  // Stops the speech server when one runs; never fails.
  std::function<void()> stop_whisper;
  // Stops the language-model server when one runs; never fails.
  std::function<void()> stop_llm;
};

}  // namespace qv::app
