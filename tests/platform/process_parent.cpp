// A parent for the process tests that is killed with its child running: it
// starts process_child "report-grandchild" (argv[1]) through the spawn layer
// from a thread that ends right after, tied to itself unless argv[2] is
// "untied", prints "PIDS <child> <grandchild>" and waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "quorvane/platform/process.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool tied = std::string(argv[2]) != "untied";
  std::optional<qv::platform::ChildProcess> child;
  std::thread([&] {
    auto started = qv::platform::ChildProcess::spawn(
        {.argv = {argv[1], "report-grandchild"},
         .on_stdout_line = [](std::string_view line) {
           std::printf("PIDS %.*s\n", static_cast<int>(line.size()), line.data());
           std::fflush(stdout);
         },
         .ends_with_parent = tied});
    if (started) child.emplace(std::move(*started));
  }).join();
  if (!child) return 3;
  for (;;) ::pause();
}
