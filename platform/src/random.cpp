/*
 * Fills buffers from the kernel's random source and builds version 4 UUIDs from it. random_bytes
 * loops because getrandom may be interrupted or deliver fewer bytes than asked.
 */
#include "quorvane/platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "quorvane/os_error.h"

namespace qv::platform {

Result<void> random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("getrandom failed", errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

std::string uuid_v4() {
  std::uint8_t b[16];
  if (!random_bytes(b)) throw std::runtime_error("no random bytes for a UUID");
  // The high half of byte 6 becomes the version, 4, and the top bits of byte 8 the variant, 10:
  // 0xff turns into 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[b[i] >> 4];
    text += kHex[b[i] & 0x0f];
  }
  return text;
}

}  // namespace qv::platform
