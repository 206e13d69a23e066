// Cryptographically strong random bytes from the kernel (getrandom(2)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "quorvane/result.h"

namespace qv::platform {

// Fills `out` completely; fails only when the kernel refuses.
[[nodiscard]] Result<void> random_bytes(std::span<std::uint8_t> out);

// A random version 4 UUID in its hyphenated lower-case text form.
[[nodiscard]] std::string uuid_v4();

}  // namespace qv::platform
