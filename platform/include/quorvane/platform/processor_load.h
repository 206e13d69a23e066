// How much of the machine's processing is free right now, from the kernel's
// time accounting of all processors.
//
// Thread rules: free of shared state; any thread may call it (it sleeps for
// the window it measures).
#pragma once

#include <chrono>
#include <optional>

namespace qv::platform {

// The processors (a fraction of the online ones) that were idle or waiting
// for a disk during the next `window`; none when the kernel's counters
// cannot be read.
[[nodiscard]] std::optional<double> idle_processors(std::chrono::milliseconds window);

}  // namespace qv::platform
