// Whether a TCP port on 127.0.0.1 is free for a server to listen on.
//
// Thread rules: any thread; nothing is kept open.
#pragma once

#include <cstdint>

#include "quorvane/result.h"

namespace qv::platform {

// True when a listener could bind 127.0.0.1:<port> now (connections still
// closing on it do not count as holding it); false when another socket
// listens there. Other failures give their os_error_text.
[[nodiscard]] Result<bool> loopback_port_free(std::uint16_t port);

}  // namespace qv::platform
