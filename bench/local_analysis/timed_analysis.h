// One whole local analysis with instant stand-ins for the model servers, timed
// step by step from its stage messages and from the step rows it writes in
// its progress table, with the peak memory of each part: shared by the
// analysis benchmarks.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "local_ai_runtime/local_ai_runtime.h"
#include "local_analysis_run/local_analysis_run.h"
#include "local_progress_store/local_progress_store.h"
#include "task_store/task_store.h"

namespace qv::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The step a stage message belongs to; empty for a message within a step.
inline std::string step_of(std::string_view message) {
  const std::pair<std::string_view, const char*> steps[] = {
      {"Extracting 16 kHz", "audio"},           {"Transcribing", "speech"},
      {"Extracting 1 FPS", "frames"},           {"Preparing local game-session", "sessions"},
      {"Detecting gameplay", "sessions"},       {"Game-session detection", "sessions"},
      {"Loading Gemma", "smart-clip stages"},   {"Refining final clip captions", "caption refinement"},
      {"Refining clip evidence", "evidence"},   {"Building editable project", "project"}};
  for (const auto& [prefix, step] : steps) {
    if (message.starts_with(prefix)) return step;
  }
  return "";
}

// The process's peak resident memory in MiB since the last reset (VmHWM).
inline double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// The process's user and system time so far, in seconds.
inline double process_cpu_sec() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Starts the peak over from the current resident size.
inline void reset_peak_rss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

struct TimedAnalysis {
  Result<app::DerivedProjectFiles> files = fail("not run");
  double total_sec = 0.0;
  std::map<std::string, double> step_sec;
  std::map<std::string, double> step_peak_mib;  // the process's peak while the step ran
  std::map<std::string, double> step_cpu_sec;   // the process's CPU time while the step ran
  std::vector<std::string> order;  // steps in the order they ran
  std::vector<app::StepTimes> rows;  // the progress table's steps, as they started

  // The seconds of one progress-table step (0 when it has no row).
  double row_sec(std::string_view step) const {
    for (const app::StepTimes& row : rows) {
      if (row.step == step) return row.seconds();
    }
    return 0.0;
  }
  // The media core's work as the run timed it: its audio and frame steps.
  double media_sec() const { return row_sec("audio_extract") + row_sec("frame_extract"); }
  double own_sec() const { return total_sec - media_sec(); }
  double peak_mib() const {
    double peak = 0.0;
    for (const auto& [step, mib] : step_peak_mib) peak = std::max(peak, mib);
    return peak;
  }
};

struct AnalysisServers {
  std::string llm_base_url;  // an OpenAI-style /v1 address
  // The speech server's /v1 address; the default answers nothing, which
  // suits a fixture whose audio is a tone.
  std::string whisper_base_url = "http://127.0.0.1:9/v1";
  // The task's store: each stage message is saved to it as the task runner
  // saves a running task's progress, so the bench waits on state.json as the
  // application does. None: the messages only time the steps.
  app::TaskStore* store = nullptr;
};

// Analyses `video` in <root>/tasks/bench against `servers`.
inline TimedAnalysis run_timed_analysis(const std::filesystem::path& video, const std::filesystem::path& root,
                                        const AnalysisServers& servers) {
  namespace fs = std::filesystem;
  app::LocalAiRuntime runtime;  // never started: the servers below stand in
  app::AnalysisParts parts = app::product_analysis_parts(runtime);
  parts.servers.ensure_llm = [&]() -> Result<std::string> { return servers.llm_base_url; };
  parts.servers.llm_context_tokens = [] { return std::optional<std::uint64_t>(32768); };
  parts.servers.stop_llm = [] {};
  parts.servers.ensure_whisper = [&](std::string_view) -> Result<std::string> { return servers.whisper_base_url; };
  parts.servers.stop_whisper = [] {};
  parts.shell_data_dir = [&]() -> Result<fs::path> { return root / "shell"; };
  parts.sync_game_config = [](const fs::path&) -> Result<std::optional<std::string>> { return std::nullopt; };

  app::LocalAnalysisRequest request;
  request.source_video_path = video;
  request.work_dir = root / "tasks" / "bench";
  request.local_id = "bench";
  request.whisper_model = "base";
  request.recognition_mode = "local";
  request.local_candidate_max_per_hour = 30;
  request.enable_hardware_decode = false;
  request.candidate_strategy = "auto";
  request.cancel = std::make_shared<std::atomic<int>>(0);

  TimedAnalysis timed;
  std::string current = "start";
  auto step_started = Clock::now();
  double step_cpu_started = process_cpu_sec();
  const auto switch_to = [&](const std::string& step) {
    if (step.empty() || step == current) return;
    timed.step_sec[current] += seconds_since(step_started);
    timed.step_peak_mib[current] = std::max(timed.step_peak_mib[current], peak_rss_mib());
    reset_peak_rss();
    const double cpu = process_cpu_sec();
    timed.step_cpu_sec[current] += cpu - step_cpu_started;
    step_cpu_started = cpu;
    if (std::find(timed.order.begin(), timed.order.end(), current) == timed.order.end()) timed.order.push_back(current);
    current = step;
    step_started = Clock::now();
  };
  const auto save_stage = [&](std::string_view status, double progress, std::string_view message) -> Result<void> {
    if (servers.store == nullptr) return {};
    bool status_stays = true;
    QV_TRY(servers.store->update_data([&](StoreData& data) {
      for (ClipTask& t : data.tasks) {
        if (t.localId != request.local_id) continue;
        status_stays = t.status == status;
        t.status = status;
        t.progress = progress;
        t.message = message;
      }
    }));
    return status_stays ? servers.store->save_progress_state() : servers.store->save_state_file();
  };
  if (servers.store != nullptr) {
    ClipTask stored;
    stored.localId = request.local_id;
    stored.status = "queued";
    stored.createdAt = stored.updatedAt = "1";
    auto inserted = servers.store->insert_task(stored);
    Result<void> running = inserted ? save_stage("running", 0.0, "Starting") : fail(inserted.error());
    if (!running) {
      timed.files = fail("the task store: " + running.error());
      return timed;
    }
  }
  const app::AnalysisTask task{.report = [&](double progress, std::string_view message) -> Result<void> {
                                 switch_to(step_of(message));
                                 return save_stage("running", progress, message);
                               },
                               .is_cancelled = [] { return false; }};
  reset_peak_rss();
  step_cpu_started = process_cpu_sec();
  const auto started = Clock::now();
  timed.files = app::run_local_analysis(request, task, parts);
  // The completion is a status change: saved and synced at once.
  if (timed.files) {
    if (auto saved = save_stage("completed", 1.0, "Completed"); !saved) timed.files = fail(saved.error());
  }
  timed.total_sec = seconds_since(started);
  switch_to("end");
  timed.rows = app::read_step_times(app::LocalProgressStore(request.work_dir / "smart-clip.sqlite3"));
  return timed;
}

}  // namespace qv::bench
