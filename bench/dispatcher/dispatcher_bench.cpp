// Cost on the calling thread of an async command call: admission, lookup and
// moving the call into its job, until invoke() returns (target: < 50 us).
// Measured on the shared 2026-12 build machine, Release: about 7 us wall
// (3-5 us CPU) per call, median of three runs.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "commands/command_rows.h"
#include "commands/dispatcher.h"

namespace {

using namespace qv::app;

class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const JsonText&) override {}
};

// An async command with arguments to read, so a shortcut that read them on
// the calling thread would show in the figure.
struct DownloadArgs {
  std::string model;
  std::optional<std::string> proxyMode;
};
constexpr qv::json::FieldSpec kDownloadFields[] = {
    qv::json::field<&DownloadArgs::model>("model", qv::json::Presence::required),
    qv::json::field<&DownloadArgs::proxyMode>("proxyMode", qv::json::Presence::optional_may_be_left_out)};
const qv::json::RecordSpec& record_spec(std::type_identity<DownloadArgs>) {
  static constexpr qv::json::RecordSpec spec{"DownloadWhisperModelArgs", kDownloadFields};
  return spec;
}

Answer download_whisper_model(CallContext&, AppHandle*, const DownloadArgs&) { return null_answer(); }

void BM_AsyncCallOnCallingThread(benchmark::State& state) {
  NullSink sink;
  AppHandle app(sink);
  StateRegistry states;
  HandlerTable handlers;
  static const CommandRow rows[] = {
      async_command<download_whisper_model>("download_whisper_model", "Whisper model download task failed: ")};
  handlers.add(rows);
  qv::Runtime runtime(qv::Runtime::Options{.worker_threads = 2});
  Dispatcher dispatcher({.app = &app, .states = &states, .handlers = &handlers, .runtime = &runtime});
  std::atomic<std::int64_t> answered{0};
  const nlohmann::json arguments = {{"model", "base"}, {"proxyMode", "system"}};

  std::int64_t sent = 0;
  for (auto _ : state) {
    dispatcher.invoke(Call{.window_label = "main",
                           .name = "download_whisper_model",
                           .arguments = arguments,
                           .answer = answer_to([&answered](Answer) { answered.fetch_add(1); })});
    if (++sent % 1024 == 0) {
      // Keep the queue short so the figure is not a queue-growth cost.
      state.PauseTiming();
      while (answered.load() < sent) std::this_thread::yield();
      state.ResumeTiming();
    }
  }
  while (answered.load() < sent) std::this_thread::yield();
}
BENCHMARK(BM_AsyncCallOnCallingThread)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
