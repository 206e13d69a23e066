// The application's icon as the program carries it: 32 x 32 RGBA pixels
// compiled in, drawn at build time from the same shapes as the icon files
// that are installed for the desktop. Owns nothing else; windows and the tray
// decide where it shows.
#pragma once

#include "quorvane/platform/tray.h"

namespace qv::app {

// 32 x 32, 8-bit RGBA, rows top to bottom (4,096 bytes).
[[nodiscard]] const platform::RgbaImage& default_window_icon();

}  // namespace qv::app
