/*
 * Copies the compiled-in pixel bytes into one image on the first call and returns that same object
 * afterwards.
 */
#include "app_icon.h"

namespace qv::app {
namespace {

constexpr std::uint8_t kIcon32[] = {
#include "app_icon_rgba32.inc"
};
static_assert(sizeof kIcon32 == 32 * 32 * 4);

}  // namespace

const platform::RgbaImage& default_window_icon() {
  static const platform::RgbaImage icon{32, 32, std::vector<std::uint8_t>(std::begin(kIcon32), std::end(kIcon32))};
  return icon;
}

}  // namespace qv::app
