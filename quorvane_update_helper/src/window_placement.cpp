/*
 * Computes a centred window corner in 64 bits and narrows the result to 32 bits at the very end.
 */
#include "window_placement.h"

#include <algorithm>
#include <limits>

namespace qv::update {
namespace {

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::pair<std::int32_t, std::int32_t> centred_position(const WindowBounds& main_window, int outer_width,
                                                       int outer_height) {
  // Widening comes before the subtraction, so extreme bounds cannot overflow. With x 100, width
  // 800 and an outer width of 1000, this gives 100 + (-200) / 2 = 0.
  const std::int64_t x = std::int64_t{main_window.x} + (std::int64_t{main_window.width} - outer_width) / 2;
  const std::int64_t y = std::int64_t{main_window.y} + (std::int64_t{main_window.height} - outer_height) / 2;
  return {clamp_i32(x), clamp_i32(y)};
}

}  // namespace qv::update
