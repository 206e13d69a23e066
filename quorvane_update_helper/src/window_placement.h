// Where the status window goes over the application's window: plain
// arithmetic, apart from the window so that it is tested without one.
//
// Thread rules: any thread.
#pragma once

#include <cstdint>
#include <utility>

#include "quorvane/update_request.h"

namespace qv::update {

// Where the status window's outer corner goes to stand centred over the
// application's window: signed 64-bit arithmetic, division toward zero, each
// coordinate held to the signed 32-bit range.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> centred_position(const WindowBounds& main_window, int outer_width,
                                                                     int outer_height);

}  // namespace qv::update
