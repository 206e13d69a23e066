// One running instance per user session. The first process holds a lock file
// and listens on a Unix socket in $XDG_RUNTIME_DIR (else the per-user private
// temporary folder); a later process finds the lock taken, sends its working
// folder and arguments over the socket and is told to end.
//
// Owns the lock file, the socket and the listener thread. What a forwarded
// launch means (routing, logging, the window) is the caller's.
//
// Thread rules: `start_single_instance` runs once, early, on the main thread.
// `on_launch` is called on the listener thread, one launch at a time; hand the
// work to the event-loop thread from there. Destroying the instance stops the
// thread (it must not be destroyed from inside `on_launch`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/result.h"

namespace qv::platform {

struct ForwardedLaunch {
  std::string working_dir;
  std::vector<std::string> args;  // the program path first
};

enum class InstanceRole {
  primary,    // this process is the running instance and listens
  forwarded,  // another instance took the launch: end this process with 0
  standalone, // another instance holds the lock but can't be reached: run on
};

class SingleInstanceListener;

struct SingleInstance {
  InstanceRole role = InstanceRole::primary;
  // Set for `primary`; keeps the lock and the listener alive.
  std::shared_ptr<SingleInstanceListener> listener;
  // Why a launch runs standalone (for a warn line).
  std::string standalone_reason;
};

// `app_id` names the lock and socket files ("<app_id>.lock", "<app_id>.sock").
// Fails when the lock file can't be opened or this instance can't listen;
// the caller then runs as an instance of its own.
[[nodiscard]] Result<SingleInstance> start_single_instance(std::string_view app_id, const ForwardedLaunch& self,
                                                           std::function<void(ForwardedLaunch)> on_launch);

// The process's own launch: its working folder and argv.
[[nodiscard]] ForwardedLaunch current_launch(int argc, const char* const* argv);

}  // namespace qv::platform
