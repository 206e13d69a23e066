// A child program for the crash tests: installs crash capture, then fails in
// the way its first argument names.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "quorvane/platform/crash.h"
#include "quorvane/runtime.h"

namespace {

void wait_for_file_lines(const std::filesystem::path& folder, int want) {
  for (int i = 0; i < 500; ++i) {
    int lines = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      if (!e.path().filename().string().starts_with("crash-")) continue;
      std::FILE* f = std::fopen(e.path().c_str(), "r");
      for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '[' ? 1 : 0;  // one "[panic]" per entry
      std::fclose(f);
    }
    if (lines >= want) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Endless recursion that the optimiser can't turn into a loop.
int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[0];
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::optional<std::filesystem::path> app_data;
  if (argc > 2) app_data = argv[2];
  qv::platform::install_crash_handler(app_data, "0.1.33");
  if (mode == "install") return 0;
  if (mode == "wait") {
    std::printf("ready\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 98;
  }
  if (mode == "chained-segv") {
    // Another library's handler installed after ours that hands the signal
    // on to ours, as the web view's script engine does.
    static struct sigaction ours {};
    struct sigaction theirs {};
    theirs.sa_sigaction = [](int sig, siginfo_t* info, void* context) { ours.sa_sigaction(sig, info, context); };
    theirs.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&theirs.sa_mask);
    ::sigaction(SIGSEGV, &theirs, &ours);
    auto* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{16});
    *nowhere = 1;
  }
  if (mode == "overflow-worker") {
    qv::set_thread_start_hook(&qv::platform::install_thread_signal_stack);
    (void)qv::spawn_task_thread("deep-worker", [] { recurse(1); });
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 97;
  }
  if (mode == "segv") {
    // A low address rather than null, which the sanitizer would catch first.
    auto* nowhere = reinterpret_cast<volatile int*>(std::uintptr_t{16});
    *nowhere = 1;
  }
  if (mode == "abort") ::abort();
  if (mode == "throw-main") throw std::runtime_error("boom on main");
  if (mode == "throw-threads") {
    qv::set_failure_reporter(qv::platform::report_thread_failure);
    (void)qv::spawn_task_thread("pipeline-job", [] { throw std::runtime_error("boom in task"); });
    std::thread([] { throw std::logic_error("boom in raw thread"); }).detach();
    wait_for_file_lines(qv::platform::crash_folder().value(), 2);
    std::printf("still alive\n");
    return 0;
  }
  return 99;
}
