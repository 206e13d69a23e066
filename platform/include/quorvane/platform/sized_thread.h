// A thread with a stack size of the caller's choice, run to completion: the
// caller waits for it. std::thread cannot set a stack size.
//
// Thread rules: call from any thread; `body` runs on the new thread and must
// not throw (an escaping exception ends the process like on any thread).
#pragma once

#include <cstddef>
#include <functional>

#include "quorvane/result.h"

namespace qv::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and joins it.
// Fails with "failed to spawn thread: <OS text> (os error N)" when the thread
// cannot be created.
[[nodiscard]] Result<void> run_on_sized_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace qv::platform
