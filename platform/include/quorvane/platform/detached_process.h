// Programs that live on their own: started in a session of their own with
// every standard stream on /dev/null and no other descriptor of ours, never tied to this process's life (no
// death signal, not in our process group), and whether a process id is still
// in use. A child that must end with us is a ChildProcess (process.h).
//
// Thread rules: any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/platform/process.h"
#include "quorvane/result.h"

namespace qv::platform {

struct DetachedSpawnOptions {
  std::vector<std::string> argv;  // argv[0]: a path, or a name searched in PATH
  std::optional<std::filesystem::path> working_dir;
  // Called once on the reaping thread when the program ends (callers that
  // must tell how a program ended).
  std::function<void(const ExitStatus&)> on_exit;
};

// Starts the program and answers its process id without waiting for it; a
// thread of ours reaps it when it ends, so it never lingers as a zombie.
// Fails with "failed to start <argv[0]>: <os error>" or "empty command line".
[[nodiscard]] Result<pid_t> spawn_detached(const DetachedSpawnOptions& options);

// True while a process with this id exists and has not ended (an ended
// process that its parent has not reaped yet counts as gone).
[[nodiscard]] bool process_exists(pid_t pid);

}  // namespace qv::platform
